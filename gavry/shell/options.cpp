// The module's configuration, read once at start-up from the message file.
#include "gavry/shell/options.h"

ModuleOptions options;

void read_options() {
    // A fixed order, each option read once; LOGFILE
    // and PFXCHAR only when the option before them asks for them.
    options.log_sale = host_option_yesno(LOGSALE);
    options.log_file = options.log_sale ? host_option_string(LOGFILE) : nullptr;
    options.item_file = host_option_string(ITEMFILE);
    options.adverts = host_option_yesno(ADVERTS);
    options.advert_frequency = host_option_number(ADVFREQ, 1, NUMBER_OPTION_MAX);
    options.idle_clock = host_option_number(IDLECLK, 1, NUMBER_OPTION_MAX);
    options.call_seconds = host_option_number(CALLSEC, 1, CALLSEC_MAX);
    options.cool_down = host_option_number(COOLDWN, 1, NUMBER_OPTION_MAX);
    options.need_prefix = host_option_yesno(NEEDPFX);
    options.prefix_char = options.need_prefix ? host_option_char(PFXCHAR) : ' ';
    options.absentee = host_option_yesno(ABSENTEE);
}

HostChar prefix_arg() { return HostChar{static_cast<unsigned char>(options.prefix_char)}; }
