// Mail that could not be delivered waits here and is tried again; mail a
// crash left half-way in a Maildir's tmp/ is sorted out at start-up.
#include "wgserver/mail/mail_queue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "wgserver/text/file_write.h"

namespace wg {

namespace fs = std::filesystem;

namespace {

// The two names tell load what it has found: a file with this suffix is complete and is read, one
// with the partial prefix is removed.
constexpr const char* QUEUED_SUFFIX = ".mail";
constexpr const char* PARTIAL_PREFIX = ".part-";

// In hex a recipient or subject cannot contain a line break, so each stays on its one line in the
// queue file: "Hi" and a newline become "48690a". The loop variable is unsigned because a negative
// char would index before the digits.
std::string hex(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes back what hex writes, lower-case digits only: "4a" is 4 * 16 + 10 = 74, the letter J. An
// odd length or any other character gives nothing, while an empty text gives an empty string,
// which is a valid subject.
std::optional<std::string> unhex(std::string_view text) {
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (text.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string errno_text(int error) { return std::strerror(error); }

bool write_file(const fs::path& file, std::string_view data, std::string& error) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = file.string() + ": " + errno_text(errno);
        return false;
    }
    // The data is synced before success is reported, so that keep renames a file whose contents
    // have reached the disk.
    bool ok = write_all(fd, data) && ::fsync(fd) == 0;
    // Saved before close, which may set errno itself.
    const int saved = errno;
    // close stands on the left of the && so that it runs even after a failed write; the other way
    // round the descriptor would leak.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        error = file.string() + ": " + errno_text(saved ? saved : EIO);
        ::unlink(file.c_str());
    }
    return ok;
}

}  // namespace

MailQueue::MailQueue(fs::path queue_dir, fs::path mail_root, std::string domain)
    : queue_dir_(std::move(queue_dir)), mail_root_(std::move(mail_root)), domain_(std::move(domain)) {}

bool MailQueue::keep(Queued& queued, std::string& error) {
    // A directory that is there already is the usual case and no error. Its parent must exist, as
    // mkdir makes one level.
    if (::mkdir(queue_dir_.c_str(), 0700) != 0 && errno != EEXIST) {
        error = queue_dir_.string() + ": " + errno_text(errno);
        return false;
    }
    // Two lines of our own ahead of the message: whom it is for and its subject.
    const std::string content = hex(queued.recipient) + "\n" + hex(queued.subject) + "\n" + queued.message;
    // Written under the partial name and then renamed within the same directory, so a half-written
    // message never carries the suffix load looks for.
    const fs::path partial = queue_dir_ / (PARTIAL_PREFIX + queued.unique);
    const fs::path file = queue_dir_ / (queued.unique + QUEUED_SUFFIX);
    if (!write_file(partial, content, error)) return false;
    if (::rename(partial.c_str(), file.c_str()) != 0) {
        error = file.string() + ": " + errno_text(errno);
        ::unlink(partial.c_str());
        return false;
    }
    // Set only once the file is in place. An empty path means the mail is held in memory alone,
    // and retry goes by that.
    queued.file = file;
    return true;
}

// Tries the mailbox at once and queues the mail if that fails. With Queued, error still says why
// the delivery failed, so a text in it does not mean that the mail was given up.
Delivery MailQueue::deliver(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error,
                            const std::string& unique) {
    if (mail.to.empty()) {
        error = "mail without a recipient";
        return Delivery::Failed;
    }
    Queued queued;
    queued.recipient = mail.to;
    queued.subject = mail.subject;
    // The name is settled once and goes into the message, the queue file and every later attempt,
    // so a retry stores the same message under the same name.
    queued.unique = unique.empty() ? message_unique_name(when) : unique;
    queued.message = format_message(mail, body, when, domain_, queued.unique);
    error = store_message(mail_root_, queued.recipient, queued.message, queued.unique, domain_, nullptr);
    if (error.empty()) return Delivery::Delivered;
    std::string keep_error;
    // Even when no file can be written the mail joins the queue; it is then lost if the server
    // stops before a retry succeeds.
    if (!keep(queued, keep_error)) error += "; held in memory only (" + keep_error + ")";
    queue_.push_back(std::move(queued));
    return Delivery::Queued;
}

// Adds what it reads to the end of queue_ and delivers nothing itself; that is left to retry.
void MailQueue::load(DeliveryReport& report) {
    std::error_code ec;
    std::vector<fs::path> files;
    // When the directory cannot be opened, ec is set and the loop does not run, so a queue never
    // used loads as empty.
    for (fs::directory_iterator it(queue_dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(PARTIAL_PREFIX, 0) == 0) {
            // Written when the server stopped: the mail is still in the
            // queue file it was being copied from, or was never accepted.
            ::unlink(it->path().c_str());
            report.lines.push_back(it->path().string() + ": an unfinished queue file, removed");
        } else if (name.size() > std::strlen(QUEUED_SUFFIX) &&
                   name.compare(name.size() - std::strlen(QUEUED_SUFFIX), std::string::npos, QUEUED_SUFFIX) == 0) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());  // names lead with the mail's time
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string content = all.str();
        const std::size_t first = content.find('\n');
        // Without a first line break second is npos as well, so the one test below covers both.
        const std::size_t second = first == std::string::npos ? first : content.find('\n', first + 1);
        std::optional<std::string> recipient, subject;
        if (second != std::string::npos) {
            recipient = unhex(std::string_view(content).substr(0, first));
            subject = unhex(std::string_view(content).substr(first + 1, second - first - 1));
        }
        // An empty recipient is refused, as in deliver, but an empty subject is accepted. The file
        // stays on disk, so it is reported again at each load.
        if (!recipient || !subject || recipient->empty()) {
            report.lines.push_back(file.string() + ": not a queued mail; left as it is");
            continue;
        }
        Queued queued;
        queued.recipient = *recipient;
        queued.subject = *subject;
        queued.unique = file.filename().string();
        // The file name less its suffix is the unique name the mail was queued under, so
        // "abc.mail" goes on as "abc".
        queued.unique.resize(queued.unique.size() - std::strlen(QUEUED_SUFFIX));
        // All that follows the second line break is the message, byte for byte, line breaks
        // included.
        queued.message = content.substr(second + 1);
        queued.file = file;
        queue_.push_back(std::move(queued));
    }
}

