// A journal entry: an ordered list of field/value pairs, and its encoding.
#include "wgserver/journal/entry.h"

#include <charconv>

namespace wg::journal {

// Holds an entry as an ordered list of name and value strings and packs it into bytes and back.
// Encoding writes each string behind its varint length; decoding reads the pairs through a shared
// cursor, `at`, which each read moves forward. Numbers are stored as decimal text and parsed when
// number() is called. Names may repeat, and lookups see the first.
void Entry::add(std::string_view name, std::string_view value) {
    fields.push_back(Field{std::string(name), std::string(value)});
}

void Entry::add_number(std::string_view name, int64_t value) { add(name, std::to_string(value)); }

const std::string* Entry::find(std::string_view name) const {
    for (const Field& field : fields)
        if (field.name == name) return &field.value;
    return nullptr;
}

std::string Entry::text(std::string_view name) const {
    const std::string* value = find(name);
    // A missing field and an empty value look the same here; use find() to tell them apart.
    return value ? *value : std::string();
}

std::optional<int64_t> Entry::number(std::string_view name) const {
    const std::string* value = find(name);
    if (!value || value->empty()) return std::nullopt;
    int64_t n = 0;
    const char* end = value->data() + value->size();
    auto [ptr, ec] = std::from_chars(value->data(), end, n);
    // The whole value must be a number that fits: "12x" stops before the end and gives nothing.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return n;
}

void put_varint(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        // The low seven bits go first, with the high bit set while more follow. 300 becomes AC 02:
        // 0x2C with the high bit, then 300 >> 7 = 2.
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

bool get_varint(std::string_view in, std::size_t& at, uint64_t& value) {
    value = 0;
    // Ten bytes at most are read (shifts 0 to 63), so an endless run of continuation bytes ends in
    // false.
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= in.size()) return false;
        const auto byte = static_cast<unsigned char>(in[at++]);
        value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

void put_bytes(std::string& out, std::string_view bytes) {
    put_varint(out, bytes.size());
    out.append(bytes);
}

bool get_bytes(std::string_view in, std::size_t& at, std::string_view& bytes) {
    uint64_t length = 0;
    // The length is compared with what remains, since at + length could wrap around for a huge
    // length.
    if (!get_varint(in, at, length) || length > in.size() - at) return false;
    // The result is a view into `in` and lives no longer than those bytes.
    bytes = in.substr(at, static_cast<std::size_t>(length));
    at += static_cast<std::size_t>(length);
    return true;
}

std::string encode_entry(const Entry& entry) {
    std::string out;
    for (const Field& field : entry.fields) {
        put_bytes(out, field.name);
        put_bytes(out, field.value);
    }
    return out;
}

std::optional<Entry> decode_entry(std::string_view payload, std::string& error) {
    Entry entry;
    std::size_t at = 0;
    while (at < payload.size()) {
        std::string_view name, value;
        if (!get_bytes(payload, at, name) || !get_bytes(payload, at, value)) {
            error = "a field runs past the end of the entry (at byte " + std::to_string(at) + ")";
            return std::nullopt;
        }
        // An empty value is accepted, an empty name is not. An empty payload never gets here and
        // gives an entry without fields.
        if (name.empty()) {
            error = "a field without a name";
            return std::nullopt;
        }
        entry.add(name, value);
    }
    return entry;
}

}  // namespace wg::journal
