// A user's mailbox on the Maildir store: the operations of a mail reader
// (list, read, mark read, delete) and of a writer (a mail to a user, a reply).
#include "wgserver/mail/mailbox.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wgserver/text/ascii.h"

namespace wg {

namespace fs = std::filesystem;

namespace {

// Presents Maildir files as mailbox entries and sends mail between known users. Reading, marking,
// deleting and replying first turn an id into a file through find; write and reply both end in
// send, which checks and cleans everything before a deliverer or the recipient's Maildir gets it.
// Nothing about a message is cached: its folder and file name are its state, looked up again on
// every call. Folder names keep the case of the user given, so callers pass the account's own
// spelling.
constexpr std::size_t MAX_ID = 250;
// Must stay the field that award_mail writes and read_stored_mail recognises, or replies lose
// their lot.
constexpr const char* REFERENCE_FIELD = "X-Gavelry-Reference";

// An id names one file of the user's Maildir and nothing else.
bool valid_id(std::string_view id) {
    // The explicit length 3 keeps the NUL in the forbidden set. A '/' would lead out of the
    // folder, a ':' starts the flags, and a leading dot covers "..", as well as the hidden files
    // list_mail skips.
    return !id.empty() && id.size() <= MAX_ID && id.front() != '.' &&
           id.find_first_of(std::string_view("/:\0", 3)) == std::string_view::npos;
}

// "NAME:2,FLAGS" → NAME; a name without info is its own id.
std::string id_of(const std::string& file_name) { return file_name.substr(0, file_name.find(':')); }

std::string flags_of(const std::string& file_name) {
    // "17.host:2,FS" gives "FS"; a name without ":2,", as mail in new/ has, gives no flags.
    std::size_t info = file_name.find(":2,");
    return info == std::string::npos ? std::string() : file_name.substr(info + 3);
}

MailEntry entry_of(const StoredMail& mail) {
    MailEntry e;
    const std::string name = mail.file.filename().string();
    e.id = id_of(name);
    // "1700000000.R5" stops at the dot and gives 1700000000. Twelve digits at most keep the sum
    // far from overflowing a 64-bit time; a name with no leading digit leaves 0, meaning not
    // known.
    for (std::size_t i = 0; i < name.size() && i < 12 && name[i] >= '0' && name[i] <= '9'; ++i)
        e.time = e.time * 10 + (name[i] - '0');
    e.date = mail.date;
    e.sender = mail.from;
    e.subject = mail.subject;
    e.reference = mail.reference;
    // Both conditions count: a file still in new/ is unread whatever its name says.
    e.seen = mail.file.parent_path().filename() == "cur" && flags_of(name).find('S') != std::string::npos;
    return e;
}

std::string trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
}

// The user a sender's text stands for: the text itself, or the local part of
// an address in our own domain.
std::string sender_user(std::string_view sender, std::string_view domain) {
    // With the domain "host", "bob@HOST" gives "bob", while an address elsewhere stays whole and
    // is looked up as it stands.
    std::size_t at = sender.rfind('@');
    if (at != std::string_view::npos && equal_ignoring_case(sender.substr(at + 1), domain))
        return std::string(sender.substr(0, at));
    return std::string(sender);
}

}  // namespace

