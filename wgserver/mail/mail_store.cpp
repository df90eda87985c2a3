// The mail library's store: messages written into one Maildir per recipient.
//
// A message is an RFC 5322 text with LF line ends, as Maildir readers expect.
// Header texts come from fixed fields of a record that users fill (user ids,
// item contacts), so each is read within its field, stripped of line breaks
// and written as a quoted string or RFC 2047 encoded words: nothing in them
// can start a header of its own or change the message's structure.
#include "wgserver/mail/mail_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace wg {

namespace {

constexpr std::size_t max_folder_name = 240;          // below NAME_MAX, with room to spare
constexpr std::size_t max_line = 998;                 // RFC 5322 line limit, LF excluded
constexpr std::size_t max_stored_file = 1024 * 1024;  // list_mail reads a message this far
constexpr std::size_t max_listed = 10000;             // and lists this many messages
constexpr std::size_t max_header_lines = 200;

const char hex_digits[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// RFC 5322 atext: what a dot-atom may hold between its dots.
bool is_atext(unsigned char c) {
    return is_alnum(c) || (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// The text of a fixed NUL-terminated field, never read past the field.
std::string_view field_text(const char* field, std::size_t size) {
    const void* nul = std::memchr(field, '\0', size);
    return std::string_view(field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size);
}

// A header text on one line: CR, LF and the other control bytes become blanks.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7f) c = ' ';
    }
    return out;
}

bool is_printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        unsigned char b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7f;
    });
}

std::string base64(std::string_view bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string unbase64(std::string_view text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else continue;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xff);
        }
    }
    return out;
}

// RFC 2047 encoded words for a text with bytes outside printable ASCII; each
// word stays under 75 characters and splits no UTF-8 sequence, and the words
// go on folded lines.
std::string encoded_words(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = std::min(text.size(), pos + 45);  // 45 bytes: 60 base64 characters
        while (end < text.size() && end > pos + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\n ";
        out += "=?utf-8?b?" + base64(text.substr(pos, end - pos)) + "?=";
        pos = end;
    }
    return out;
}

// A text as a phrase (a display name or a subject): as it is when it is plain
// ASCII that no reader could take for an encoded word, else encoded.
std::string header_phrase(std::string_view text, bool quoted) {
    if (is_printable_ascii(text) && text.find("=?") == std::string_view::npos) {
        if (!quoted) return std::string(text);
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    return encoded_words(text);
}

// A dot-atom of atext: both halves of an address that needs no quoting.
bool is_dot_atom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '.') {
            if (text[i + 1] == '.') return false;
        } else if (!is_atext(c)) {
            return false;
        }
    }
    return true;
}

bool is_address(std::string_view text) {
    std::size_t at = text.find('@');
    if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
    std::string_view domain = text.substr(at + 1);
    return is_dot_atom(text.substr(0, at)) && is_dot_atom(domain) &&
           std::all_of(domain.begin(), domain.end(),
                       [](char c) { return is_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; });
}

// The host's name as it goes into addresses, message ids and file names.
std::string safe_host_name(std::string_view host_name) {
    std::string out;
    for (char c : host_name.substr(0, 200))
        if (is_alnum(static_cast<unsigned char>(c)) || c == '-' || (c == '.' && (out.empty() || out.back() != '.')))
            out += c;
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out.empty() ? "localhost" : out;
}

// A local part for a name that is no address of its own: its bytes outside
// [A-Za-z0-9_-] %HH-encoded, which leaves a dot-atom without dots.
std::string local_part(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (is_alnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        }
    }
    return out;
}

// A mailbox for the From: or To: field. A plain address is used as it is;
// "Name <address>" keeps both; anything else (a user id) becomes the display
// name of a local address on this host. `fallback` stands for an empty text.
std::string mailbox(std::string_view text, std::string_view host, std::string_view fallback) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return std::string(fallback) + "@" + std::string(host);
    if (is_address(text)) return std::string(text);
    std::size_t open = text.rfind('<');
    if (!text.empty() && text.back() == '>' && open != std::string_view::npos &&
        is_address(text.substr(open + 1, text.size() - open - 2))) {
        std::string_view name = text.substr(0, open);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        std::string address(text.substr(open));
        return name.empty() ? address : header_phrase(name, true) + " " + address;
    }
    return header_phrase(text, true) + " <" + local_part(text) + "@" + std::string(host) + ">";
}

