// The room's keys in Redis, and a journal entry as an entry of the room's log stream.
#include "wgserver/bus/room_log.h"

#include <charconv>

#include "wgserver/journal/events.h"

namespace wg::bus {

RoomKeys::RoomKeys(std::string_view room) {
    const std::string stem = "gv:" + std::string(room) + ":";
    log = stem + "log";
    lease = stem + "lease";
    term = stem + "term";
    in = stem + "in";
}

std::optional<StreamId> parse_stream_id(std::string_view text) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == text.size()) return std::nullopt;
    StreamId id;
    const char* end = text.data() + dash;
    auto [p1, e1] = std::from_chars(text.data(), end, id.term);
    if (e1 != std::errc() || p1 != end) return std::nullopt;
    end = text.data() + text.size();
    auto [p2, e2] = std::from_chars(text.data() + dash + 1, end, id.seq);
    if (e2 != std::errc() || p2 != end) return std::nullopt;
    return id;
}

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

bool one_entry(const Reply& item, std::vector<LogEntry>& out, std::string& error) {
    if (item.type != Reply::Type::Array || item.elements.size() != 2 || item.elements[0].type != Reply::Type::String ||
        item.elements[1].type != Reply::Type::Array) {
        error = "a stream entry that is not an id and its fields (" + item.describe() + ")";
        return false;
    }
    const std::string& id_text = item.elements[0].str;
    const std::optional<StreamId> id = parse_stream_id(id_text);
    if (!id) {
        error = "entry id \"" + id_text + "\" is not TERM-SEQ";
        return false;
    }
    const std::vector<Reply>& fields = item.elements[1].elements;
    if (fields.size() % 2 != 0) {
        error = "entry " + id_text + ": an odd number of field names and values";
        return false;
    }
    LogEntry entry{*id, {}};
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        if (fields[i].type != Reply::Type::String || fields[i + 1].type != Reply::Type::String ||
            fields[i].str.empty()) {
            error = "entry " + id_text + ": field " + std::to_string(i / 2 + 1) + " is not a name and a value";
            return false;
        }
        entry.entry.add(fields[i].str, fields[i + 1].str);
    }
    if (!entry.entry.number(journal::field::NUMBER) || entry.entry.text(journal::field::KIND).empty()) {
        error = "entry " + id_text + ": no journal entry (its number n and kind k are missing)";
        return false;
    }
    if (!out.empty() && !(out.back().id < entry.id)) {
        error = "entry " + id_text + " comes after " + out.back().id.text() + ", out of order";
        return false;
    }
    out.push_back(std::move(entry));
    return true;
}

}  // namespace

std::optional<std::vector<LogEntry>> log_entries(const Reply& reply, std::string& error,
                                                 std::vector<std::string>& refused) {
    std::vector<LogEntry> out;
    if (reply.is_nil()) return out;
    if (reply.is_error()) {
        error = reply.str;
        return std::nullopt;
    }
    if (reply.type != Reply::Type::Array) {
        error = "expected the stream's entries, found " + reply.describe();
        return std::nullopt;
    }
    const std::vector<Reply>* items = &reply.elements;
    // XREAD: one [key, entries] pair a stream read.
    if (!items->empty() && items->front().type == Reply::Type::Array && items->front().elements.size() == 2 &&
        items->front().elements[0].type == Reply::Type::String && !parse_stream_id(items->front().elements[0].str)) {
        if (items->size() != 1 || items->front().elements[1].type != Reply::Type::Array) {
            error = "an XREAD reply of more than the log's stream";
            return std::nullopt;
        }
        items = &items->front().elements[1].elements;
    }
    for (const Reply& item : *items) {
        std::string why;
        if (!one_entry(item, out, why)) refused.push_back(why);
    }
    return out;
}

bool is_fenced_error(const Reply& reply) {
    return reply.is_error() && reply.str.find("equal or smaller than the target stream top item") != std::string::npos;
}

}  // namespace wg::bus
