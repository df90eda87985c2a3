// The room's keys in Redis, and a journal entry as an entry of the room's log stream.
#include "wgserver/bus/room_log.h"

#include <charconv>

#include "wgserver/journal/events.h"

namespace wg::bus {

// Names a room's keys, writes journal entries to its log stream and reads them back checked. Both
// command builders put an entry's fields in order behind an explicit TERM-SEQ id. On the way back,
// log_items() finds the entries in a reply, log_entry() turns one into a LogEntry, and
// log_entries() collects them, setting aside those it refuses. order_error() then judges whether
// an entry may follow the last one, and is_fenced_error() recognises an append refused because the
// log already reached that id.
RoomKeys::RoomKeys(std::string_view room) {
    const std::string stem = "gv:" + std::string(room) + ":";
    log = stem + "log";
    lease = stem + "lease";
    term = stem + "term";
    in = stem + "in";
}

// Takes exactly two numbers around the first dash: "5-3" gives term 5, seq 3. "5-", "-3", "5-3x"
// and "5-3-1" give nothing, and so does a number too large for its field.
std::optional<StreamId> parse_stream_id(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
    StreamId id;
    const char* end = text.data() + dash;
    auto [p1, e1] = std::from_chars(text.data(), end, id.term);
    // from_chars stops quietly at the first character that is no digit, so the end must be
    // compared as well as the error code.
    if (e1 != std::errc() || p1 != end) return std::nullopt;
    end = text.data() + text.size();
    auto [p2, e2] = std::from_chars(text.data() + dash + 1, end, id.seq);
    if (e2 != std::errc() || p2 != end) return std::nullopt;
    return id;
}

// Redis itself refuses an id not above the stream's top one, but a plain XADD does not notice a
// gap; append_after_command() does.
std::vector<std::string> xadd_command(const RoomKeys& keys, StreamId id, const journal::Entry& entry) {
    std::vector<std::string> args{"XADD", keys.log, id.text()};
    args.reserve(3 + 2 * entry.fields.size());
    for (const journal::Field& field : entry.fields) {
        args.push_back(field.name);
        args.push_back(field.value);
    }
    return args;
}

namespace {

// KEYS[1] the log; ARGV[1] the entry it must follow, ARGV[2] its id, then its fields.
constexpr const char* APPEND_AFTER_SCRIPT = R"lua(
local top = redis.call('XREVRANGE', KEYS[1], '+', '-', 'COUNT', 1)[1]
local last = top and top[1] or '0-0'
if last ~= ARGV[1] then
  local t1, s1 = string.match(last, '^(%d+)-(%d+)$')
  local t2, s2 = string.match(ARGV[2], '^(%d+)-(%d+)$')
  t1, s1, t2, s2 = tonumber(t1), tonumber(s1), tonumber(t2), tonumber(s2)
  if t1 > t2 or (t1 == t2 and s1 >= s2) then
    return redis.error_reply('ERR The ID specified in XADD is equal or smaller than the target stream top item')
  end
  return redis.error_reply('GAP the log ends at ' .. last .. ', not ' .. ARGV[1] .. ': ' .. ARGV[2] .. ' would leave a hole')
end
if not redis.acl_check_cmd('XADD', KEYS[1], unpack(ARGV, 2)) then
  return redis.error_reply("NOPERM this user has no permissions to run the 'xadd' command")
end
return redis.call('XADD', KEYS[1], unpack(ARGV, 2))
)lua";

}  // namespace

// Appends only if the log still ends at `after`. Redis runs a script as one step, so no other
// write comes between the check and the XADD. With `after` 4-7 and `id` 4-8: a log ending at 4-7
// takes the entry, one ending at 4-8 answers with the "equal or smaller" error, and one ending at
// 4-5 answers GAP. An empty log counts as ending at 0-0.
std::vector<std::string> append_after_command(const RoomKeys& keys, StreamId after, StreamId id,
                                              const journal::Entry& entry) {
    // "1" is the number of keys: keys.log becomes KEYS[1], `after` ARGV[1] and `id` ARGV[2]. The
    // script passes everything from ARGV[2] on to XADD, so the id must come right before the
    // fields.
    std::vector<std::string> args{"EVAL", APPEND_AFTER_SCRIPT, "1", keys.log, after.text(), id.text()};
    args.reserve(6 + 2 * entry.fields.size());
    for (const journal::Field& field : entry.fields) {
        args.push_back(field.name);
        args.push_back(field.value);
    }
    return args;
}

