// The mail store: messages written into one Maildir per recipient under the
// mail directory, and the messages there listed.
#include "wgserver/mail/mail_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "wgserver/text/ascii.h"
#include "wgserver/text/file_write.h"

namespace wg {

namespace {

constexpr std::size_t MAX_FOLDER_NAME = 240;  // below NAME_MAX, with room to spare
constexpr std::size_t MAX_LISTED = 10000;     // list_mail lists this many messages

std::atomic<unsigned long> delivery_counter{0};

std::string errno_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The seconds at the head of a Maildir file name, for ordering.
long long name_seconds(const std::string& name) {
    long long value = 0;
    std::size_t i = 0;
    for (; i < name.size() && i < 18 && name[i] >= '0' && name[i] <= '9'; ++i) value = value * 10 + (name[i] - '0');
    return i == 0 ? -1 : value;
}

}  // namespace

std::string mailbox_folder_name(std::string_view recipient) {
    if (recipient.empty()) return "%00";
    std::string out;
    std::size_t cut = 0;  // the length of `out` before the byte that passed the limit
    for (std::size_t i = 0; i < recipient.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(recipient[i]);
        if (out.size() <= MAX_FOLDER_NAME - 20) cut = out.size();
        if (is_ascii_alnum(c) || c == '_' || c == '-' || (c == '.' && i > 0)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            append_hex_byte(out, c);
        }
    }
    if (out.size() > MAX_FOLDER_NAME) {
        // Too long for a file name: a cut, and a hash of the whole recipient
        // after '~', which no encoded name holds, keeps names apart.
        std::uint64_t hash = 14695981039346656037ULL;
        for (unsigned char c : recipient) hash = (hash ^ c) * 1099511628211ULL;
        out.resize(cut);
        out += '~';
        for (int shift = 56; shift >= 0; shift -= 8) append_hex_byte(out, static_cast<unsigned char>(hash >> shift));
    }
    return out;
}

std::string message_unique_name(std::time_t when) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    const unsigned long counter = ++delivery_counter;
    // The name leads with the mail's own time, which orders list_mail; the
    // real clock, the process and a counter make it unique.
    return std::to_string(static_cast<long long>(when)) + ".R" + std::to_string(now.tv_sec) + "M" +
           std::to_string(now.tv_usec) + "P" + std::to_string(::getpid()) + "Q" + std::to_string(counter);
}

std::string store_message(const std::filesystem::path& mail_root, std::string_view recipient, std::string_view message,
                          const std::string& unique, std::string_view host_name, std::string* stored_name) {
    if (recipient.empty()) return "mail without a recipient";
    const std::string host = safe_host_name(host_name);
    const std::filesystem::path box = mail_root / mailbox_folder_name(recipient);
    std::error_code ec;
    // Folders made here are private to their owner (0700), whatever the umask.
    for (const std::filesystem::path& dir : {mail_root, box, box / "tmp", box / "new", box / "cur"}) {
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return errno_text(dir.string() + ": cannot create", errno);
    }

    // Written whole into tmp/ and flushed before it shows in new/, so a reader
    // never sees half a message; O_EXCL and link() (which replaces nothing)
    // keep two deliveries apart.
    // The file is made write-only and becomes readable (0600) once all of it
    // is written: a crash leaves a whole message in tmp/ readable and a
    // partial one not, which the next start tells apart.
    const std::filesystem::path tmp_file = box / "tmp" / (unique + "." + host);
    int fd = ::open(tmp_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, UNFINISHED_MAIL_MODE);
    if (fd < 0) return errno_text(tmp_file.string() + ": cannot create", errno);
    if (!write_all(fd, message) || ::fchmod(fd, FINISHED_MAIL_MODE) != 0 || ::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(tmp_file.c_str());
        return errno_text(tmp_file.string() + ": cannot write", error);
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(tmp_file.c_str());
        return errno_text(tmp_file.string() + ": cannot write", error);
    }
    int error = EEXIST;
    std::string name;
    for (int attempt = 0; attempt < 10 && error == EEXIST; ++attempt) {
        name = unique + (attempt ? "_" + std::to_string(attempt) : "") + "." + host;
        const std::filesystem::path new_file = box / "new" / name;
        if (::link(tmp_file.c_str(), new_file.c_str()) == 0) {
            error = 0;
        } else if (errno == EPERM || errno == ENOTSUP) {
            // A file system without hard links: rename, after checking the name is free.
            error = std::filesystem::exists(new_file, ec)               ? EEXIST
                    : ::rename(tmp_file.c_str(), new_file.c_str()) == 0 ? 0
                                                                        : errno;
        } else {
            error = errno;
        }
    }
    ::unlink(tmp_file.c_str());
    if (error != 0) return errno_text((box / "new").string() + ": cannot deliver", error);
    sync_directory(box / "new");
    if (stored_name) *stored_name = name;
    return {};
}

std::string deliver_message(const std::filesystem::path& mail_root, const OutgoingMail& mail, std::string_view body,
                            std::time_t when, std::string_view host_name, std::string* stored_name) {
    if (mail.to.empty()) return "mail without a recipient";
    const std::string unique = message_unique_name(when);
    return store_message(mail_root, mail.to, format_message(mail, body, when, host_name, unique), unique, host_name,
                         stored_name);
}

std::string deliver_mail(const std::filesystem::path& mail_root, const MailHeader& header, std::string_view body,
                         std::time_t when, std::string_view host_name) {
    return deliver_message(mail_root, award_mail(header, body), body, when, host_name, nullptr);
}

std::vector<StoredMail> list_mail(const std::filesystem::path& mail_root, std::string_view recipient) {
    struct Found {
        long long seconds;
        std::filesystem::file_time_type mtime;
        std::filesystem::path path;
    };
    std::vector<Found> found;
    const std::filesystem::path box = mail_root / mailbox_folder_name(recipient);
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        std::filesystem::directory_iterator it(box / sub, ec), end;
        for (; !ec && it != end && found.size() < MAX_LISTED; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) continue;
            found.push_back({name_seconds(name), it->last_write_time(type_ec), it->path()});
        }
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.seconds != b.seconds) return a.seconds < b.seconds;
        if (a.mtime != b.mtime) return a.mtime < b.mtime;
        return a.path.filename() < b.path.filename();
    });

    std::vector<StoredMail> mails;
    for (const Found& f : found) {
        std::optional<StoredMail> mail = read_stored_mail(f.path);
        if (mail) mails.push_back(std::move(*mail));
    }
    return mails;
}

}  // namespace wg