std::string clean_mail_body(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == '\r') {
            // Skipping the LF of a pair makes "a\r\nb" one line break, not two.
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += '\n';
        } else if (c == '\n' || c == '\t') {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // escape sequences lose their ESC and so their effect
        } else if (c == 0xC2 && i + 1 < body.size() && static_cast<unsigned char>(body[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(body[i + 1]) <= 0x9F) {
            // Both bytes of the pair go; C2 A0 and above are printable characters and reach the
            // branch below.
            ++i;  // a C1 control in UTF-8
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string clean_mail_subject(std::string_view subject) {
    // Body cleaning comes first, so each CR LF is already a single LF and "Hi\r\nthere" becomes
    // "Hi there" with one space.
    std::string text = clean_mail_body(subject);
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    // Trimmed last, so blanks made from line breaks at either end go too.
    return trim_blanks(text);
}

Mailbox::Mailbox(fs::path mail_root, std::string domain, UserLookup lookup, Deliverer deliverer)
    : root_(std::move(mail_root)),
      domain_(std::move(domain)),
      lookup_(std::move(lookup)),
      deliverer_(std::move(deliverer)) {}

std::optional<std::string> Mailbox::knows(std::string_view user_id) const {
    const std::string id = trim_blanks(user_id);
    // Calling an empty std::function would throw; without a lookup nobody is known, and send
    // refuses every mail.
    if (id.empty() || !lookup_) return std::nullopt;
    return lookup_(id);
}

std::vector<MailEntry> Mailbox::list(std::string_view user) const {
    std::vector<MailEntry> entries;
    for (const StoredMail& mail : list_mail(root_, user)) entries.push_back(entry_of(mail));
    return entries;
}

std::optional<fs::path> Mailbox::find(std::string_view user, std::string_view id) const {
    // Checked before the id becomes part of a path.
    if (!valid_id(id)) return std::nullopt;
    const fs::path box = root_ / mailbox_folder_name(user);
    std::error_code ec;
    // In new/ the id is the whole file name, so one test is enough; in cur/ unknown flags follow
    // it and the folder has to be walked.
    if (fs::is_regular_file(box / "new" / std::string(id), ec)) return box / "new" / std::string(id);
    fs::directory_iterator it(box / "cur", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code type_ec;
        if (id_of(name) == id && it->is_regular_file(type_ec)) return it->path();
    }
    return std::nullopt;
}

std::optional<MailMessage> Mailbox::read(std::string_view user, std::string_view id) const {
    std::optional<fs::path> file = find(user, id);
    if (!file) return std::nullopt;
    // The file may have been moved or deleted since find saw it; that also counts as no such mail.
    std::optional<StoredMail> mail = read_stored_mail(*file);
    if (!mail) return std::nullopt;
    MailMessage message;
    message.entry = entry_of(*mail);
    message.to = mail->to;
    message.body = mail->body;
    return message;
}

bool Mailbox::mark_read(std::string_view user, std::string_view id, std::string& error) const {
    std::optional<fs::path> file = find(user, id);
    if (!file) {
        error = "no such mail";
        return false;
    }
    const std::string name = file->filename().string();
    std::string flags = flags_of(name);
    const bool in_cur = file->parent_path().filename() == "cur";
    // Already read is a success, and leaving here keeps a second S out of the name.
    if (in_cur && flags.find('S') != std::string::npos) return true;
    // Maildir flags stay in ASCII order after ":2,".
    flags += 'S';
    std::sort(flags.begin(), flags.end());
    // Two parents up is the Maildir itself, from new/ or cur/ alike. "17.host:2,T" becomes
    // "17.host:2,ST": the part before the colon is kept, so the id still finds the mail.
    const fs::path target = file->parent_path().parent_path() / "cur" / (id_of(name) + ":2," + flags);
    if (std::rename(file->c_str(), target.c_str()) != 0) {
        error = std::string("cannot mark it read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool Mailbox::remove(std::string_view user, std::string_view id, std::string& error) const {
    std::optional<fs::path> file = find(user, id);
    if (!file) {
        error = "no such mail";
        return false;
    }
    // Deletes the file at once, with no trashed flag in between.
    if (std::remove(file->c_str()) != 0) {
        error = std::string("cannot delete it: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<MailSent> Mailbox::send(std::string_view from_user, std::string_view to_user, std::string_view subject,
                                      std::string_view body, std::string_view reference, std::string_view in_reply_to,
                                      std::time_t when, std::string& error) const {
    const std::string recipient_text = trim_blanks(to_user);
    // The lookup's spelling, not the typed one, names the recipient's folder, so "BOB" and "bob"
    // reach the same mailbox.
    std::optional<std::string> recipient = knows(recipient_text);
    if (!recipient) {
        error = recipient_text.empty() ? "no recipient given" : "there is no user \"" + recipient_text + "\"";
        return std::nullopt;
    }
    std::string clean_subject = clean_mail_subject(subject);
    // Measured after cleaning, so dropped control bytes and outer blanks do not count.
    if (clean_subject.size() > MAX_MAIL_SUBJECT) {
        error = "the subject is longer than " + std::to_string(MAX_MAIL_SUBJECT) + " characters";
        return std::nullopt;
    }
    if (clean_subject.empty()) clean_subject = "(no subject)";
    const std::string clean_body = clean_mail_body(body);
    if (clean_body.size() > MAX_MAIL_BODY) {
        error = "the text is longer than " + std::to_string(MAX_MAIL_BODY / 1024) + " KiB";
        return std::nullopt;
    }
    OutgoingMail mail;
    // Not looked up as the recipient is: the caller vouches for the sender.
    mail.from = std::string(from_user);
    mail.to = *recipient;
    mail.subject = clean_subject;
    if (!reference.empty()) mail.extra_headers.emplace_back(REFERENCE_FIELD, std::string(reference));
    if (!in_reply_to.empty()) {
        mail.extra_headers.emplace_back("In-Reply-To", std::string(in_reply_to));
        // Names only the mail being answered, not the thread before it.
        mail.extra_headers.emplace_back("References", std::string(in_reply_to));
    }
    MailSent sent;
    sent.recipient = *recipient;
    if (deliverer_) {
        // A queued mail counts as sent, though `error` may then hold the reason for the delay;
        // callers go by the result, not by `error`.
        switch (deliverer_(mail, clean_body, when, error)) {
        case Delivery::Delivered:
            return sent;
        case Delivery::Queued:
            sent.queued = true;
            return sent;
        case Delivery::Failed:
            return std::nullopt;
        }
        return std::nullopt;
    }
    // With no deliverer there is no queue: a failure here is final and the writer has to send
    // again.
    error = deliver_message(root_, mail, clean_body, when, domain_, nullptr);
    if (!error.empty()) return std::nullopt;
    return sent;
}

std::optional<MailSent> Mailbox::write(std::string_view from_user, std::string_view to_user, std::string_view subject,
                                       std::string_view body, std::time_t when, std::string& error) const {
    return send(from_user, to_user, subject, body, {}, {}, when, error);
}

std::string Mailbox::reply_subject(const MailEntry& original) {
    std::string subject = original.subject;
    // Any case of "re:" counts, so prefixes do not pile up. "Award" about "Lot 101" becomes "Re:
    // Award (Lot 101)", and a reply to that keeps the same subject.
    if (!(subject.size() >= 3 && equal_ignoring_case(subject.substr(0, 3), "re:"))) subject = "Re: " + subject;
    // The reference stays readable in any mail reader, not only in our field.
    if (!original.reference.empty() && subject.find(original.reference) == std::string::npos)
        subject += " (" + original.reference + ")";
    return subject;
}

std::optional<MailSent> Mailbox::reply(std::string_view user, std::string_view id, std::string_view body,
                                       std::time_t when, std::string& error) const {
    // Reads the file itself instead of calling read(), whose MailMessage carries no message id for
    // the In-Reply-To field.
    std::optional<fs::path> file = find(user, id);
    std::optional<StoredMail> original = file ? read_stored_mail(*file) : std::nullopt;
    if (!original) {
        error = "no such mail";
        return std::nullopt;
    }
    const MailEntry entry = entry_of(*original);
    const std::string to = sender_user(trim_blanks(entry.sender), domain_);
    // Looked up here, before send does it again, so that the error can speak of the sender.
    std::optional<std::string> recipient = knows(to);
    if (!recipient) {
        error = "the sender \"" + to + "\" is not a user here; a reply cannot reach them";
        return std::nullopt;
    }
    // An original without a reference or message id passes empty texts, and send leaves those
    // fields out.
    return send(user, *recipient, reply_subject(entry), body, entry.reference, original->message_id, when, error);
}

}  // namespace wg