// Tries each queued mail once. Failures are gathered in a second queue, in their old order; put
// back into queue_ they would keep this loop from ending.
DeliveryReport MailQueue::retry() {
    DeliveryReport report;
    std::deque<Queued> still;
    while (!queue_.empty()) {
        Queued queued = std::move(queue_.front());
        queue_.pop_front();
        const std::string error =
            store_message(mail_root_, queued.recipient, queued.message, queued.unique, domain_, nullptr);
        if (error.empty()) {
            // The file goes only after the mail is stored. If the server stops between the two,
            // the mail is still in the queue and is tried again under the same name.
            if (!queued.file.empty()) ::unlink(queued.file.c_str());
            report.lines.push_back("queued mail for \"" + queued.recipient + "\" delivered: " + queued.subject);
            report.delivered.emplace_back(queued.recipient, queued.subject);
            continue;
        }
        // Mail held in memory alone gets another chance at a file here, for instance once a full
        // disk has room again. If that fails too, file stays empty and the next retry repeats the
        // attempt.
        if (queued.file.empty()) {
            std::string keep_error;
            keep(queued, keep_error);
        }
        report.lines.push_back("queued mail for \"" + queued.recipient + "\" still not delivered: " + error);
        still.push_back(std::move(queued));
    }
    queue_ = std::move(still);
    return report;
}

DeliveryReport recover_unfinished_mail(const fs::path& mail_root) {
    DeliveryReport report;
    std::error_code ec;
    for (fs::directory_iterator box(mail_root, ec), end; !ec && box != end; box.increment(ec)) {
        const std::string folder = box->path().filename().string();
        if (folder.empty() || folder[0] == '.') continue;
        // Each mailbox has its own error code, so one without a readable tmp does not end the walk
        // over the others.
        std::error_code tmp_ec;
        for (fs::directory_iterator it(box->path() / "tmp", tmp_ec), tmp_end; !tmp_ec && it != tmp_end;
             it.increment(tmp_ec)) {
            const fs::path file = it->path();
            const std::string name = file.filename().string();
            struct stat st {};
            // lstat does not follow symbolic links, so a link counts as no regular file and is
            // left alone, as are directories and names with a leading dot.
            if (name.empty() || name[0] == '.' || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            // The mode is the mark of a message written to its end. A file with any other mode, or
            // an empty one, is treated as partial and removed.
            if ((st.st_mode & 0777) == FINISHED_MAIL_MODE && st.st_size > 0) {
                const fs::path target = box->path() / "new" / name;
                std::error_code exists_ec;
                // link makes the second name without ever replacing a file, as rename would. If
                // the name is already in new, the crash may have come between linking and
                // unlinking, and just the tmp name is left to remove. When link fails the file
                // stays in tmp for the next start.
                if (!fs::exists(target, exists_ec) && ::link(file.c_str(), target.c_str()) != 0) {
                    report.lines.push_back(
                        file.string() +
                        ": a whole message left by a crash could not be delivered: " + errno_text(errno));
                    continue;
                }
                ::unlink(file.c_str());
                report.lines.push_back(file.string() + ": a whole message left by a crash, delivered");
            } else {
                ::unlink(file.c_str());
                report.lines.push_back(file.string() + ": a partial message left by a crash, removed");
            }
        }
    }
    return report;
}

}  // namespace wg
