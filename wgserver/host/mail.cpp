// mail_send: the mail library's entry. The mail is shown to the front end,
// then delivered under mail/ of the working directory; a failed delivery is a
// console warning and nothing more (the sale it reports stands).
#include "wgserver/host/host_core.h"

#include "wgserver/mail/mail_store.h"
#include "wgserver/text/fixed_field.h"

namespace wg {

namespace {

constexpr const char* MAIL_DIRECTORY = "mail";

}  // namespace

int16_t Host::mail_send(const MailHeader* header, const char* body) {
    if (header == nullptr) {
        warn("mail_send: no header given; nothing was sent");
        return 0;
    }
    const std::string_view text = body != nullptr ? body : "";
    frontend_.mail(field_text(header->winner_address), field_text(header->contact_address), field_text(header->subject),
                   text);
    if (!config_.deliver) {
        const std::string domain = config_.mail_domain.empty() ? local_mail_domain() : config_.mail_domain;
        const std::string error = deliver_mail(MAIL_DIRECTORY, *header, text, clock_.wall_time(), domain);
        if (!error.empty()) {
            warn("mail to " + std::string(field_text(header->winner_address)) + " was not delivered: " + error);
            return 0;
        }
        return 1;
    }
    std::string error;
    switch (config_.deliver(award_mail(*header, text), text, clock_.wall_time(), error)) {
    case Delivery::Delivered:
        return 1;
    case Delivery::Queued:
        warn("mail to " + std::string(field_text(header->winner_address)) + " is queued: " + error);
        return 1;
    case Delivery::Failed:
        break;
    }
    warn("mail to " + std::string(field_text(header->winner_address)) + " was not delivered: " + error);
    return 0;
}

}  // namespace wg
