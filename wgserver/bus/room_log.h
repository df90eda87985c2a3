// The room's keys in Redis, and a journal entry as an entry of the room's
// log stream: its field/value pairs as the stream's, under the id
// `<term>-<seq>` that fences a core whose term has passed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/bus/redis_reply.h"
#include "wgserver/journal/entry.h"

namespace wg::bus {

// gv:ROOM:log (entries, written by the active core alone), gv:ROOM:lease
// (who is the active core), gv:ROOM:term (incremented by each core that takes over).
struct RoomKeys {
    std::string log, lease, term, in;
    explicit RoomKeys(std::string_view room);
};

// The kind of a new core's fence, `<term>-0`: no journal entry.
inline constexpr std::string_view TAKEOVER_KIND = "takeover";

struct StreamId {
    uint64_t term = 0, seq = 0;
    std::string text() const { return std::to_string(term) + "-" + std::to_string(seq); }
    friend auto operator<=>(const StreamId&, const StreamId&) = default;
};
std::optional<StreamId> parse_stream_id(std::string_view text);

// XADD KEY ID FIELD VALUE ... for the entry.
std::vector<std::string> xadd_command(const RoomKeys& keys, StreamId id, const journal::Entry& entry);
// The same, made by Redis only while the log's last entry is `after`: a
// refused append cannot leave a hole that the next one lands beyond. An id
// not above the last is refused as XADD refuses it (the fence), any other
// last with "GAP ...".
std::vector<std::string> append_after_command(const RoomKeys& keys, StreamId after, StreamId id,
                                              const journal::Entry& entry);

struct LogEntry {
    StreamId id;
    journal::Entry entry;
};
// The entries of an XRANGE reply, or of an XREAD reply for the log key (nil:
// none), as they came; nothing with `error` when the reply is not of that shape.
const std::vector<Reply>* log_items(const Reply& reply, std::string& error);
// One of those as a log entry: an id TERM-SEQ and a journal entry's fields
// (a number n and a kind k at least); nothing with `error` naming the entry
// and what is wrong with it.
std::optional<LogEntry> log_entry(const Reply& item, std::string& error);
// Why `next` cannot come after `last` (nothing yet: {0, 0}) in the room's
// log, naming both; empty when it can. Each term's entries are numbered on
// from 1 without a gap, after a takeover's fence at 0; a later term starts a
// new count, an earlier one never comes back.
std::string order_error(StreamId last, const LogEntry& next);
// log_items() as log entries: an entry that is no journal entry, or out of
// order, is left out, with a line in `refused` saying why.
std::optional<std::vector<LogEntry>> log_entries(const Reply& reply, std::string& error,
                                                 std::vector<std::string>& refused);

// Whether an XADD's error says the id is not above the stream's last: a core
// that took over has written past this one's term.
bool is_fenced_error(const Reply& reply);

}  // namespace wg::bus
