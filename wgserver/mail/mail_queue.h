// Mail that could not be delivered waits here and is tried again; mail a
// crash left half-way in a Maildir's tmp/ is sorted out at start-up.
#pragma once

#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wgserver/mail/mailbox.h"

namespace wg {

// What a delivery pass did: mail now in a recipient's new/ (recipient,
// subject) and a console line for everything else worth saying.
struct DeliveryReport {
    std::vector<std::pair<std::string, std::string>> delivered;
    std::vector<std::string> lines;
};

class MailQueue {
public:
    // Queued mail is kept as files in `queue_dir` (made when first needed),
    // so that it outlives a restart; when even that cannot be written it is
    // held in memory.
    MailQueue(std::filesystem::path queue_dir, std::filesystem::path mail_root, std::string domain);

    // Into the recipient's new/ at once, or into the queue (`error` says why).
    // `unique` names the message (empty: a name of the moment's making).
    Delivery deliver(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error,
                     const std::string& unique = {});

    // The mail an earlier run left queued.
    void load(DeliveryReport& report);

    // Every queued mail tried again, oldest first.
    DeliveryReport retry();

    std::size_t size() const { return queue_.size(); }

private:
    struct Queued {
        std::string recipient, subject, unique, message;
        std::filesystem::path file;  // empty: held in memory only
    };

    bool keep(Queued& queued, std::string& error);

    std::filesystem::path queue_dir_, mail_root_;
    std::string domain_;
    std::deque<Queued> queue_;
};

// At start-up, in every Maildir under `mail_root`: a whole message left in
// tmp/ by a crash goes on into new/, a partial one is removed.
DeliveryReport recover_unfinished_mail(const std::filesystem::path& mail_root);

}  // namespace wg
