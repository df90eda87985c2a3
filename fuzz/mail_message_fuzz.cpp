// The mail builder on any sender, recipient, subject, header value, host
// name and body: the header holds exactly the fields written, each once,
// whatever the texts held (a line end in a subject never starts a field of
// its own), and no line of the message passes 998 octets (RFC 5322 2.1.1).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "wgserver/mail/mail_store.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Splits the input at NUL bytes into up to `n` fields; the last takes the rest.
std::string field(std::string_view& rest) {
    std::size_t end = rest.find('\0');
    std::string out(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    wg::OutgoingMail mail;
    mail.from = field(rest);
    mail.to = field(rest);
    mail.subject = field(rest);
    mail.extra_headers.emplace_back("X-Gavelry-Reference", field(rest));
    const std::string host = field(rest);
    const std::string body(rest);
    const std::string message = wg::format_message(mail, body, 946684800, host, "946684800.M1P1Q1");

    const std::size_t end = message.find("\n\n");
    check(end != std::string::npos);
    std::map<std::string, int> fields;
    for (std::size_t start = 0; start <= end;) {
        std::size_t eol = message.find('\n', start);
        std::string_view line(message.data() + start, eol - start);
        check(line.size() <= 998);
        check(line.find('\r') == std::string_view::npos);
        check(!line.empty());
        if (line.front() != ' ' && line.front() != '\t') {
            std::size_t colon = line.find(": ");
            check(colon != std::string_view::npos);
            ++fields[std::string(line.substr(0, colon))];
        }
        start = eol + 1;
    }
    const std::map<std::string, int> expected = {
        {"Date", 1},         {"From", 1},         {"To", 1},
        {"Subject", 1},      {"Message-ID", 1},   {"X-Gavelry-Reference", 1},
        {"MIME-Version", 1}, {"Content-Type", 1}, {"Content-Transfer-Encoding", 1}};
    check(fields == expected);
    for (std::size_t start = end + 2; start < message.size();) {
        std::size_t eol = message.find('\n', start);
        if (eol == std::string::npos) eol = message.size();
        check(eol - start <= 998);
        start = eol + 1;
    }
    return 0;
}
