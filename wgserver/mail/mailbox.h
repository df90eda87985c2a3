// A user's mailbox as the menu and the page see it: list, read, mark read,
// delete, write to another user and reply, on the Maildir store.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/mail/mail_store.h"

namespace wg {

// One mail in a list.
struct MailEntry {
    std::string id;        // the Maildir name without its flags: stable across mark_read
    std::string date;      // the Date field as written
    std::time_t time = 0;  // when it was sent, from its Maildir name (0: not known)
    std::string sender;    // the sender's name (a user id, an item's contact) or address
    std::string subject;
    std::string reference;  // the lot the mail is about ("Lot 101"), or empty
    bool seen = false;      // read: in cur/ with the S flag
};

// One mail read whole.
struct MailMessage {
    MailEntry entry;
    std::string to;
    std::string body;  // LF line ends
};

// Finds the account a user id names (ids compare ignoring case): its own
// spelling, or nothing for no such account.
using UserLookup = std::function<std::optional<std::string>(std::string_view user_id)>;

// What became of a mail handed over for delivery.
enum class Delivery { Delivered, Queued, Failed };

// Delivers one message (at once, or into the outgoing queue); `error` says
// why it was not delivered at once.
using Deliverer =
    std::function<Delivery(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error)>;

// A mail that was sent: to whom (the account's spelling), and whether it
// waits in the outgoing queue rather than in the recipient's mailbox.
struct MailSent {
    std::string recipient;
    bool queued = false;
};

// The longest subject and body a user may write; longer ones are refused.
inline constexpr std::size_t MAX_MAIL_SUBJECT = 200;
inline constexpr std::size_t MAX_MAIL_BODY = 64 * 1024;

class Mailbox {
public:
    // `mail_root` holds one Maildir a user; `domain` goes into every address.
    // Without a deliverer, mail goes straight into the recipient's Maildir.
    Mailbox(std::filesystem::path mail_root, std::string domain, UserLookup lookup, Deliverer deliverer = {});

    // The account's spelling of a user id, or nothing for no such user.
    std::optional<std::string> knows(std::string_view user_id) const;

    // The user's mail, oldest first.
    std::vector<MailEntry> list(std::string_view user) const;

    // One mail, or nothing when the user has no mail of that id.
    std::optional<MailMessage> read(std::string_view user, std::string_view id) const;

    // Moves the mail to cur/ with the S flag, as a mail reader does. Each
    // returns false with `error` saying why (no such mail, the file system).
    bool mark_read(std::string_view user, std::string_view id, std::string& error) const;
    bool remove(std::string_view user, std::string_view id, std::string& error) const;

    // A mail from one user to another. The recipient must be an account
    // (checked before anything is written); the subject is one line, the body
    // any number of lines; control bytes are dropped from both. Returns the
    // recipient on success, nothing with `error`.
    std::optional<MailSent> write(std::string_view from_user, std::string_view to_user, std::string_view subject,
                                  std::string_view body, std::time_t when, std::string& error) const;

    // A reply to mail `id` of `user`: to its sender (for an award, the item's
    // contact), subject "Re: ..." with the lot's reference kept.
    std::optional<MailSent> reply(std::string_view user, std::string_view id, std::string_view body, std::time_t when,
                                  std::string& error) const;

    // The subject a reply to `original` gets.
    static std::string reply_subject(const MailEntry& original);

    const std::filesystem::path& root() const { return root_; }
    const std::string& domain() const { return domain_; }

private:
    std::optional<std::filesystem::path> find(std::string_view user, std::string_view id) const;
    std::optional<MailSent> send(std::string_view from_user, std::string_view to_user, std::string_view subject,
                                 std::string_view body, std::string_view reference, std::string_view in_reply_to,
                                 std::time_t when, std::string& error) const;

    std::filesystem::path root_;
    std::string domain_;
    UserLookup lookup_;
    Deliverer deliverer_;
};

// A mail text made safe to store: control bytes other than tab and line ends
// dropped (C1 controls too), CR LF and lone CR made LF; a subject also on one
// line, its blanks at either end gone.
std::string clean_mail_body(std::string_view body);
std::string clean_mail_subject(std::string_view subject);

}  // namespace wg
