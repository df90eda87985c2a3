// The data directory's journals: one file per auction under journal/, named
// by a sequence number and the moment it began, and what a start makes of
// the last one (carry its auction on, or begin a new journal).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wgserver/host/host_core.h"
#include "wgserver/journal/entry.h"
#include "wgserver/journal/journal_file.h"

namespace wg::journal {

inline constexpr const char* JOURNAL_FOLDER = "journal";
inline constexpr const char* JOURNAL_SUFFIX = ".journal";

// What the first entry records of the run that writes the journal.
struct JournalOrigin {
    unsigned seed = 0;
    std::string module_file;  // the module library's file name
    int64_t ticks_per_second = 1000;
    std::vector<std::string> inputs;  // files the module reads, relative to the data directory
    std::string sales_log;            // relative; empty when sales are not logged
    int channels = 0;                 // the host's channels
    std::vector<GivenOption> given;   // options the host's settings give the module
};

// The given options as the open entry's lines ("NUMBER NAME yes|no over|under")
// and back.
std::string given_options_text(const std::vector<GivenOption>& given);
std::vector<GivenOption> given_options(const Entry& open);

// The first entry; digests and the sales log's size read from `dir`.
Entry open_entry(const JournalOrigin& origin, const std::filesystem::path& dir);
// "NAME=SHA256" lines of the origin's inputs as they are in `dir` now.
std::string input_digests(const JournalOrigin& origin, const std::filesystem::path& dir);

// The journals in `folder`, oldest first.
std::vector<std::filesystem::path> journal_files(const std::filesystem::path& folder);
// A new journal's path: the next number, and the moment `when` (UTC).
std::filesystem::path next_journal_path(const std::filesystem::path& folder, std::time_t when);
// The journal's number as text ("000012"), for names made from it.
std::string journal_stem(const std::filesystem::path& file);
// Removes all but the newest `keep` journals (0: keeps all); their names.
std::vector<std::string> prune_journals(const std::filesystem::path& folder, unsigned keep);

// "name=digest" lines of the open entry (and of a reload), as pairs.
std::vector<std::pair<std::string, std::string>> file_digests(const Entry& entry);
// The files whose digests no longer match `dir`: one "NAME: what" a file.
std::vector<std::string> digest_mismatches(const Entry& entry, const std::filesystem::path& dir);

// Whether the journal's auction ended: after its last call (a stop aside)
// no timer was pending, so no auction was under way.
bool at_rest(const std::vector<Entry>& entries);

// The last journal of `folder` when its auction must be carried on.
struct Unfinished {
    std::filesystem::path file;
    JournalRead read;
};
// Nothing when there is none (or the last is at rest); `error` (naming the
// file and the entry) when the last journal cannot be used.
std::optional<Unfinished> unfinished_journal(const std::filesystem::path& folder, const std::filesystem::path& dir,
                                             std::string& error);

}  // namespace wg::journal
