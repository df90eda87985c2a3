// What an edge and the core tell each other through Redis: an edge's events
// (a connection opened, a line, its terminal mode, a page's message, its
// close, a heartbeat)
// as entries of gv:ROOM:in, and the core's output for one edge's connections
// in one loop pass as one entry of gv:ROOM:out:EDGE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/bus/redis_reply.h"

namespace wg::bus {

// gv:ROOM:out:EDGE: the core's output for that edge.
std::string edge_out_key(std::string_view room, std::string_view edge);
// 1 to 64 letters, digits and ". _ - / :": a part of a key name and of console lines.
bool valid_edge_id(std::string_view edge);

// The streams are trimmed to about this many entries (MAXLEN ~): a reader
// this far behind has lost its place anyway.
inline constexpr std::size_t IN_STREAM_LENGTH = 100000;
inline constexpr std::size_t OUT_STREAM_LENGTH = 10000;
// The longest line or text one event carries.
inline constexpr std::size_t EVENT_TEXT_MAX = 64 * 1024;

struct EdgeEvent {
    enum class Kind : uint8_t { Open, Line, Mode, Closed, Heartbeat, Page };
    Kind kind = Kind::Heartbeat;
    std::string edge;
    // The edge's own count of its events from 1: one out of order (a copy,
    // one written by another hand) is refused.
    uint64_t seq = 0;
    uint64_t connection = 0;  // the edge's number for it; none for a heartbeat
    std::string transport;    // Open: "telnet", or "page" for a page's WebSocket asked for
    std::string peer;         // Open: the peer's address
    std::string text;         // Line: the typed line; Mode: the mode in force; Page: the message's JSON
};

// XADD gv:ROOM:in MAXLEN ~ N * and the event's fields.
std::vector<std::string> xadd_event_command(std::string_view in_key, const EdgeEvent& event);
// An entry's field/value list read back; nothing with `error` saying what is
// wrong (a field missing, unknown or twice, a value of the wrong form).
std::optional<EdgeEvent> decode_edge_event(const Reply& fields, std::string& error);

// One loop pass's output for one edge's connections, in the core's order.
// A broadcast is one text and one item naming every member it goes to.
struct EdgeBatch {
    // As the connection's messages, and the last words of a refused one.
    enum class Kind : uint8_t {
        Start,
        Text,
        Echo,
        Mode,
        Label,
        CloseAfterOutput,
        Abort,
        Resume,
        Attended,
        LastWords,
        Page,  // a message to a page's socket: `page` its kind, `number` its number
    };
    struct Item {
        Kind kind = Kind::Text;
        uint32_t text = 0;  // into texts: Text's and LastWords' text, Label's label, a close's reason
        bool on = false;    // Echo
        uint8_t mode = 0;   // Mode: the terminal mode's value
        std::vector<uint64_t> connections;
        bool has_text = false;  // Page: whether `text` names one
        uint8_t page = 0;       // Page: below PAGE_KINDS
        uint32_t number = 0;    // Page
    };
    // The core run that wrote it (drawn at random by each), and its count of
    // the edge's batches from 1: a copy of one applied is skipped.
    uint64_t run = 0;
    uint64_t seq = 0;
    // The room's log entries up to this one sent the edge what they sent it
    // in this batch or before: a core that takes the room over sends what later ones did.
    uint64_t upto = 0;
    std::vector<std::string> texts;
    std::vector<Item> items;
};

// Whether an item of this kind carries a text.
bool carries_text(EdgeBatch::Kind kind);
inline constexpr uint8_t TERMINAL_MODES = 3;  // the values a Mode item may carry
inline constexpr uint8_t PAGE_KINDS = 16;     // the kinds a Page item may carry

// XADD gv:ROOM:out:EDGE MAXLEN ~ N * and the batch's fields.
std::vector<std::string> xadd_batch_command(std::string_view out_key, const EdgeBatch& batch);
// As decode_edge_event, for a batch's fields.
std::optional<EdgeBatch> decode_edge_batch(const Reply& fields, std::string& error);
// The seq of an entry's fields when `edge` wrote it (gv:ROOM:in), or when the
// core run `run` did (gv:ROOM:out:EDGE); else nothing.
std::optional<uint64_t> event_seq_of(const Reply& fields, std::string_view edge);
std::optional<uint64_t> batch_seq_of(const Reply& fields, uint64_t run);
// "3,5-9,12": the numbers in increasing order, runs as ranges.
std::string number_list_text(std::vector<uint64_t> numbers);
// At most `limit` numbers; nothing when the text is no such list or names more.
std::optional<std::vector<uint64_t>> parse_number_list(std::string_view text, std::size_t limit);

// A stream read's entries (XREAD of one key): each id and its fields. Nothing
// with `error` when the reply is not of that shape; nil is no entries.
struct StreamEntry {
    std::string id;
    Reply fields;
};
std::optional<std::vector<StreamEntry>> stream_entries(const Reply& reply, std::string& error);
// Whether stream id `a` comes before `b` ("MS-SEQ" each).
bool stream_id_before(std::string_view a, std::string_view b);

}  // namespace wg::bus
