// The menu's mail for a telnet user: the list, reading (which marks a mail
// read), writing to a user, replying and deleting.
#include "wgserver/live/mail_menu.h"

#include <limits>

#include "wgserver/live/network_text.h"
#include "wgserver/text/ascii.h"
#include "wgserver/text/terminal_safe.h"
#include "wgserver/text/time_text.h"

namespace wg::live {

namespace {

// One paragraph: the terminal's word wrap breaks it at the user's width.
constexpr const char* MAIL_HELP =
    "Type a number to read that mail; R N replies to it, D N deletes it (R and D alone: the one just read); "
    "W writes a new mail; just Enter goes back to the menu.\r\n";
constexpr const char* BODY_HELP = "Type the text; a line holding only . sends it, /cancel drops it.\r\n";

// True for exactly that one letter in either case: "w" matches 'W', "write" does not.
bool is_word(std::string_view text, char letter) {
    return text.size() == 1 && equal_ignoring_case(text, std::string_view(&letter, 1));
}

// Empty for anything that is not a decimal number or does not fit. Zero gets through, so callers
// must refuse it themselves, as at() and the R and D commands do.
std::optional<std::size_t> number_in(std::string_view text) {
    const std::optional<unsigned long long> n = parse_decimal(text, 0, std::numeric_limits<std::size_t>::max());
    if (!n) return std::nullopt;
    return static_cast<std::size_t>(*n);
}

// Mail text from the store, made safe for a terminal: its own line ends
// become CR LF; controls and escape sequences a sender put in go.
std::string terminal_text(std::string_view text) { return to_network_text(terminal_safe(text)); }

// Shows the time in the server's zone; a mail without a usable time shows its date text as stored.
std::string list_date(const MailEntry& entry) {
    if (entry.time <= 0) return entry.date;
    std::string text = local_time_text(entry.time, "%Y-%m-%d %H:%M");
    return text.empty() ? entry.date : text;
}

}  // namespace

// The mailbox is kept by reference and must outlive the menu.
MailMenu::MailMenu(const Mailbox& mailbox, std::string user_id, Send send, Now now)
    : mailbox_(mailbox), user_id_(std::move(user_id)), send_(std::move(send)), now_(std::move(now)) {}

// Whatever holds mail text or typed words goes out through here, to be made safe for the terminal;
// send_ alone is used for fixed prompts.
void MailMenu::say(std::string_view text) { send_(terminal_text(text)); }

void MailMenu::start() {
    step_ = Step::List;
    current_ = 0;
    show_list();
    say(MAIL_HELP);
    prompt();
}

void MailMenu::prompt() { send_("Mail: "); }

// Reads the mailbox anew into listed_, the list that typed numbers refer to. Until the next call a
// number means the mail the user saw beside it, even if new mail has come in.
void MailMenu::show_list() {
    listed_ = mailbox_.list(user_id_);
    if (listed_.empty()) {
        say("\r\nYou have no mail.\r\n");
        return;
    }
    std::string text = "\r\nYour mail:\r\n";
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        const MailEntry& m = listed_[i];
        // Both markers are six characters wide, so the dates of read and unread mail line up.
        text += "  " + std::to_string(i + 1) + (m.seen ? "      " : "  new ") + list_date(m) + "  from " + m.sender +
                ": " + (m.reference.empty() ? "" : "[" + m.reference + "] ") + m.subject + "\r\n";
    }
    say(text);
}

// With three mails listed, 3 gives listed_[2], while 0 and 4 give the message and null. The
// pointer goes into listed_ and is no longer valid after show_list().
const MailEntry* MailMenu::at(std::size_t number) {
    if (number < 1 || number > listed_.size()) {
        say("There is no mail " + std::to_string(number) + ".\r\n");
        return nullptr;
    }
    return &listed_[number - 1];
}

void MailMenu::read(std::size_t number) {
    const MailEntry* entry = at(number);
    if (!entry) return;
    // Fetched by id, as the mail may have been removed since the list was made.
    std::optional<MailMessage> m = mailbox_.read(user_id_, entry->id);
    if (!m) {
        say("That mail is gone.\r\n");
        return;
    }
    std::string text =
        "\r\nFrom: " + m->entry.sender + "\r\nDate: " + m->entry.date + "\r\nSubject: " + m->entry.subject + "\r\n";
    if (!m->entry.reference.empty()) text += "Reference: " + m->entry.reference + "\r\n";
    text += "\r\n" + m->body;
    // Ends an unfinished last line, so that the notes below start on a line of their own.
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') text += "\r\n";
    say(text);
    std::string error;
    if (!mailbox_.mark_read(user_id_, entry->id, error)) say("(It could not be marked read: " + error + ".)\r\n");
    listed_[number - 1].seen = true;
    current_ = number;
    say("\r\nR replies, D deletes it; a number reads another; Enter: the menu.\r\n");
}

void MailMenu::remove(std::size_t number) {
    const MailEntry* entry = at(number);
    if (!entry) return;
    std::string error;
    if (!mailbox_.remove(user_id_, entry->id, error)) {
        say("It could not be deleted: " + error + ".\r\n");
        return;
    }
    say("Mail " + std::to_string(number) + " deleted.\r\n");
    // Numbers shift when the list is read again: once mail 2 is gone, the old 3 becomes 2. A kept
    // current_ could make a lone R or D act on the wrong mail.
    current_ = 0;
    show_list();
}

