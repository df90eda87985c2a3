// The log-on advertisement.
#include "gavry/shell/advert.h"

#include <cstdlib>

#include "gavry/chat/delivery.h"
#include "gavry/shell/messages.h"
#include "gavry/shell/options.h"
#include "gavry/shell/startup.h"

uint8_t advert_counter;

namespace {

// Client chat users and the host's own sessions are neither counted nor shown.
constexpr uint32_t NO_ADVERT_FLAGS = HOST_FLAG_CLIENT | HOST_FLAG_HIDDEN;
constexpr int ADVERT_CHOICES = 2;

}  // namespace

int16_t logon_routine() {
    reset_channel();
    if ((host_current_session()->flags & NO_ADVERT_FLAGS) != 0) return 0;
    if (!options.adverts) return 0;

    advert_counter = static_cast<uint8_t>(advert_counter + 1);  // 255 + 1 gives 0
    if (advert_counter % options.advert_frequency != 0) return 0;
    advert_counter = 0;

    host_select_messages(message_file);
    host_format_message(static_cast<int16_t>(ADVERT1 + std::rand() % ADVERT_CHOICES));
    deliver_to_channel(host_current_channel());
    return 0;
}
