// The data directory's journals: names, the first entry, rotation, and the
// last journal found unfinished at a start.
#include "wgserver/journal/journal_store.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "wgserver/journal/checksums.h"
#include "wgserver/journal/events.h"

namespace wg::journal {

namespace fs = std::filesystem;

// Builds a journal's opening entry, names and prunes the files, and decides at a start whether the
// last auction must be carried on. The opening entry stores the digests of the input files, and
// unfinished_journal later compares them with the directory, since a replay over changed files
// would not match the journal. Sorted file names stand for age throughout: the last name is the
// newest journal, which supplies the next number and is the one examined. The text written by
// given_options_text and input_digests is read back by given_options and file_digests, so each
// pair must change together.
Entry open_entry(const JournalOrigin& origin, const fs::path& dir) {
    Entry entry;
    entry.add(field::KIND, kind::OPEN);
    entry.add_number(field::FORMAT, FORMAT_VERSION);
    entry.add_number(field::SEED, origin.seed);
    entry.add(field::MODULE_FILE, origin.module_file);
    entry.add_number(field::TICKS, origin.ticks_per_second);
    entry.add_number(field::CHANNELS, origin.channels);
    entry.add(field::GIVEN, given_options_text(origin.given));
    entry.add(field::FILES, input_digests(origin, dir));
    if (!origin.sales_log.empty()) {
        std::error_code ec;
        const auto size = fs::file_size(dir / origin.sales_log, ec);
        entry.add(field::SALES_LOG, origin.sales_log);
        entry.add_number(field::SALES_SIZE, ec ? 0 : static_cast<int64_t>(size));
    }
    return entry;
}

// One line an option, such as "3 NAME yes over". The name must hold no white space, because
// given_options splits on it.
std::string given_options_text(const std::vector<GivenOption>& given) {
    std::string text;
    for (const GivenOption& option : given)
        text += std::to_string(option.number) + " " + option.name + (option.yes ? " yes" : " no") +
                (option.over_file ? " over" : " under") + "\n";
    return text;
}

std::vector<GivenOption> given_options(const Entry& open) {
    std::vector<GivenOption> given;
    std::istringstream lines(open.text(field::GIVEN));
    GivenOption option;
    std::string yes, over;
    // Stops at the first line that lacks one of the four words or has no number in front; the
    // options read before it are kept.
    while (lines >> option.number >> option.name >> yes >> over) {
        option.yes = yes == "yes";
        option.over_file = over == "over";
        given.push_back(option);
    }
    return given;
}

std::string input_digests(const JournalOrigin& origin, const fs::path& dir) {
    std::string files;
    // A file that cannot be digested is recorded as "missing" instead of failing, so its absence
    // is compared later like a digest.
    for (const std::string& name : origin.inputs)
        files += name + "=" + file_sha256(dir / name).value_or("missing") + "\n";
    return files;
}

std::vector<fs::path> journal_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list and no exception, as
    // on a first start.
    for (const auto& item : fs::directory_iterator(folder, ec))
        if (item.is_regular_file(ec) && item.path().extension() == JOURNAL_SUFFIX) files.push_back(item.path());
    // Directory order is unspecified. The zero-padded number at the front of each name makes the
    // order by name the order by number.
    std::sort(files.begin(), files.end());
    return files;
}

// "000012-20250102-030405.journal" gives "000012". A name without a dash is returned whole.
std::string journal_stem(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.substr(0, name.find('-'));
}

fs::path next_journal_path(const fs::path& folder, std::time_t when) {
    unsigned long number = 1;
    const std::vector<fs::path> files = journal_files(folder);
    // One more than the newest number, not the count of files, so numbers stay unique after older
    // journals are pruned. Base 10 is given because base 0 would take the leading zeros for octal.
    if (!files.empty()) number = std::strtoul(journal_stem(files.back()).c_str(), nullptr, 10) + 1;
    std::tm t{};
    gmtime_r(&when, &t);
    char name[64];
    std::snprintf(name, sizeof name, "%06lu-%04d%02d%02d-%02d%02d%02d%s", number, t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, JOURNAL_SUFFIX);
    return folder / name;
}

