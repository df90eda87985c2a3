// The live server's mail delivery: into the recipient's mailbox or the queue, retried, and "You have new mail" told.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/accounts/accounts.h"
#include "wgserver/live/guest_channels.h"
#include "wgserver/mail/mail_queue.h"
#include "wgserver/mail/mailbox.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class UserSession;

// Everything here runs on the host thread, the thread of `io`.
class MailDelivery {
public:
    // Runs an action once the current host call, if any, has returned.
    using AfterHostCall = std::function<void(std::function<void()>)>;

    // `dir` is the data directory; `domain` empty means this machine's name.
    // `telnet` (the telnet sessions by host channel) and `guests` are who
    // may be told of new mail.
    MailDelivery(boost::asio::io_context& io, const std::filesystem::path& dir, const std::string& domain,
                 unsigned retry_seconds, const AccountStore& accounts, const std::vector<UserSession*>& telnet,
                 const GuestChannels& guests, AfterHostCall after_host_call);

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& mail_root() const { return mail_root_; }
    const std::filesystem::path& queue_dir() const { return queue_dir_; }
    const Mailbox& mailbox() const { return mailbox_; }

    // Delivers the mail a crash left half written, loads the queue and
    // starts trying it again; before anyone can be told of it.
    void start();
    // No more tries of the queue.
    void stop();
    // Every mail goes through here: into the recipient's new/ or the queue.
    Delivery deliver(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error,
                     const std::string& unique = {});

private:
    // "You have new mail" for the recipient, if on, once the mail is in new/.
    void tell_new_mail(const std::string& recipient, const std::string& subject);
    void retry();

    const std::filesystem::path mail_root_;
    const std::filesystem::path queue_dir_;
    const std::string domain_;
    const unsigned retry_seconds_;
    const std::vector<UserSession*>& telnet_;
    const GuestChannels& guests_;
    AfterHostCall after_host_call_;
    MailQueue queue_;
    Mailbox mailbox_;
    boost::asio::steady_timer retry_timer_;
    bool stopped_ = false;
    [[no_unique_address]] SequenceChecker host_thread_;
};

}  // namespace wg::live
