// The live server's mail delivery: into the recipient's mailbox or the queue, retried, and "You have new mail" told.
#include "wgserver/live/live_server.h"

#include "wgserver/net/console.h"
#include "wgserver/text/ascii.h"

namespace wg::live {

Delivery LiveServer::deliver_mail(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error,
                                  const std::string& unique) {
    WG_ON_THREAD(host_thread_);
    const Delivery result = mail_queue_.deliver(mail, body, when, error, unique);
    switch (result) {
    case Delivery::Delivered:
        tell_new_mail(mail.to, mail.subject);
        break;
    case Delivery::Queued:
        console_line("mail for \"" + mail.to + "\" queued, to be tried again every " +
                     std::to_string(settings_.mail_retry_seconds) + " s: " + error);
        break;
    case Delivery::Failed:
        console_line("mail for \"" + mail.to + "\" not delivered: " + error);
        break;
    }
    return result;
}

void LiveServer::tell_new_mail(const std::string& recipient, const std::string& subject) {
    WG_ON_THREAD(host_thread_);
    // Told once the call is over, after what the call sends to the room.
    after_host_call([this, recipient, subject] {
        const std::string notice = "*** You have new mail: " + subject + ". The menu's Mail shows it.";
        // The page has no menu: its Mail button, at the top, shows the mail.
        const std::string page_notice = "*** You have new mail: " + subject + ". The Mail button at the top shows it.";
        for (std::size_t i = 0; i < by_channel_.size(); ++i) {
            const auto channel = static_cast<int16_t>(i);
            if (UserSession* session = by_channel_[i]) {
                if (equal_ignoring_case(session->user_id(), recipient)) session->send(notice + "\r\n");
            } else if (is_guest(channel) && equal_ignoring_case(guests_->guest_user_id(channel), recipient)) {
                guests_->guest_text(channel, page_notice + "\r", false);
            }
        }
        // The page's mailbox and unread count follow.
        if (guests_) guests_->guest_mail(recipient, subject);
    });
}

void LiveServer::retry_mail() {
    WG_ON_THREAD(host_thread_);
    if (mail_queue_.size() > 0) {
        DeliveryReport report = mail_queue_.retry();
        for (const std::string& line : report.lines) console_line("mail: " + line);
        for (const auto& [recipient, subject] : report.delivered) tell_new_mail(recipient, subject);
    }
    mail_retry_timer_.expires_after(std::chrono::seconds(settings_.mail_retry_seconds));
    mail_retry_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec && !stopping_) retry_mail();
    });
}

}  // namespace wg::live
