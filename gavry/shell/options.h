// The module's configuration: option numbers of the message file and the
// values read at start-up.
#pragma once

#include <cstdint>

#include "gavry/host/host.h"

// The message file, in the data directory; the host's checks and front ends
// read it by this name too.
inline constexpr const char* MESSAGE_FILE_NAME = "gavryMSG.MCV";

// Option numbers, in the message file's series shared with the messages.
enum OptionNumber : int16_t {
    ITEMFILE = 4,
    NEEDPFX = 6,
    PFXCHAR = 7,
    IDLECLK = 11,
    COOLDWN = 12,
    CALLSEC = 13,
    ADVERTS = 14,
    ADVFREQ = 15,
    LOGSALE = 16,
    LOGFILE = 17,
    ABSENTEE = 18,  // the host answers it from its settings when the file has none
};

// Bounds of the number options, as start-up passes them to the host.
inline constexpr int16_t NUMBER_OPTION_MAX = HOST_NUMBER_MAX;
inline constexpr int16_t CALLSEC_MAX = 300;

// Values held from start-up; zero at load.
struct ModuleOptions {
    int16_t log_sale;          // LOGSALE (yes/no as a flag)
    const char* log_file;      // LOGFILE, null unless log_sale
    const char* item_file;     // ITEMFILE
    int16_t adverts;           // ADVERTS
    int16_t advert_frequency;  // ADVFREQ, 1..32767
    int16_t idle_clock;        // IDLECLK, 1..32767
    int16_t call_seconds;      // CALLSEC, 1..300
    int16_t cool_down;         // COOLDWN, 1..32767
    int16_t need_prefix;       // NEEDPFX
    char prefix_char;          // PFXCHAR, or a blank when need_prefix is 0
    int16_t absentee;          // ABSENTEE: absentee maxima taken (yes/no as a flag)
};

extern ModuleOptions options;

// Reads every option once, each after the options it depends on.
void read_options();

// The prefix character as the typed argument that messages take.
HostChar prefix_arg();
