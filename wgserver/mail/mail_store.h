// The mail library's store: one Maildir per recipient under the mail directory.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gavry/host/host.h"

namespace wg {

struct StoredMail {
    std::string from, to, subject, date, body;
    std::filesystem::path file;
};

// The folder name for a recipient: never leads outside the mail directory
// (bytes outside [A-Za-z0-9._-], a leading dot, and "%" are %HH-encoded).
std::string mailbox_folder_name(std::string_view recipient);

// Delivers one message: header fields taken from `header` by their bounded
// lengths (recipient winner_address, sender contact_address, subject), CR and
// LF in them never start a header of their own; written to tmp/, flushed and
// renamed into new/. `when` gives the Date. Returns an empty string on
// success, else what went wrong.
std::string deliver_mail(const std::filesystem::path& mail_root, const MailHeader& header,
                         std::string_view body, std::time_t when, std::string_view host_name);

// The messages in a recipient's Maildir (new/ and cur/), oldest first.
std::vector<StoredMail> list_mail(const std::filesystem::path& mail_root, std::string_view recipient);

}  // namespace wg
