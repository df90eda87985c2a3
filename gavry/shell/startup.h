// Start-up, shutdown and the per-channel flag words.
#pragma once

#include <cstdint>

#include "gavry/host/host.h"

extern ModuleRecord module_record;     // the one registration record
extern int16_t own_module;             // our number in the host's module table
extern HostMessageFile* message_file;  // gavryMSG.MCV, open from start-up to shutdown
extern int16_t* channel_flags;         // ChannelFlags: one word per channel, always zero
extern int16_t* current_flags;         // the word of the channel last reset or parsed

extern "C" __attribute__((visibility("default"))) void _INIT__GAVRY();

void shutdown_routine();
void channel_reset_hook();
void reset_channel();
void clear_channel_flags(int16_t channel);
