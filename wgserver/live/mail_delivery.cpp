// The live server's mail delivery: into the recipient's mailbox or the queue, retried, and "You have new mail" told.
#include "wgserver/live/mail_delivery.h"

#include "wgserver/live/user_session.h"
#include "wgserver/mail/message_format.h"
#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

namespace fs = std::filesystem;

namespace {

// Mail that could not be delivered waits in the data directory, and is
// tried again every retry_seconds.
constexpr const char* MAIL_QUEUE_DIRECTORY = "mail-queue";

}  // namespace

MailDelivery::MailDelivery(boost::asio::io_context& io, const fs::path& dir, const std::string& domain,
                           unsigned retry_seconds, const AccountStore& accounts,
                           const std::vector<UserSession*>& telnet, const GuestChannels& guests,
                           AfterHostCall after_host_call)
    : mail_root_(dir / "mail"),
      queue_dir_(dir / MAIL_QUEUE_DIRECTORY),
      domain_(domain.empty() ? local_mail_domain() : domain),
      retry_seconds_(retry_seconds),
      telnet_(telnet),
      guests_(guests),
      after_host_call_(std::move(after_host_call)),
      queue_(queue_dir_, mail_root_, domain_),
      mailbox_(
          mail_root_, domain_,
          [&accounts](std::string_view user_id) -> std::optional<std::string> {
              // The account watch keeps the store up to date with the file.
              const Account* account = accounts.find(user_id);
              return account ? std::optional<std::string>(account->user_id) : std::nullopt;
          },
          [this](const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error) {
              return deliver(mail, body, when, error);
          }),
      retry_timer_(io) {}

void MailDelivery::start() {
    WG_ON_THREAD(host_thread_);
    DeliveryReport recovered = recover_unfinished_mail(mail_root_);
    for (const std::string& line : recovered.lines) console_line("mail: " + line);
    queue_.load(recovered);
    retry();
}

void MailDelivery::stop() {
    WG_ON_THREAD(host_thread_);
    stopped_ = true;
    retry_timer_.cancel();
}

Delivery MailDelivery::deliver(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error,
                               const std::string& unique) {
    WG_ON_THREAD(host_thread_);
    const Delivery result = queue_.deliver(mail, body, when, error, unique);
    switch (result) {
    case Delivery::Delivered:
        tell_new_mail(mail.to, mail.subject);
        break;
    case Delivery::Queued:
        console_line("mail for \"" + mail.to + "\" queued, to be tried again every " + std::to_string(retry_seconds_) +
                     " s: " + error);
        break;
    case Delivery::Failed:
        console_line("mail for \"" + mail.to + "\" not delivered: " + error);
        break;
    }
    return result;
}

void MailDelivery::tell_new_mail(const std::string& recipient, const std::string& subject) {
    WG_ON_THREAD(host_thread_);
    // Told once the call is over, after what the call sends to the room.
    after_host_call_([this, recipient, subject] {
        const std::string notice = "*** You have new mail: " + subject + ". The menu's Mail shows it.";
        // The page has no menu: its Mail button, at the top, shows the mail.
        const std::string page_notice = "*** You have new mail: " + subject + ". The Mail button at the top shows it.";
        for (std::size_t i = 0; i < telnet_.size(); ++i) {
            const auto channel = static_cast<int16_t>(i);
            if (UserSession* session = telnet_[i]) {
                if (equal_ignoring_case(session->user_id(), recipient)) session->send(notice + "\r\n");
            } else if (GuestSessions* guest = guests_.at(channel);
                       guest && equal_ignoring_case(guest->guest_user_id(channel), recipient)) {
                guest->guest_text(channel, page_notice + "\r", false);
            }
        }
        // The page's mailbox and unread count follow.
        if (GuestSessions* guests = guests_.sessions()) guests->guest_mail(recipient, subject);
    });
}

void MailDelivery::retry() {
    WG_ON_THREAD(host_thread_);
    if (queue_.size() > 0) {
        DeliveryReport report = queue_.retry();
        for (const std::string& line : report.lines) console_line("mail: " + line);
        for (const auto& [recipient, subject] : report.delivered) tell_new_mail(recipient, subject);
    }
    retry_timer_.expires_after(std::chrono::seconds(retry_seconds_));
    retry_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec && !stopped_) retry();
    });
}

}  // namespace wg::live
