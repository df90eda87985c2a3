// The host's events as journal entries, and applying an entry to a host: the
// one place that turns an entry into the call it records, for the live
// server (which journals each event by applying its entry), recovery, replay
// and a core that follows another's journal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "wgserver/host/host_core.h"
#include "wgserver/journal/entry.h"
#include "wgserver/journal/journal_clock.h"

namespace wg::journal {

// Field names. Every entry: N (its number from 1), K (its kind); every
// call: T (the clock's tick), W (wall time), Z (the offset from UTC in
// seconds), P (timers pending after it), O (its outputs, when any).
namespace field {
inline constexpr std::string_view NUMBER = "n", KIND = "k", TICK = "t", WALL = "w", ZONE = "z", PENDING = "p",
                                  OUTPUTS = "o", CHANNEL = "c", USER = "u", FLAGS = "fl", ACCESS = "ac", BUSY = "bz",
                                  MODULE = "m", SUBSTATE = "s", LINE = "l", APP = "ap", MESSAGE_KIND = "ck",
                                  TEXT = "tx", SEED = "seed", MODULE_FILE = "module", FILES = "files",
                                  FORMAT = "format", TICKS = "tps", SALES_LOG = "sales", SALES_SIZE = "sales_size",
                                  ENTRY = "e", CHANNELS = "channels", GIVEN = "given", EDGE = "edge", CONNECTION = "cn",
                                  TRANSPORT = "tr", PEER = "peer", SOURCE = "i";
}

// Kinds. `open` is a journal's first entry (no call): the format, the seed,
// the module's file name, the clock's ticks a second, the files the module
// reads with their digests, the sales log and its size then. `mailed` (no
// call) says the mail of entry E is delivered; `resumed` (no call) that a
// start carried the auction on from here. `attach` (no call) says that the
// session at channel C is carried by connection CN of edge EDGE (its
// transport and address), `detach` (no call) that it no longer is: a core
// that takes the room over keeps those sessions. A call made for an edge's
// event names it (I: its id in the edges' stream).
namespace kind {
inline constexpr std::string_view OPEN = "open", START = "start", LOGON = "logon", LOGOFF = "logoff", PLACE = "place",
                                  TYPE = "type", CLIENT = "client", TIMERS = "timers", RIGHTS = "rights", STOP = "stop",
                                  MAILED = "mailed", RESUMED = "resumed", ATTACH = "attach", DETACH = "detach";
}

// Whether the entry stands for a call into the host (else it is a note).
bool is_call(const Entry& entry);

// The entry an event makes, without its number, clock or outputs.
Entry start_entry();
Entry logon_entry(int16_t channel, std::string_view user_id, const SessionOptions& options);
Entry logoff_entry(int16_t channel);
Entry place_entry(int16_t channel, int16_t module, int16_t substate);
Entry type_entry(int16_t channel, std::string_view line);
Entry client_entry(int16_t channel, std::size_t app_index, std::string_view kind, std::string_view text);
Entry timers_entry();
Entry rights_entry(int16_t channel, uint32_t flags, bool access);
Entry stop_entry();
Entry attach_entry(int16_t channel, std::string_view edge, uint64_t connection, std::string_view transport,
                   std::string_view peer);
Entry detach_entry(int16_t channel);

// Whether `entry` is one apply() can make: a note, or a call of a kind this
// host knows with its moment and, where it has one, its channel; false with
// `error` saying which field is wrong.
bool check_entry(const Entry& entry, std::string& error);

// Makes the call `entry` records, on `host` with `clock` pinned at its
// moment; the module is loaded from `module_dir` / its file name. False with
// `error` for an entry that names no call this host knows, or lacks a field.
// A stop is made only when `last` (a stop followed by more entries is the end
// of one process that a later start carried on from).
bool apply(Host& host, JournalClock& clock, const Entry& entry, const std::filesystem::path& module_path, bool last,
           std::string& error);

}  // namespace wg::journal