std::string date_field(std::time_t when) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!localtime_r(&when, &tm)) {
        std::time_t zero = 0;
        gmtime_r(&zero, &tm);
    }
    long offset = tm.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday % 7],
                  tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                  offset / 60, offset % 60);
    return buffer;
}

// The body with LF line ends: a CR LF pair and a lone CR (the module's line
// end) each become one LF; the last line is ended too.
std::string body_lines(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 1);
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r') {
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += '\n';
        } else if (c != '\0') {
            out += c;
        }
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

bool has_long_line(std::string_view lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        if (end - start > max_line) return true;
        start = end + 1;
    }
    return false;
}

// Quoted-printable (RFC 2045) for a body whose lines are too long to go as they are.
std::string quoted_printable(std::string_view lines) {
    std::string out;
    std::size_t column = 0;
    auto put = [&](std::string_view piece) {
        if (column + piece.size() > 75) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lines[i]);
        if (c == '\n') {
            out += '\n';
            column = 0;
            continue;
        }
        bool line_end_follows = i + 1 == lines.size() || lines[i + 1] == '\n';
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end_follows)) {
            char one = static_cast<char>(c);
            put(std::string_view(&one, 1));
        } else {
            char three[3] = {'=', hex_digits[c >> 4], hex_digits[c & 15]};
            put(std::string_view(three, 3));
        }
    }
    return out;
}

std::string unquoted_printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\n') {  // soft line break
            ++i;
            continue;
        }
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += '=';
        }
    }
    return out;
}

// Decodes the B-encoded words written by encoded_words (others stay as they are).
std::string decode_words(std::string_view value) {
    std::string out;
    std::size_t pos = 0;
    bool after_word = false;
    while (pos < value.size()) {
        std::size_t start = value.find("=?utf-8?b?", pos);
        std::size_t stop = start == std::string_view::npos ? std::string_view::npos : value.find("?=", start + 10);
        if (stop == std::string_view::npos) {
            out += value.substr(pos);
            break;
        }
        std::string_view between = value.substr(pos, start - pos);
        // Blanks between two adjacent encoded words are folding, not text.
        if (!(after_word && between.find_first_not_of(" \t") == std::string_view::npos)) out += between;
        out += unbase64(value.substr(start + 10, stop - start - 10));
        pos = stop + 2;
        after_word = true;
    }
    return out;
}

// Back from a mailbox written by mailbox(): the display name, else the address.
std::string mailbox_text(std::string_view value) {
    std::string decoded;
    std::string_view name = value;
    if (!value.empty() && value.back() == '>') {
        std::size_t open = value.rfind('<');
        if (open != std::string_view::npos) {
            name = value.substr(0, open);
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            if (name.empty()) return std::string(value.substr(open + 1, value.size() - open - 2));
        }
    }
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size()) ++i;
            decoded += name[i];
        }
        return decoded;
    }
    return decode_words(name);
}

std::atomic<unsigned long> delivery_counter{0};

std::string errno_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool sync_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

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
        if (out.size() <= max_folder_name - 20) cut = out.size();
        if (is_alnum(c) || c == '_' || c == '-' || (c == '.' && i > 0)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex_digits[c >> 4];
            out += hex_digits[c & 15];
        }
    }
    if (out.size() > max_folder_name) {
        // Too long for a file name: a cut, and a hash of the whole recipient
        // after '~', which no encoded name holds, keeps names apart.
        std::uint64_t hash = 14695981039346656037ULL;
        for (unsigned char c : recipient) hash = (hash ^ c) * 1099511628211ULL;
        out.resize(cut);
        out += '~';
        for (int shift = 60; shift >= 0; shift -= 4) out += hex_digits[(hash >> shift) & 15];
    }
    return out;
}

std::string message_unique_name(std::time_t when) {
    struct timeval now{};
    ::gettimeofday(&now, nullptr);
    const unsigned long counter = ++delivery_counter;
    // The name leads with the mail's own time, which orders list_mail; the
    // real clock, the process and a counter make it unique.
    return std::to_string(static_cast<long long>(when)) + ".R" + std::to_string(now.tv_sec) + "M" +
           std::to_string(now.tv_usec) + "P" + std::to_string(::getpid()) + "Q" + std::to_string(counter);
}

