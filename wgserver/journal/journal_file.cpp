// A journal file: the header, the frames, reading them back and appending.
#include "wgserver/journal/journal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "wgserver/journal/checksums.h"

namespace wg::journal {

namespace fs = std::filesystem;

namespace {

// Turns entries into checksummed frames, reads a file of them back, and appends new ones so that a
// failed write or sync does not lose them. Reading walks from the header frame by frame and tells
// a torn tail, which is tolerated, from damage, which is an error. The whole_size it reports is
// what append_to needs to drop that tail before writing goes on. In a writer, add_frame fills
// pending_, write moves those bytes to the file and to unsynced_, and synced lets them go. After a
// failed sync they return to pending_ ahead of newer ones.
void put_u32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended into the higher
// bits. The caller makes sure that four bytes exist at `at`.
uint32_t get_u32(std::string_view in, std::size_t at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
    return value;
}

// A whole, intact frame at `at`: its payload's length, else nothing.
std::optional<std::size_t> frame_at(std::string_view bytes, std::size_t at) {
    // Needs `at` <= bytes.size(), as the unsigned subtraction would wrap otherwise.
    if (bytes.size() - at < FRAME_HEAD) return std::nullopt;
    const uint32_t length = get_u32(bytes, at);
    // Compared by subtraction, so that a huge length read from damaged bytes cannot overflow a
    // sum. This must come before substr, which would silently shorten the payload.
    if (length > MAX_PAYLOAD || length > bytes.size() - at - FRAME_HEAD) return std::nullopt;
    // The checksum of the length bytes is the start value for the payload's, which gives one CRC
    // over both, computed as frame() does.
    const uint32_t crc = crc32c(bytes.substr(at + FRAME_HEAD, length), crc32c(bytes.substr(at, 4)));
    if (crc != get_u32(bytes, at + 4)) return std::nullopt;
    return length;
}

std::string errno_text() { return std::strerror(errno); }

// A new file's name lives in its directory, so syncing the file alone need not keep the name
// through a crash. An empty path means the current directory.
bool sync_directory(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::string file_header() { return std::string(FILE_MAGIC) + std::to_string(FORMAT_VERSION) + "\n"; }

std::string frame(const Entry& entry) {
    const std::string payload = encode_entry(entry);
    std::string out;
    out.reserve(FRAME_HEAD + payload.size());
    put_u32(out, static_cast<uint32_t>(payload.size()));
    // `out` holds just the four length bytes at this point, so the inner CRC covers those.
    // Appending anything before this line would change the format.
    put_u32(out, crc32c(payload, crc32c(out)));
    out += payload;
    return out;
}

JournalRead parse_journal(std::string_view bytes) {
    JournalRead read;
    read.file_size = bytes.size();
    const std::size_t line_end = bytes.find('\n');
    // The limit of 32 leaves at most 16 characters for the version after the 16 of FILE_MAGIC, so
    // a long first line is not quoted in the version error.
    if (bytes.substr(0, FILE_MAGIC.size()) != FILE_MAGIC || line_end == std::string_view::npos || line_end > 32) {
        read.error =
            "not a journal: the first line is not \"" + file_header().substr(0, file_header().size() - 1) + "\"";
        return read;
    }
    const std::string_view version = bytes.substr(FILE_MAGIC.size(), line_end - FILE_MAGIC.size());
    if (version != std::to_string(FORMAT_VERSION)) {
        read.error = "journal format version \"" + std::string(version) + "\"; this wgserver reads version " +
                     std::to_string(FORMAT_VERSION) + " (a newer wgserver wrote it?)";
        return read;
    }
    // With the header "GAVELRY-JOURNAL 1" and its LF, line_end is 17 and the first frame begins at
    // 18. A payload of 100 bytes there puts the next frame at 18 + 8 + 100 = 126.
    std::size_t at = line_end + 1;
    read.whole_size = at;
    while (at < bytes.size()) {
        const std::optional<std::size_t> length = frame_at(bytes, at);
        if (!length) {
            // Damage in the middle leaves whole frames after it; a write cut
            // short by the end of the process leaves none.
            for (std::size_t later = at + 1; later + FRAME_HEAD <= bytes.size(); ++later) {
                // Tried at every byte, since the length in a damaged frame cannot be used to find
                // the next one.
                if (frame_at(bytes, later)) {
                    read.bad_entry = read.entries.size() + 1;
                    read.error = "entry " + std::to_string(read.bad_entry) + " (at byte " + std::to_string(at) +
                                 ") is damaged: its checksum or length is wrong and whole entries follow it";
                    return read;
                }
            }
            return read;  // torn: the journal ends at whole_size
        }
        std::string error;
        // The frame's checksum was right but its payload may still not decode. That is an error
        // wherever it stands, even in the last frame, and not a torn tail.
        std::optional<Entry> entry = decode_entry(bytes.substr(at + FRAME_HEAD, *length), error);
        if (!entry) {
            read.bad_entry = read.entries.size() + 1;
            read.error = "entry " + std::to_string(read.bad_entry) + " (at byte " + std::to_string(at) + "): " + error;
            return read;
        }
        // offsets and entries grow together, so the same index serves both. whole_size moves on
        // only after the entry has decoded.
        read.offsets.push_back(at);
        read.entries.push_back(std::move(*entry));
        at += FRAME_HEAD + *length;
        read.whole_size = at;
    }
    return read;
}

JournalRead read_journal(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        JournalRead read;
        read.error = "cannot be read";
        return read;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_journal(bytes);
}

std::unique_ptr<JournalWriter> JournalWriter::create(const fs::path& file, std::string& error) {
    // O_EXCL makes an existing journal an error instead of overwriting it. O_APPEND puts every
    // write at the current end, also after a cut by ftruncate.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + file.string() + ": " + errno_text();
        return nullptr;
    }
    const std::string header = file_header();
    if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size()) || ::fsync(fd) != 0 ||
        !sync_directory(file.parent_path())) {
        // The error text is taken before close, which may change errno. Removing the file is right
        // here because O_EXCL proved that this call made it.
        error = "cannot write " + file.string() + ": " + errno_text();
        ::close(fd);
        std::error_code ignored;
        fs::remove(file, ignored);
        return nullptr;
    }
    return std::unique_ptr<JournalWriter>(new JournalWriter(file, fd, header.size()));
}

