// An edge's events and the core's output batches as Redis stream entries, and back.
#include "wgserver/bus/edge_wire.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace wg::bus {

namespace {

// Turns an edge's events and a core's output batches into XADD commands and reads them back from
// Redis replies. stream_entries() unwraps a read into ids and field lists, which
// decode_edge_event() or decode_edge_batch() then checks piece by piece; the first thing out of
// place ends the decoding with no value and a message in `error`. Encoder and decoder share the
// tables of kind names and the number format, so a change on one side needs its match on the
// other. event_seq_of() and batch_seq_of() only look for a sequence number, without that full
// check.
constexpr std::array<std::string_view, 6> EVENT_KINDS = {"open", "line", "mode", "closed", "heartbeat", "page"};
// In both tables a name's position is the enum's value, for writing and for reading, so order and
// length must match the enum.
constexpr std::array<std::string_view, 11> ITEM_KINDS = {"start", "text",   "echo",     "mode", "label", "close",
                                                         "abort", "resume", "attended", "last", "page"};
// A batch names at most this many deliveries: a bigger one is no core's.
constexpr std::size_t BATCH_NUMBERS_MAX = 4u << 20;

// Accepts one spelling per number, from 1 to 2^64-1, whose 20 digits are the length limit. "0",
// "07", "+7" and "7x" are refused, the last because reading must stop at the end of the text; a
// value too large is refused through `ec`.
std::optional<uint64_t> parse_number(std::string_view text) {
    uint64_t value = 0;
    if (text.empty() || text.size() > 20 || text[0] == '0') return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The same, and 0.
std::optional<uint64_t> parse_count(std::string_view text) {
    return text == "0" ? std::optional<uint64_t>(0) : parse_number(text);
}

bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

// After this passes, the decoders can read a name at `i` and its value at `i + 1` without looking
// at types or bounds. An empty array passes here and fails later for want of its fields.
bool all_strings(const Reply& fields, std::string& error) {
    if (fields.type != Reply::Type::Array || fields.elements.size() % 2 != 0) {
        error = "expected field/value pairs, found " + fields.describe();
        return false;
    }
    for (const Reply& part : fields.elements)
        if (part.type != Reply::Type::String) {
            error = "expected field/value pairs, found " + part.describe();
            return false;
        }
    return true;
}

}  // namespace

std::string edge_out_key(std::string_view room, std::string_view edge) {
    return "gv:" + std::string(room) + ":out:" + std::string(edge);
}

bool valid_edge_id(std::string_view edge) {
    return !edge.empty() && edge.size() <= 64 && std::all_of(edge.begin(), edge.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-' || c == '/' || c == ':';
    });
}

// `*` lets Redis choose the entry's id, so the edge's own numbering travels in `seq`. `~` makes
// the length limit approximate: Redis may keep somewhat more. The fields added below must be
// exactly those decode_edge_event() expects for the kind, as it refuses both missing and extra
// ones.
std::vector<std::string> xadd_event_command(std::string_view in_key, const EdgeEvent& event) {
    std::vector<std::string> args = {"XADD",
                                     std::string(in_key),
                                     "MAXLEN",
                                     "~",
                                     std::to_string(IN_STREAM_LENGTH),
                                     "*",
                                     "edge",
                                     event.edge,
                                     "seq",
                                     std::to_string(event.seq),
                                     "kind",
                                     std::string(EVENT_KINDS[static_cast<std::size_t>(event.kind)])};
    if (event.kind == EdgeEvent::Kind::Heartbeat) return args;
    args.insert(args.end(), {"conn", std::to_string(event.connection)});
    if (event.kind == EdgeEvent::Kind::Open)
        args.insert(args.end(), {"transport", event.transport, "peer", event.peer});
    if (event.kind == EdgeEvent::Kind::Line || event.kind == EdgeEvent::Kind::Mode ||
        event.kind == EdgeEvent::Kind::Page)
        args.insert(args.end(), {"text", event.text});
    return args;
}

