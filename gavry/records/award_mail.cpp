// The award mail sent for every sale.
#include "gavry/records/award_mail.h"

#include <cstdio>
#include <cstring>

#include "gavry/engine/catalogue.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/startup.h"
#include "gavry/shell/text.h"

// Builds and sends one mail by pointing the host's output at the static buffers here, formatting
// the body there and filling mail_header. The pointers are put back at the end. Each call reuses
// the same buffers and header, overwriting the previous mail.
MailHeader mail_header;
char mail_work_area[5000];
char mail_body_buffer[5000];

namespace {

constexpr const char* AWARD_SUBJECT = "Auction Award";

}  // namespace

void mail_award(int16_t message, const char* winner, const char* contact) {
    // The host's output goes to the mail's own buffers for the length of the
    // call; the pending room text and its position come through untouched.
    HostOutputPointers* output = host_output_pointers();
    const HostOutputPointers saved = *output;
    output->work_area = mail_work_area;
    output->start = mail_body_buffer;
    output->position = mail_body_buffer;
    output->end = mail_body_buffer + sizeof mail_body_buffer;

    host_select_messages(message_file);
    host_clear_output();
    // Any other message number formats no text here, yet the mail is still sent.
    if (message == AWARDTXT) {
        const AuctionItem& item = catalogue.item_array[auction_state.item_index];
        // The longest 16-bit value, -32768, takes 6 characters and a NUL: 7 of the 8 bytes.
        char number_text[8];
        std::snprintf(number_text, sizeof number_text, "%d", item.number);
        host_format_message(AWARDTXT, item.number, item.description, item.sold_price, number_text);
    }

    std::memset(&mail_header, 0, sizeof mail_header);
    std::memset(mail_header.word16, 0, sizeof mail_header.word16);
    copy_field(mail_header.winner_address, text_or_empty(winner));
    copy_field(mail_header.contact_address, text_or_empty(contact));
    mail_header.extra[0] = '\0';
    copy_field(mail_header.subject, AWARD_SUBJECT);

    mail_send(&mail_header, output->start, 0, 0);
    host_clear_output();
    host_post_mail();

    // Restored only after the clear above: any earlier, that clear would act on the pending room
    // text.
    output->position = saved.position;
    output->start = saved.start;
    output->work_area = saved.work_area;
    output->end = saved.end;
}