std::optional<LogEntry> log_entry(const Reply& item, std::string& error) {
    if (item.type != Reply::Type::Array || item.elements.size() != 2 || item.elements[0].type != Reply::Type::String ||
        item.elements[1].type != Reply::Type::Array) {
        error = "a stream entry that is not an id and its fields (" + item.describe() + ")";
        return std::nullopt;
    }
    const std::string& id_text = item.elements[0].str;
    const std::optional<StreamId> id = parse_stream_id(id_text);
    if (!id) {
        error = "entry id \"" + id_text + "\" is not TERM-SEQ";
        return std::nullopt;
    }
    const std::vector<Reply>& fields = item.elements[1].elements;
    // An even count is what lets the loop below read fields[i + 1].
    if (fields.size() % 2 != 0) {
        error = "entry " + id_text + ": an odd number of field names and values";
        return std::nullopt;
    }
    LogEntry entry{*id, {}};
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        // An empty value is accepted, an empty name is not. The message counts pairs from 1, so i
        // = 4 is field 3.
        if (fields[i].type != Reply::Type::String || fields[i + 1].type != Reply::Type::String ||
            fields[i].str.empty()) {
            error = "entry " + id_text + ": field " + std::to_string(i / 2 + 1) + " is not a name and a value";
            return std::nullopt;
        }
        entry.entry.add(fields[i].str, fields[i + 1].str);
    }
    // Well-formed stream fields are not enough: a journal entry needs a readable number and a
    // kind, which order_error() relies on to know a fence.
    if (!entry.entry.number(journal::field::NUMBER)) {
        error = "entry " + id_text + ": no journal entry (its number n is missing or no number)";
        return std::nullopt;
    }
    if (entry.entry.text(journal::field::KIND).empty()) {
        error = "entry " + id_text + ": no journal entry (its kind k is missing)";
        return std::nullopt;
    }
    return entry;
}

// An empty result means `next` may follow `last`; a `last` of term 0 means nothing came before.
// After 4-7, the entries 4-8, 5-1 and a takeover at 5-0 pass, while 4-7 is a repeat, 4-9 a gap,
// 5-2 a late start and 3-9 a step back.
std::string order_error(StreamId last, const LogEntry& next) {
    const std::string at = "entry " + next.id.text();
    const bool fence = next.entry.text(journal::field::KIND) == TAKEOVER_KIND;
    // Term 0 stands for "no entry yet" in `last`, so no real entry may carry it.
    if (next.id.term == 0) return at + ": term 0 is no core's";
    if (next.id.seq == 0 && !fence)
        return at + ": a term's entry 0 is a takeover's fence, this is \"" + next.entry.text(journal::field::KIND) +
               "\"";
    // From here on seq 0 and a fence imply each other, so the checks below look at numbers alone.
    if (next.id.seq != 0 && fence) return at + ": a takeover's fence out of its place (a term's entry 0)";
    if (last.term == 0) {
        if (next.id.seq > 1) return at + ": the log's first entry is TERM-0 or TERM-1";
        return {};
    }
    const std::string after = " after " + last.text();
    if (next.id.term < last.term) return at + ": its term goes back" + after;
    if (next.id.term > last.term) {
        if (next.id.seq > 1) return at + ": a new term's first entry is TERM-0 or TERM-1, found it" + after;
        return {};
    }
    if (next.id.seq <= last.seq) return at + ": " + (next.id.seq == last.seq ? "a repeat" : "out of order") + after;
    // The check above leaves next.id.seq greater than last.seq, so adding 1 cannot overflow.
    if (next.id.seq > last.seq + 1)
        return at + ": a gap" + after + " (" + StreamId{last.term, last.seq + 1}.text() + " is missing)";
    return {};
}

// The result points into `reply`, or at a shared empty list for nil, so `reply` must outlive it.
// Null means failure, with `error` set.
const std::vector<Reply>* log_items(const Reply& reply, std::string& error) {
    static const std::vector<Reply> none;
    if (reply.is_nil()) return &none;
    if (reply.is_error()) {
        error = reply.str;
        return nullptr;
    }
    if (reply.type != Reply::Type::Array) {
        error = "expected the stream's entries, found " + reply.describe();
        return nullptr;
    }
    // An XRANGE reply lists entries directly, and its first pair begins with an id such as 5-3. An
    // XREAD pair begins with the stream's key, and a key starting "gv:" never parses as an id;
    // that tells the two apart.
    const std::vector<Reply>* items = &reply.elements;
    // XREAD: one [key, entries] pair a stream read.
    if (!items->empty() && items->front().type == Reply::Type::Array && items->front().elements.size() == 2 &&
        items->front().elements[0].type == Reply::Type::String && !parse_stream_id(items->front().elements[0].str)) {
        if (items->size() != 1 || items->front().elements[1].type != Reply::Type::Array) {
            error = "an XREAD reply of more than the log's stream";
            return nullptr;
        }
        items = &items->front().elements[1].elements;
    }
    return items;
}

// Gives nothing only when the reply as a whole cannot be read. A bad entry adds its reason to
// `refused`, which is not cleared first, and the rest are still returned.
std::optional<std::vector<LogEntry>> log_entries(const Reply& reply, std::string& error,
                                                 std::vector<std::string>& refused) {
    const std::vector<Reply>* items = log_items(reply, error);
    if (!items) return std::nullopt;
    std::vector<LogEntry> out;
    for (const Reply& item : *items) {
        std::string why;
        std::optional<LogEntry> entry = log_entry(item, why);
        // Compared with the last accepted entry, so a refused one does not affect those after it.
        // Repeats are refused too, but gaps pass: finding them is order_error()'s part.
        if (entry && !out.empty() && !(out.back().id < entry->id)) {
            why = "entry " + entry->id.text() + " comes after " + out.back().id.text() + ", out of order";
            entry.reset();
        }
        if (entry)
            out.push_back(std::move(*entry));
        else
            refused.push_back(why);
    }
    return out;
}

bool is_fenced_error(const Reply& reply) {
    // Matches the wording of Redis's own XADD error, which the append script repeats; change the
    // two together. A GAP answer does not match.
    return reply.is_error() && reply.str.find("equal or smaller than the target stream top item") != std::string::npos;
}

}  // namespace wg::bus