// Fields may come in any order, but each at most once and none unknown. They are first gathered as
// pointers into `fields`, null for absent, and checked afterwards, because which ones must be
// there depends on the kind.
std::optional<EdgeEvent> decode_edge_event(const Reply& fields, std::string& error) {
    if (!all_strings(fields, error)) return std::nullopt;
    const std::string *edge = nullptr, *seq = nullptr, *kind = nullptr, *conn = nullptr, *transport = nullptr,
                      *peer = nullptr, *text = nullptr;
    for (std::size_t i = 0; i < fields.elements.size(); i += 2) {
        const std::string& name = fields.elements[i].str;
        const std::string* value = &fields.elements[i + 1].str;
        const std::string** slot = name == "edge"        ? &edge
                                   : name == "seq"       ? &seq
                                   : name == "kind"      ? &kind
                                   : name == "conn"      ? &conn
                                   : name == "transport" ? &transport
                                   : name == "peer"      ? &peer
                                   : name == "text"      ? &text
                                                         : nullptr;
        if (!slot) {
            error = "unknown field \"" + name.substr(0, 32) + "\"";
            return std::nullopt;
        }
        if (*slot) {
            error = "the field " + name + " twice";
            return std::nullopt;
        }
        *slot = value;
    }
    EdgeEvent event;
    if (!edge || !valid_edge_id(*edge)) {
        error = edge ? "an edge id of the wrong form" : "no edge field";
        return std::nullopt;
    }
    event.edge = *edge;
    std::optional<uint64_t> number = seq ? parse_number(*seq) : std::nullopt;
    if (!number) {
        error = seq ? "seq \"" + seq->substr(0, 24) + "\" is no number from 1" : "no seq field";
        return std::nullopt;
    }
    event.seq = *number;
    auto found = kind ? std::find(EVENT_KINDS.begin(), EVENT_KINDS.end(), *kind) : EVENT_KINDS.end();
    if (found == EVENT_KINDS.end()) {
        error = kind ? "unknown kind \"" + kind->substr(0, 24) + "\"" : "no kind field";
        return std::nullopt;
    }
    event.kind = static_cast<EdgeEvent::Kind>(found - EVENT_KINDS.begin());
    const bool heartbeat = event.kind == EdgeEvent::Kind::Heartbeat;
    const bool opens = event.kind == EdgeEvent::Kind::Open;
    const bool has_text = event.kind == EdgeEvent::Kind::Line || event.kind == EdgeEvent::Kind::Mode ||
                          event.kind == EdgeEvent::Kind::Page;
    const std::string what = std::string(*kind) + " event";
    // Each comparison asks that a field is there exactly when the kind has it. A `closed` event
    // with `conn` alone passes; with a `text` as well, `has_text` is false while the pointer is
    // set, so it is refused. A heartbeat with a `conn` is refused the same way.
    if (heartbeat != !conn || opens != (transport != nullptr) || opens != (peer != nullptr) ||
        has_text != (text != nullptr)) {
        error = "a " + what + " with other fields than its kind's";
        return std::nullopt;
    }
    if (conn) {
        number = parse_number(*conn);
        if (!number) {
            error = "conn \"" + conn->substr(0, 24) + "\" is no number from 1";
            return std::nullopt;
        }
        event.connection = *number;
    }
    if (opens) {
        if (transport->empty() || transport->size() > 16 || !printable(*transport) || peer->empty() ||
            peer->size() > 64 || !printable(*peer)) {
            error = "an open event's transport or peer of the wrong form";
            return std::nullopt;
        }
        event.transport = *transport;
        event.peer = *peer;
    }
    if (text) {
        // Only the size is limited: an empty text passes, and the bytes are not looked at.
        if (text->size() > EVENT_TEXT_MAX) {
            error = "a text of " + std::to_string(text->size()) + " bytes, more than " + std::to_string(EVENT_TEXT_MAX);
            return std::nullopt;
        }
        event.text = *text;
    }
    return event;
}

// Tells the decoder for which kinds the text index must name a text of the batch. Page is left out
// because it has its own flag, `has_text`.
bool carries_text(EdgeBatch::Kind kind) {
    using K = EdgeBatch::Kind;
    return kind == K::Text || kind == K::LastWords || kind == K::Label || kind == K::CloseAfterOutput ||
           kind == K::Abort;
}

