// The page's mailbox: the user's Maildir as the page's messages.
#include "wgserver/web/page_mail.h"

#include <nlohmann/json.hpp>

#include "wgserver/webio/utf8_text.h"

namespace wg::web {

namespace {

using nlohmann::json;

// Invalid UTF-8 that still reaches this point comes out as the replacement character; the
// library's default handler would throw instead. The indent of -1 keeps each message on one line.
std::string dump(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

// The fields shared by a list row and an opened mail: the Read answer starts from this object and
// adds its own keys, so a field added here shows up in both.
json entry_json(const MailEntry& entry) {
    return {{"id", sanitize_utf8(entry.id)},
            {"date", sanitize_utf8(entry.date)},
            {"from", sanitize_utf8(entry.sender)},
            {"subject", sanitize_utf8(entry.subject)},
            {"reference", sanitize_utf8(entry.reference)},
            {"seen", entry.seen}};
}

// Joins the two parts with a colon and adds the full stop, so callers pass both without end
// punctuation: "Not sent" and "no such user" become "Not sent: no such user."
std::string error_of(std::string_view what, std::string_view error) {
    return dump({{"type", "mail_error"}, {"text", sanitize_utf8(std::string(what) + ": " + std::string(error) + ".")}});
}

}  // namespace

std::string mail_list_message(const Mailbox& mailbox, std::string_view user) {
    json list = json::array();
    int unread = 0;
    const std::vector<MailEntry> entries = mailbox.list(user);
    // Walked backwards because the page wants the newest mail first; this relies on the mailbox
    // listing the oldest first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        list.push_back(entry_json(*it));
        if (!it->seen) ++unread;
    }
    return dump({{"type", "mail_list"}, {"mail", std::move(list)}, {"unread", unread}});
}

std::string mail_arrived_message(std::string_view subject) {
    return dump({{"type", "mail_new"}, {"subject", sanitize_utf8(subject)}});
}

// Each request ends with a fresh list, whether its action worked or failed, so the page's rows and
// unread count follow the mailbox and not the page's own guess.
std::vector<std::string> answer_mail(const Mailbox& mailbox, std::string_view user, const MailRequest& request,
                                     std::time_t now) {
    std::vector<std::string> answer;
    std::string error;
    // Shared by Write and Reply. It captures `error` by reference, and the mailbox call is an
    // argument, so it has run and filled `error` before this body reads it.
    auto sent = [&](const std::optional<MailSent>& mail, std::string_view what) {
        if (!mail) {
            answer.push_back(error_of(what, error));
            return;
        }
        answer.push_back(
            dump({{"type", "mail_sent"}, {"to", sanitize_utf8(mail->recipient)}, {"queued", mail->queued}}));
    };
    switch (request.action) {
    // Nothing to do here: the list added after the switch is the whole answer.
    case MailRequest::Action::List:
        break;
    case MailRequest::Action::Read: {
        std::optional<MailMessage> mail = mailbox.read(user, request.id);
        if (!mail) {
            answer.push_back(error_of("That mail cannot be read", "it is not in your mailbox"));
            break;
        }
        // Read on the page is read everywhere: the menu and mail readers see the flag.
        if (!mailbox.mark_read(user, request.id, error)) {
            // Not fatal: the page gets this error first and then the mail itself, still with the
            // seen flag it was read with.
            answer.push_back(error_of("The mail could not be marked read", error));
        } else {
            // The entry was fetched before the flag was set, so the copy is brought up to date by
            // hand.
            mail->entry.seen = true;
        }
        json message = entry_json(mail->entry);
        message["type"] = "mail";
        message["to"] = sanitize_utf8(mail->to);
        message["body"] = sanitize_utf8(mail->body);
        // What a reply will be called, as the mailbox names it.
        message["reply_subject"] = sanitize_utf8(Mailbox::reply_subject(mail->entry));
        answer.push_back(dump(message));
        break;
    }
    case MailRequest::Action::Delete:
        if (!mailbox.remove(user, request.id, error))
            answer.push_back(error_of("Not deleted", error));
        else
            answer.push_back(dump({{"type", "mail_deleted"}, {"id", sanitize_utf8(request.id)}}));
        break;
    case MailRequest::Action::Write:
        sent(mailbox.write(user, request.to, request.subject, request.text, now, error), "Not sent");
        break;
    case MailRequest::Action::Reply:
        sent(mailbox.reply(user, request.id, request.text, now, error), "Not sent");
        break;
    }
    // Built after the action, so a mail just read no longer counts as unread and a deleted one is
    // gone.
    answer.push_back(mail_list_message(mailbox, user));
    return answer;
}

}  // namespace wg::web
