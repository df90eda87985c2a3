// The mail library's store: one Maildir per recipient under the mail directory.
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
    std::string message_id;   // as written, with its angle brackets
    std::string reference;    // the lot a mail is about ("Lot 101"), or empty
    std::filesystem::path file;
};

// The header fields of a message to deliver: texts as users gave them (made
// one line and encoded as needed when written), and further fields whose
// names are the caller's constants.
struct OutgoingMail {
    std::string from, to, subject;
    std::vector<std::pair<std::string, std::string>> extra_headers;
};

// A message file in tmp/ while it is written, and once it is whole.
inline constexpr unsigned UNFINISHED_MAIL_MODE = 0200;
inline constexpr unsigned FINISHED_MAIL_MODE = 0600;

// A name for a new message, unique on this host, leading with `when`.
std::string message_unique_name(std::time_t when);

// The RFC 5322 text of a message, LF line ends.
std::string format_message(const OutgoingMail& mail, std::string_view body, std::time_t when,
                           std::string_view host_name, const std::string& unique);

// Stores a formatted message in the recipient's Maildir (tmp/, flushed, then
// new/); `stored_name` receives its file name in new/. Empty result on
// success, else what went wrong.
std::string store_message(const std::filesystem::path& mail_root, std::string_view recipient,
                          std::string_view message, const std::string& unique, std::string_view host_name,
                          std::string* stored_name);

// format_message and store_message in one.
std::string deliver_message(const std::filesystem::path& mail_root, const OutgoingMail& mail, std::string_view body,
                            std::time_t when, std::string_view host_name, std::string* stored_name);

// The lot reference in an award's text: its last "Lot " and number (the
// award text ends by asking to quote it), or empty.
std::string award_reference(std::string_view body);

// A mail the module hands over: its fields each read within their size,
// and the lot's reference from the body.
OutgoingMail award_mail(const MailHeader& header, std::string_view body);

// This machine's name as a mail domain ("localhost" when it has none).
std::string local_mail_domain();

// The folder name for a recipient: never leads outside the mail directory
// (bytes outside [A-Za-z0-9._-], a leading dot, and "%" are %HH-encoded).
std::string mailbox_folder_name(std::string_view recipient);

// Delivers one award message: header fields taken from `header` by their bounded
// lengths (recipient winner_address, sender contact_address, subject), CR and
// LF in them never start a header of their own; written to tmp/, flushed and
// renamed into new/. `when` gives the Date. Returns an empty string on
// success, else what went wrong.
std::string deliver_mail(const std::filesystem::path& mail_root, const MailHeader& header,
                         std::string_view body, std::time_t when, std::string_view host_name);

// One stored message read back (at most its first MiB), or nothing when the
// file cannot be read.
std::optional<StoredMail> read_stored_mail(const std::filesystem::path& file);

// The messages in a recipient's Maildir (new/ and cur/), oldest first.
std::vector<StoredMail> list_mail(const std::filesystem::path& mail_root, std::string_view recipient);

}  // namespace wg