// Works on its own copy, sorted so that neighbours form runs: 9, 3, 5, 6, 7 become `3,5-7,9`. A
// duplicate ends a run and is written again. An empty list gives an empty text, which
// parse_number_list() refuses, so an item needs at least one connection.
std::string number_list_text(std::vector<uint64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    std::string text;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(numbers[i]);
        if (j > i) text += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return text;
}

// Reads `3,5-7` as 3, 5, 6, 7, in the order written; neither order nor duplicates are checked.
// More than `limit` numbers, an empty list or an empty part gives no value.
std::optional<std::vector<uint64_t>> parse_number_list(std::string_view text, std::size_t limit) {
    std::vector<uint64_t> out;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // a trailing comma
        const std::size_t dash = part.find('-');
        std::optional<uint64_t> first = parse_number(part.substr(0, dash));
        std::optional<uint64_t> last = dash == std::string_view::npos ? first : parse_number(part.substr(dash + 1));
        // The range's size is tested before it is expanded, as a difference, so that adding 1
        // cannot overflow. With 2 places left `5-6` passes (1 is below 2) and `5-7` fails (2 is
        // not). `out` never exceeds `limit`, so the subtraction does not wrap.
        if (!first || !last || *last < *first || *last - *first >= limit - out.size()) return std::nullopt;
        // Leaves after the last number instead of comparing with `<=`, which would stay true for
        // ever when the range ends at 2^64-1.
        for (uint64_t n = *first;; ++n) {
            out.push_back(n);
            if (n == *last) break;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<std::string> xadd_batch_command(std::string_view out_key, const EdgeBatch& batch) {
    std::string texts, items;
    // The length in front lets a text hold any bytes, colons and digits included: "hi" and an
    // empty text become `2:hi0:`.
    for (const std::string& text : batch.texts) texts += std::to_string(text.size()) + ":" + text;
    // One line of five words per item, such as `text 0 1 2 3,5-9`: text 0, flag on, mode 2,
    // connections 3 and 5 to 9. Every kind fills all five places, since the decoder counts on
    // them.
    for (const EdgeBatch::Item& item : batch.items) {
        items += ITEM_KINDS[static_cast<std::size_t>(item.kind)];
        // A page's message: its text or "-", its kind and its number.
        if (item.kind == EdgeBatch::Kind::Page)
            items += ' ' + (item.has_text ? std::to_string(item.text) : std::string("-")) + ' ' +
                     std::to_string(item.page) + ' ' + std::to_string(item.number) + ' ' +
                     number_list_text(item.connections) + '\n';
        else
            items += ' ' + std::to_string(item.text) + ' ' + (item.on ? '1' : '0') + ' ' + std::to_string(item.mode) +
                     ' ' + number_list_text(item.connections) + '\n';
    }
    // decode_edge_batch() compares the names by position, so this order is fixed and `upto` stays
    // last.
    return {"XADD",
            std::string(out_key),
            "MAXLEN",
            "~",
            std::to_string(OUT_STREAM_LENGTH),
            "*",
            "run",
            std::to_string(batch.run),
            "seq",
            std::to_string(batch.seq),
            "texts",
            std::move(texts),
            "items",
            std::move(items),
            "upto",
            std::to_string(batch.upto)};
}

std::optional<EdgeBatch> decode_edge_batch(const Reply& fields, std::string& error) {
    if (!all_strings(fields, error)) return std::nullopt;
    const auto& parts = fields.elements;
    if ((parts.size() != 8 && parts.size() != 10) || parts[0].str != "run" || parts[2].str != "seq" ||
        parts[4].str != "texts" || parts[6].str != "items" || (parts.size() == 10 && parts[8].str != "upto")) {
        error = "expected the fields run, seq, texts and items (then upto)";
        return std::nullopt;
    }
    EdgeBatch batch;
    std::optional<uint64_t> run = parse_number(parts[1].str), seq = parse_number(parts[3].str);
    if (!run || !seq) {
        error = "run \"" + parts[1].str.substr(0, 24) + "\" or seq \"" + parts[3].str.substr(0, 24) +
                "\" is no number from 1";
        return std::nullopt;
    }
    batch.run = *run;
    batch.seq = *seq;
    if (parts.size() == 10) {
        std::optional<uint64_t> upto = parse_count(parts[9].str);
        if (!upto) {
            error = "upto \"" + parts[9].str.substr(0, 24) + "\" is no number";
            return std::nullopt;
        }
        batch.upto = *upto;
    }
    std::string_view texts = parts[5].str;
    while (!texts.empty()) {
        const std::size_t colon = texts.find(':');
        std::optional<uint64_t> size = parse_count(texts.substr(0, std::min(colon, texts.size())));
        // In `2:hi0:` the colon is at 1 and 4 bytes follow it, enough for 2, so "hi" is taken and
        // 4 bytes are removed. What is left, `0:`, gives an empty text.
        if (colon == std::string_view::npos || !size || *size > texts.size() - colon - 1) {
            error = "text " + std::to_string(batch.texts.size() + 1) + ": expected LENGTH:BYTES within the field";
            return std::nullopt;
        }
        batch.texts.emplace_back(texts.substr(colon + 1, *size));
        texts.remove_prefix(colon + 1 + *size);
    }
    std::string_view items = parts[7].str;
    std::size_t numbers = 0;
    for (std::size_t line = 1; !items.empty(); ++line) {
        const std::size_t end = items.find('\n');
        const std::string where = "item " + std::to_string(line) + ": ";
        if (end == std::string_view::npos) {
            error = where + "no end of line";
            return std::nullopt;
        }
        std::string_view rest = items.substr(0, end);
        items.remove_prefix(end + 1);
        std::array<std::string_view, 5> words;
        // The first four words end at a space and the fifth takes what is left. Missing words stay
        // empty and a surplus lands in the fifth; the checks below refuse both.
        for (std::size_t w = 0; w < words.size(); ++w) {
            const std::size_t space = w + 1 < words.size() ? rest.find(' ') : std::string_view::npos;
            words[w] = rest.substr(0, space);
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        EdgeBatch::Item item;
        auto found = std::find(ITEM_KINDS.begin(), ITEM_KINDS.end(), words[0]);
        if (found == ITEM_KINDS.end()) {
            error = where + "unknown kind \"" + std::string(words[0].substr(0, 24)) + "\"";
            return std::nullopt;
        }
        item.kind = static_cast<EdgeBatch::Kind>(found - ITEM_KINDS.begin());
        const bool page = item.kind == EdgeBatch::Kind::Page;
        item.has_text = page && words[1] != "-";
        // A page message without a text is written `-` and gets index 0, which means nothing while
        // `has_text` is false.
        std::optional<uint64_t> text = page && !item.has_text ? std::optional<uint64_t>(0) : parse_count(words[1]);
        // The index is compared only where the item uses it: with two texts, `text 2 ...` is
        // refused, as the indexes are 0 and 1. This needs the texts decoded before the items.
        if (!text || ((page ? item.has_text : carries_text(item.kind)) && *text >= batch.texts.size())) {
            error = where + "text \"" + std::string(words[1].substr(0, 24)) + "\" is not one of the batch's " +
                    std::to_string(batch.texts.size());
            return std::nullopt;
        }
        item.text = static_cast<uint32_t>(*text);
        if (page) {
            // For a page the third and fourth words are its kind and number instead of flag and
            // mode: `page - 0 42 7` is a message without text, of kind 0 and number 42, for
            // connection 7.
            std::optional<uint64_t> kind = parse_count(words[2]), number = parse_count(words[3]);
            if (!kind || *kind >= PAGE_KINDS || !number || *number > UINT32_MAX) {
                error = where + "expected a page message's kind below " + std::to_string(PAGE_KINDS) +
                        " and a number below 2^32";
                return std::nullopt;
            }
            item.page = static_cast<uint8_t>(*kind);
            item.number = static_cast<uint32_t>(*number);
        } else if ((words[2] != "0" && words[2] != "1") || words[3].size() != 1 || words[3][0] < '0' ||
                   words[3][0] >= '0' + TERMINAL_MODES) {
            error = where + "expected a flag 0 or 1 and a terminal mode 0 to " + std::to_string(TERMINAL_MODES - 1);
            return std::nullopt;
        }
        if (!page) {
            item.on = words[2] == "1";
            item.mode = static_cast<uint8_t>(words[3][0] - '0');
        }
        // A few bytes such as `1-4000000` stand for millions of numbers, so the room left in the
        // whole batch goes in as the limit before anything is expanded. With 4194303 already used,
        // this item may name one more.
        std::optional<std::vector<uint64_t>> list = parse_number_list(words[4], BATCH_NUMBERS_MAX - numbers);
        if (!list) {
            error =
                where + "expected connection numbers (3,5-9), found \"" + std::string(words[4].substr(0, 40)) + "\"";
            return std::nullopt;
        }
        numbers += list->size();
        item.connections = std::move(*list);
        batch.items.push_back(std::move(item));
    }
    return batch;
}

namespace {

// The value of the field `name` when the field `who` is `whom`.
std::optional<uint64_t> number_if(const Reply& fields, std::string_view who, std::string_view whom,
                                  std::string_view name) {
    // The two fields may come in either order, so both are noted and joined at the end. Other
    // fields are passed over, and a repeated one counts with its last value.
    if (fields.type != Reply::Type::Array) return std::nullopt;
    bool theirs = false;
    std::optional<uint64_t> number;
    for (std::size_t i = 0; i + 1 < fields.elements.size(); i += 2) {
        const std::string& field = fields.elements[i].str;
        if (field == who) theirs = fields.elements[i + 1].str == whom;
        if (field == name) number = parse_number(fields.elements[i + 1].str);
    }
    return theirs ? number : std::nullopt;
}

}  // namespace

std::optional<uint64_t> event_seq_of(const Reply& fields, std::string_view edge) {
    return number_if(fields, "edge", edge, "seq");
}

// The run is compared as text, which works because to_string() writes it just as the encoder did.
std::optional<uint64_t> batch_seq_of(const Reply& fields, uint64_t run) {
    return number_if(fields, "run", std::to_string(run), "seq");
}

// No new entries (nil) is an empty list and not a failure; only an error reply or a wrong shape
// gives no value. The fields are handed on unchecked for the decoders to judge.
std::optional<std::vector<StreamEntry>> stream_entries(const Reply& reply, std::string& error) {
    std::vector<StreamEntry> out;
    if (reply.is_nil()) return out;
    if (reply.is_error()) {
        error = reply.str;
        return std::nullopt;
    }
    // XREAD: [[key, [[id, [field, value, ...]], ...]]]
    if (reply.type != Reply::Type::Array || reply.elements.size() != 1 ||
        reply.elements[0].type != Reply::Type::Array || reply.elements[0].elements.size() != 2 ||
        reply.elements[0].elements[1].type != Reply::Type::Array) {
        error = "expected one stream's entries, found " + reply.describe();
        return std::nullopt;
    }
    for (const Reply& entry : reply.elements[0].elements[1].elements) {
        if (entry.type != Reply::Type::Array || entry.elements.size() != 2 ||
            entry.elements[0].type != Reply::Type::String) {
            error = "expected an entry's id and fields, found " + entry.describe();
            return std::nullopt;
        }
        out.push_back({entry.elements[0].str, entry.elements[1]});
    }
    return out;
}

// Compares as numbers, because as text `10-0` would come before `9-5`. The part before the dash
// decides first, then the one after it: `5-3` is before `5-12`. A missing or unreadable part
// counts as 0, so `7` and `7-0` are equal and neither is before the other.
bool stream_id_before(std::string_view a, std::string_view b) {
    auto split = [](std::string_view id) {
        const std::size_t dash = id.find('-');
        uint64_t ms = 0, seq = 0;
        std::from_chars(id.data(), id.data() + std::min(dash, id.size()), ms);
        if (dash != std::string_view::npos) std::from_chars(id.data() + dash + 1, id.data() + id.size(), seq);
        return std::pair(ms, seq);
    };
    return split(a) < split(b);
}

}  // namespace wg::bus