std::unique_ptr<JournalWriter> JournalWriter::append_to(const fs::path& file, uint64_t whole_size, std::string& error) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    // The cut is synced before any entry is added, so a torn tail cannot come back under new
    // frames after a crash.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(whole_size)) != 0 || ::fsync(fd) != 0) {
        error = "cannot append to " + file.string() + ": " + errno_text();
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<JournalWriter>(new JournalWriter(file, fd, whole_size));
}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

// Nothing reaches the file yet. With size_ 126 and nothing pending, frames of 50 and 30 bytes
// return 176 and 206, the values to hand to synced() later.
uint64_t JournalWriter::add_frame(std::string_view frame) {
    pending_ += frame;
    return size_ + pending_.size();
}

bool JournalWriter::write(std::string& error) {
    std::size_t written = 0;
    while (written < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
        // A signal before any byte was written is no failure. A short write goes round the loop
        // for the rest, and a result of 0 counts as a failure so that the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "cannot write " + path_.string() + ": " + (n < 0 ? errno_text() : "nothing written");
            // A frame cut short would read as a torn tail; none is left behind.
            if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) error += " (and it cannot be cut back)";
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // size_ changes only once all of pending_ is written; until then it marks where a failed write
    // is cut back to.
    size_ += pending_.size();
    unsynced_ += pending_;
    pending_.clear();
    return true;
}

// Relies on unsynced_ holding exactly the bytes from durable_ to size_, so `size` must not pass
// size_. With durable_ 126 and size_ 206, synced(176) drops the first 50 bytes and keeps 30. A
// late report of a smaller size is ignored.
void JournalWriter::synced(uint64_t size) {
    if (size <= durable_) return;
    unsynced_.erase(0, static_cast<std::size_t>(size - durable_));
    durable_ = size;
}

// Changes the buffers and size_ alone; the callers cut the file first. The unsynced bytes go in
// front of pending_ because entries must keep the order they were added in.
void JournalWriter::cut_back() {
    pending_.insert(0, unsynced_);
    unsynced_.clear();
    size_ = durable_;
}

void JournalWriter::sync_failed() {
    // Written again whole by the next write: the file may hold them or not.
    // Should the cut fail, the entries written again follow their first
    // copies, which a reader sees as entries whose numbers do not go on.
    [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(durable_));
    cut_back();
}

bool JournalWriter::commit(bool sync, std::string& error) {
    if (!write(error)) return false;
    // Skips the sync when nothing has been written since the last one.
    if (sync && !durable() && ::fdatasync(fd_) != 0) {
        error = "cannot sync " + path_.string() + ": " + errno_text();
        if (::ftruncate(fd_, static_cast<off_t>(durable_)) != 0) error += " (and it cannot be cut back)";
        cut_back();
        return false;
    }
    synced(size_);
    return true;
}

bool JournalWriter::reserve(std::string& error) {
    // Topped up at every commit, so that the first block the disk cannot give is seen at once.
    if (!can_reserve_ || reserved_to_ >= size_ + RESERVE_BYTES) return true;
    // KEEP_SIZE leaves the file's length as it is, so appends still land at size_ and a reader
    // meets no zeros past the last frame. With size_ 1000 the room reaches 1049576; once size_ is
    // 1200 the test above fails and room is asked for again.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size_), static_cast<off_t>(RESERVE_BYTES)) == 0) {
        reserved_to_ = size_ + RESERVE_BYTES;
        return true;
    }
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
        can_reserve_ = false;  // this file system keeps no room ahead; commits find a full disk themselves
        return true;
    }
    error = "no room on the disk for " + path_.string() + ": " + errno_text();
    return false;
}

}  // namespace wg::journal