// For a number not listed, at() has given the message and step_ stays at List, which is how line()
// tells that no reply was begun.
void MailMenu::begin_reply(std::size_t number) {
    const MailEntry* entry = at(number);
    if (!entry) return;
    // The id is kept, not the number, and a non-empty id is what makes finish() reply instead of
    // writing a new mail.
    reply_id_ = entry->id;
    body_.clear();
    too_long_ = false;
    step_ = Step::ReplyBody;
    say("Reply to " + entry->sender + ", subject: " + Mailbox::reply_subject(*entry) + "\r\n" + BODY_HELP);
}

void MailMenu::begin_write() {
    to_.clear();
    subject_.clear();
    body_.clear();
    too_long_ = false;
    step_ = Step::To;
    send_("To (a user id; just Enter cancels): ");
}

void MailMenu::finish() {
    step_ = Step::List;
    if (too_long_) {
        say("The text is too long (at most " + std::to_string(MAX_MAIL_BODY / 1024) + " KiB); nothing was sent.\r\n");
        prompt();
        return;
    }
    std::string error;
    // A reply passes only the id and the text; to_ and subject_ count for a new mail alone.
    std::optional<MailSent> sent = reply_id_.empty() ? mailbox_.write(user_id_, to_, subject_, body_, now_(), error)
                                                     : mailbox_.reply(user_id_, reply_id_, body_, now_(), error);
    if (!sent)
        say("Not sent: " + error + ".\r\n");
    else if (sent->queued)
        say("Sent to " + sent->recipient + " (it waits in the outgoing queue and is delivered soon).\r\n");
    else
        say("Sent to " + sent->recipient + ".\r\n");
    reply_id_.clear();
    body_.clear();
    prompt();
}

// Takes the line according to step_. A new mail goes through To, Subject and Body, a reply starts
// at ReplyBody, and both return to List. The text steps return from the switch, so only List
// reaches the commands below it.
bool MailMenu::line(std::string_view typed) {
    switch (step_) {
    case Step::To: {
        std::string_view to = trim_spaces(typed);
        if (to.empty()) {
            step_ = Step::List;
            say("Cancelled.\r\n");
            prompt();
            return true;
        }
        to_ = std::string(to);
        // Asked before anything else is typed: an unknown user is refused now.
        std::string error;
        // step_ stays at To after an unknown user, so the next line is another try at the name.
        if (!mailbox_.knows(to_)) {
            say("There is no user \"" + to_ + "\".\r\n");
            send_("To (a user id; just Enter cancels): ");
            return true;
        }
        step_ = Step::Subject;
        send_("Subject: ");
        return true;
    }
    case Step::Subject:
        subject_ = std::string(trim_spaces(typed));
        step_ = Step::Body;
        say(BODY_HELP);
        return true;
    case Step::Body:
    case Step::ReplyBody: {
        std::string_view text = typed;  // as typed, blanks and all
        // The two end words are compared without their blanks, so " . " sends too, while any other
        // line is kept as typed.
        if (trim_spaces(text) == ".") {
            finish();
            return true;
        }
        if (trim_spaces(text) == "/cancel") {
            step_ = Step::List;
            reply_id_.clear();
            body_.clear();
            say("Dropped; nothing was sent.\r\n");
            prompt();
            return true;
        }
        // The 1 is for the line feed added to each line: with 10 bytes left, a line of 9 fits and
        // one of 10 does not. An overlong text is still taken in up to its closing dot, so its
        // remaining lines are not run as commands; finish() then refuses the whole.
        if (body_.size() + text.size() + 1 > MAX_MAIL_BODY)
            too_long_ = true;
        else
            body_.append(text).append("\n");
        return true;
    }
    case Step::List:
        break;
    }

    std::string_view choice = trim_spaces(typed);
    // The only way out of the mail: an empty line while in the list.
    if (choice.empty()) return false;
    if (std::optional<std::size_t> n = number_in(choice)) {
        read(*n);
    } else if (is_word(choice, 'W')) {
        begin_write();
        return true;
    } else if ((choice[0] == 'R' || choice[0] == 'r' || choice[0] == 'D' || choice[0] == 'd') &&
               (choice.size() == 1 || choice[1] == ' ')) {
        // Reached by R or D alone or followed by a blank; "R3" gets the help text. For "d 2",
        // reply is false and rest is "2", so mail 2 is deleted.
        const bool reply = choice[0] == 'R' || choice[0] == 'r';
        std::string_view rest = trim_spaces(choice.substr(1));
        // A lone letter means the mail last read. If there is none, current_ is 0 and the test
        // below catches it together with a typed 0.
        std::optional<std::size_t> n = rest.empty() ? std::optional<std::size_t>(current_) : number_in(rest);
        if (!n || *n == 0) {
            say(rest.empty() ? "Read a mail first, or give its number.\r\n" : "That is not a mail's number.\r\n");
        } else if (reply) {
            begin_reply(*n);
            // A reply under way waits for its text, so the mail prompt must not follow; after a
            // refused number it does.
            if (step_ == Step::ReplyBody) return true;
        } else {
            remove(*n);
        }
    } else {
        say(MAIL_HELP);
    }
    prompt();
    return true;
}

}  // namespace wg::live