std::vector<std::string> prune_journals(const fs::path& folder, unsigned keep) {
    std::vector<std::string> removed;
    if (keep == 0) return removed;
    const std::vector<fs::path> files = journal_files(folder);
    // Written as a sum because files.size() - keep would wrap when there are fewer files than
    // `keep`. Five files with `keep` 3 lose those at 0 and 1, the oldest two.
    for (std::size_t i = 0; i + keep < files.size(); ++i) {
        std::error_code ec;
        // A file that cannot be removed is passed over and left out of the result.
        if (fs::remove(files[i], ec)) removed.push_back(files[i].filename().string());
    }
    return removed;
}

std::vector<std::pair<std::string, std::string>> file_digests(const Entry& entry) {
    std::vector<std::pair<std::string, std::string>> digests;
    const std::string files = entry.text(field::FILES);
    std::size_t at = 0;
    while (at < files.size()) {
        std::size_t end = files.find('\n', at);
        if (end == std::string::npos) end = files.size();
        const std::string line = files.substr(at, end - at);
        // Split at the last '=', since a file name may contain one and a digest does not. A line
        // without any is skipped.
        if (const std::size_t eq = line.rfind('='); eq != std::string::npos)
            digests.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        at = end + 1;
    }
    return digests;
}

std::vector<std::string> digest_mismatches(const Entry& entry, const fs::path& dir) {
    std::vector<std::string> problems;
    for (const auto& [name, digest] : file_digests(entry)) {
        const std::string now = file_sha256(dir / name).value_or("missing");
        // A file recorded as "missing" and still missing matches here, and so is no problem.
        if (now == digest) continue;
        if (now == "missing")
            problems.push_back(name + ": missing from the directory");
        else
            problems.push_back(name + ": its digest is " + now + ", the journal's " + digest + " (the file changed)");
    }
    return problems;
}

// Looks back for the last call other than a stop and judges by its pending timers, so stopping the
// host in mid-auction does not make the journal look finished. A call without the field counts as
// 0 pending.
bool at_rest(const std::vector<Entry>& entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!is_call(*it) || it->text(field::KIND) == kind::STOP) continue;
        return it->number(field::PENDING).value_or(0) == 0;
    }
    // No call at all, which includes an empty list: nothing was begun.
    return true;
}

// An empty result has two meanings, and `error` tells them apart: set, the start must not go on;
// untouched, there is nothing to carry on. A torn tail is not an error, and the returned read
// carries the whole_size to cut the file to.
std::optional<Unfinished> unfinished_journal(const fs::path& folder, const fs::path& dir, std::string& error) {
    const std::vector<fs::path> files = journal_files(folder);
    if (files.empty()) return std::nullopt;
    Unfinished last{files.back(), read_journal(files.back())};
    const std::string name = (fs::path(JOURNAL_FOLDER) / last.file.filename()).string();
    if (!last.read.error.empty()) {
        error = name + ": " + last.read.error +
                "; the directory is left as it is (move the journal aside to start without it)";
        return std::nullopt;
    }
    // Must come before front() below: an empty list is at rest, so past this line there is at
    // least one entry. It also lets files change freely between finished auctions.
    if (at_rest(last.read.entries)) return std::nullopt;
    const Entry& open = last.read.entries.front();
    if (open.text(field::KIND) != kind::OPEN) {
        error = name + ": entry 1 is not the journal's opening entry";
        return std::nullopt;
    }
    const std::vector<std::string> problems = digest_mismatches(open, dir);
    if (!problems.empty()) {
        error = name + ": entry 1: " + problems.front() +
                "; the auction cannot be carried on with other files (put the file back, or move the journal "
                "aside to start afresh)";
        return std::nullopt;
    }
    return last;
}

}  // namespace wg::journal