std::string format_message(const OutgoingMail& mail, std::string_view body, std::time_t when,
                           std::string_view host_name, const std::string& unique) {
    const std::string host = safe_host_name(host_name);
    std::string lines = body_lines(body);
    const bool ascii = std::all_of(lines.begin(), lines.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool long_lines = has_long_line(lines);

    std::string message;
    message += "Date: " + date_field(when) + "\n";
    message += "From: " + mailbox(one_line(mail.from), host, "wgserver") + "\n";
    message += "To: " + mailbox(one_line(mail.to), host, "nobody") + "\n";
    message += "Subject: " + header_phrase(one_line(mail.subject), false) + "\n";
    message += "Message-ID: <" + unique + "@" + host + ">\n";
    for (const auto& [name, value] : mail.extra_headers) {
        // Names are the caller's constants; values are kept on one line and short.
        std::string v = one_line(value).substr(0, 900);
        message += name + ": " + v + "\n";
    }
    message += "MIME-Version: 1.0\n";
    message += "Content-Type: text/plain; charset=utf-8\n";
    message += std::string("Content-Transfer-Encoding: ") +
               (long_lines ? "quoted-printable" : ascii ? "7bit" : "8bit") + "\n";
    message += "\n";
    message += long_lines ? quoted_printable(lines) : lines;
    return message;
}

std::string store_message(const std::filesystem::path& mail_root, std::string_view recipient,
                          std::string_view message, const std::string& unique, std::string_view host_name,
                          std::string* stored_name) {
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
            error = std::filesystem::exists(new_file, ec) ? EEXIST
                    : ::rename(tmp_file.c_str(), new_file.c_str()) == 0 ? 0 : errno;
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

std::string award_reference(std::string_view body) {
    std::string found;
    for (std::size_t at = body.find("Lot "); at != std::string_view::npos; at = body.find("Lot ", at + 1)) {
        if (at > 0 && is_alnum(static_cast<unsigned char>(body[at - 1]))) continue;
        std::size_t end = at + 4;
        if (end < body.size() && body[end] == '-') ++end;
        std::size_t digits = end;
        while (end < body.size() && end - digits < 6 && body[end] >= '0' && body[end] <= '9') ++end;
        if (end > digits) found = std::string(body.substr(at, end - at));
    }
    return found;
}

OutgoingMail award_mail(const MailHeader& header, std::string_view body) {
    OutgoingMail mail;
    mail.to = std::string(field_text(header.winner_address, sizeof header.winner_address));
    mail.from = std::string(field_text(header.contact_address, sizeof header.contact_address));
    mail.subject = one_line(field_text(header.subject, sizeof header.subject));
    // The lot the award is about, for the mail list and for replies.
    if (std::string reference = award_reference(body); !reference.empty())
        mail.extra_headers.emplace_back("X-Gavelry-Reference", reference);
    return mail;
}

std::string deliver_mail(const std::filesystem::path& mail_root, const MailHeader& header,
                         std::string_view body, std::time_t when, std::string_view host_name) {
    return deliver_message(mail_root, award_mail(header, body), body, when, host_name, nullptr);
}

std::string local_mail_domain() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return safe_host_name(name);
}

std::optional<StoredMail> read_stored_mail(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(max_stored_file, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    // CR LF files (from other delivery agents) read as LF ones.
    content.erase(std::remove(content.begin(), content.end(), '\r'), content.end());

    StoredMail mail;
    mail.file = file;
    std::string encoding;
    std::size_t pos = 0;
    std::string name, value;
    auto take = [&]() {
        if (name.empty()) return;
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (key == "from") mail.from = mailbox_text(value);
        else if (key == "to") mail.to = mailbox_text(value);
        else if (key == "subject") mail.subject = decode_words(value);
        else if (key == "date") mail.date = value;
        else if (key == "message-id") mail.message_id = value;
        else if (key == "x-gavelry-reference") mail.reference = value;
        else if (key == "content-transfer-encoding") encoding = value;
        name.clear();
        value.clear();
    };
    for (std::size_t count = 0; pos < content.size() && count < max_header_lines; ++count) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + pos, end - pos);
        pos = end + 1;
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {  // a folded line goes on the field before
            value += line;
            continue;
        }
        take();
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        name = std::string(line.substr(0, colon));
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        value = std::string(v);
    }
    take();
    if (pos < content.size()) mail.body = content.substr(pos);
    std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return std::tolower(c); });
    if (encoding == "quoted-printable") mail.body = unquoted_printable(mail.body);
    return mail;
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
        for (; !ec && it != end && found.size() < max_listed; it.increment(ec)) {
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
