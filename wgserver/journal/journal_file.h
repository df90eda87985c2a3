// A journal file: a header line naming the format and its version, then one
// frame per entry (length, CRC-32C, payload), appended and never rewritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/journal/entry.h"

namespace wg::journal {

inline constexpr std::string_view FILE_MAGIC = "GAVELRY-JOURNAL ";
inline constexpr int FORMAT_VERSION = 1;
// The header: FILE_MAGIC, the version in decimal, LF.
std::string file_header();
// A frame: the payload's length (4 bytes, little-endian), the CRC-32C of
// those 4 bytes and the payload (4 bytes, little-endian), the payload.
inline constexpr std::size_t FRAME_HEAD = 8;
inline constexpr std::size_t MAX_PAYLOAD = 16u << 20;
std::string frame(const Entry& entry);

struct JournalRead {
    std::vector<Entry> entries;
    std::vector<uint64_t> offsets;  // where each entry's frame begins
    uint64_t whole_size = 0;        // the bytes up to the end of the last whole entry
    uint64_t file_size = 0;
    // The bytes past whole_size are a write the end of the process cut short
    // (no whole frame follows them): the journal ends at whole_size.
    bool torn() const { return error.empty() && file_size > whole_size; }
    // Not empty: the journal cannot be used (no header, a newer version, an
    // entry in the middle that is damaged); `bad_entry` numbers that entry
    // from 1 (0: the header).
    std::string error;
    std::size_t bad_entry = 0;
};

JournalRead parse_journal(std::string_view bytes);
// The file read whole; an unreadable file is an error of entry 0.
JournalRead read_journal(const std::filesystem::path& file);

// Appends entries: each commit writes every entry added since the last one
// in one write, and with `sync` waits until they are on the disk.
class JournalWriter {
public:
    // A new journal at `file` (which must not exist), its header on disk.
    static std::unique_ptr<JournalWriter> create(const std::filesystem::path& file, std::string& error);
    // An existing journal, cut back to `whole_size` (a torn tail dropped).
    static std::unique_ptr<JournalWriter> append_to(const std::filesystem::path& file, uint64_t whole_size,
                                                    std::string& error);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // The journal's size at the end of the entry, once it is written.
    uint64_t add(const Entry& entry) { return add_frame(frame(entry)); }
    uint64_t add_frame(std::string_view frame);
    bool pending() const { return !pending_.empty(); }
    // False with `error` when the write or the sync failed: the file is cut
    // back to its last whole entry and the entries stay pending, to be
    // written by the next commit.
    bool commit(bool sync, std::string& error);
    // The entries added since the last write, written but not synced (the
    // sync is the caller's, on fd()); false as a commit that failed.
    bool write(std::string& error);
    // Everything up to `size` is on the disk.
    void synced(uint64_t size);
    // A sync failed: what was written since the last one is cut off the file
    // and pending again, for the next write.
    void sync_failed();
    // Everything written is on the disk.
    bool durable() const { return durable_ == size_; }
    int fd() const { return fd_; }
    // Keeps room allocated on the disk past the end of the journal, so that a
    // full disk is seen here, ahead of the entries that will need the room,
    // rather than in a commit. False with `error` when the disk has none.
    bool reserve(std::string& error);

    uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }

    static constexpr uint64_t RESERVE_BYTES = 1u << 20;

private:
    JournalWriter(std::filesystem::path path, int fd, uint64_t size)
        : path_(std::move(path)), fd_(fd), size_(size), durable_(size) {}
    void cut_back();

    std::filesystem::path path_;
    int fd_ = -1;
    uint64_t size_ = 0;     // what has been written
    uint64_t durable_ = 0;  // what is known to be on the disk
    uint64_t reserved_to_ = 0;
    bool can_reserve_ = true;
    std::string pending_;
    std::string unsynced_;  // the bytes from durable_ to size_
};

}  // namespace wg::journal
