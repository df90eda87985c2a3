// The message format of the mail store: the RFC 5322 text of a message to
// deliver, with LF line ends as Maildir readers expect, and a stored message
// read back.
//
// Header texts come from fixed fields of a record that users fill (user ids,
// item contacts), so each is read within its field, stripped of line breaks
// and written as a quoted string or RFC 2047 encoded words: nothing in them
// can start a header of its own or change the message's structure.
#include "wgserver/mail/message_format.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "wgserver/mail/mime.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/fixed_field.h"

namespace wg {

namespace {

constexpr std::size_t MAX_LINE = 998;                 // RFC 5322 line limit, LF excluded
constexpr std::size_t MAX_STORED_FILE = 1024 * 1024;  // a stored message is read this far
constexpr std::size_t MAX_HEADER_LINES = 200;

// RFC 5322 atext: what a dot-atom may hold between its dots.
bool is_atext(unsigned char c) {
    return is_ascii_alnum(c) || (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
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
                       [](char c) { return is_ascii_alnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; });
}

// A local part for a name that is no address of its own: its bytes outside
// [A-Za-z0-9_-] %HH-encoded, which leaves a dot-atom without dots.
std::string local_part(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (is_ascii_alnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            append_hex_byte(out, c);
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
        if (end - start > MAX_LINE) return true;
        start = end + 1;
    }
    return false;
}

std::size_t longest_line(std::string_view text) {
    std::size_t longest = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        longest = std::max(longest, end);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return longest;
}

// A beginning of `text`, cut at a character's start.
std::string cut_text(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

}  // namespace

// The host's name as it goes into addresses, message ids and file names.
std::string safe_host_name(std::string_view host_name) {
    std::string out;
    for (char c : host_name.substr(0, 200))
        if (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-' ||
            (c == '.' && (out.empty() || out.back() != '.')))
            out += c;
    while (!out.empty() && out.front() == '.') out.erase(0, 1);
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out.empty() ? "localhost" : out;
}

std::string format_message(const OutgoingMail& mail, std::string_view body, std::time_t when,
                           std::string_view host_name, const std::string& unique) {
    const std::string host = safe_host_name(host_name);
    std::string lines = body_lines(body);
    const bool ascii =
        std::all_of(lines.begin(), lines.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool long_lines = has_long_line(lines);

    std::string message;
    message += "Date: " + date_field(when) + "\n";
    // Senders and recipients are user ids and catalogue contacts, subjects a
    // line; a text so long that its field (quoted, %-encoded) would pass the
    // line limit is cut until it fits.
    auto field = [](std::string_view name, std::string text, auto&& format) {
        std::string line = std::string(name) + ": " + format(text);
        while (longest_line(line) > MAX_LINE && !text.empty()) {
            text = cut_text(std::move(text), text.size() * 3 / 4);
            line = std::string(name) + ": " + format(text);
        }
        return line + "\n";
    };
    message += field("From", one_line(mail.from), [&](const std::string& s) { return mailbox(s, host, "wgserver"); });
    message += field("To", one_line(mail.to), [&](const std::string& s) { return mailbox(s, host, "nobody"); });
    message += field("Subject", one_line(mail.subject), [](const std::string& s) { return header_phrase(s, false); });
    message += "Message-ID: <" + unique + "@" + host + ">\n";
    for (const auto& [name, value] : mail.extra_headers) {
        // Names are the caller's constants; values are kept on one line and short.
        std::string v = one_line(value).substr(0, 900);
        message += name + ": " + v + "\n";
    }
    message += "MIME-Version: 1.0\n";
    message += "Content-Type: text/plain; charset=utf-8\n";
    message += std::string("Content-Transfer-Encoding: ") +
               (long_lines ? "quoted-printable"
                : ascii    ? "7bit"
                           : "8bit") +
               "\n";
    message += "\n";
    message += long_lines ? quoted_printable(lines) : lines;
    return message;
}

std::string award_reference(std::string_view body) {
    std::string found;
    for (std::size_t at = body.find("Lot "); at != std::string_view::npos; at = body.find("Lot ", at + 1)) {
        if (at > 0 && is_ascii_alnum(static_cast<unsigned char>(body[at - 1]))) continue;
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
    mail.to = std::string(field_text(header.winner_address));
    mail.from = std::string(field_text(header.contact_address));
    mail.subject = one_line(field_text(header.subject));
    // The lot the award is about, for the mail list and for replies.
    if (std::string reference = award_reference(body); !reference.empty())
        mail.extra_headers.emplace_back("X-Gavelry-Reference", reference);
    return mail;
}

std::string local_mail_domain() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return safe_host_name(name);
}

std::optional<StoredMail> read_stored_mail(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(MAX_STORED_FILE, '\0');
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
        const std::string key = ascii_lowered(name);
        if (key == "from")
            mail.from = mailbox_text(value);
        else if (key == "to")
            mail.to = mailbox_text(value);
        else if (key == "subject")
            mail.subject = decode_words(value);
        else if (key == "date")
            mail.date = value;
        else if (key == "message-id")
            mail.message_id = value;
        else if (key == "x-gavelry-reference")
            mail.reference = value;
        else if (key == "content-transfer-encoding")
            encoding = value;
        name.clear();
        value.clear();
    };
    for (std::size_t count = 0; pos < content.size() && count < MAX_HEADER_LINES; ++count) {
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
    if (ascii_lowered(encoding) == "quoted-printable") mail.body = unquoted_printable(mail.body);
    return mail;
}

}  // namespace wg
