// The message format of the mail store: the RFC 5322 text of a message to
// deliver, with LF line ends as Maildir readers expect, and a stored message
// read back.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gavry/host/host.h"

namespace wg {

struct StoredMail {
    std::string from, to, subject, date, body;
    std::string message_id;  // as written, with its angle brackets
    std::string reference;   // the lot a mail is about ("Lot 101"), or empty
    std::filesystem::path file;
};

// The header fields of a message to deliver: texts as users gave them (made
// one line and encoded as needed when written), and further fields whose
// names are the caller's constants.
struct OutgoingMail {
    std::string from, to, subject;
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

// The RFC 5322 text of a message, LF line ends.
std::string format_message(const OutgoingMail& mail, std::string_view body, std::time_t when,
                           std::string_view host_name, const std::string& unique);

// The lot reference in an award's text: its last "Lot " and number (the
// award text ends by asking to quote it), or empty.
std::string award_reference(std::string_view body);

// A mail the module hands over: its fields each read within their size,
// and the lot's reference from the body.
OutgoingMail award_mail(const MailHeader& header, std::string_view body);

// This machine's name as a mail domain ("localhost" when it has none).
std::string local_mail_domain();

// One stored message read back (at most its first MiB), or nothing when the
// file cannot be read.
std::optional<StoredMail> read_stored_mail(const std::filesystem::path& file);

// The host's name as it goes into addresses, message ids and file names.
std::string safe_host_name(std::string_view host_name);

}  // namespace wg
