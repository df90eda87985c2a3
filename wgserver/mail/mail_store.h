// The mail store: messages written into one Maildir per recipient under the
// mail directory, and the messages there listed.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gavry/host/host.h"
#include "wgserver/mail/message_format.h"

namespace wg {

// A message file in tmp/ while it is written, and once it is whole.
inline constexpr unsigned UNFINISHED_MAIL_MODE = 0200;
inline constexpr unsigned FINISHED_MAIL_MODE = 0600;

// A name for a new message, unique on this host, leading with `when`.
std::string message_unique_name(std::time_t when);

// Stores a formatted message in the recipient's Maildir (tmp/, flushed, then
// new/); `stored_name` receives its file name in new/. Empty result on
// success, else what went wrong.
std::string store_message(const std::filesystem::path& mail_root, std::string_view recipient, std::string_view message,
                          const std::string& unique, std::string_view host_name, std::string* stored_name);

// format_message and store_message in one.
std::string deliver_message(const std::filesystem::path& mail_root, const OutgoingMail& mail, std::string_view body,
                            std::time_t when, std::string_view host_name, std::string* stored_name);

// The folder name for a recipient: never leads outside the mail directory
// (bytes outside [A-Za-z0-9._-], a leading dot, and "%" are %HH-encoded).
std::string mailbox_folder_name(std::string_view recipient);

// Delivers one award message: header fields taken from `header` by their bounded
// lengths (recipient winner_address, sender contact_address, subject), CR and
// LF in them never start a header of their own; written to tmp/, flushed and
// renamed into new/. `when` gives the Date. Returns an empty string on
// success, else what went wrong.
std::string deliver_mail(const std::filesystem::path& mail_root, const MailHeader& header, std::string_view body,
                         std::time_t when, std::string_view host_name);

// The messages in a recipient's Maildir (new/ and cur/), oldest first.
std::vector<StoredMail> list_mail(const std::filesystem::path& mail_root, std::string_view recipient);

}  // namespace wg
