// A journal entry: an ordered list of field/value pairs (as a stream entry
// of a message broker carries them), and its encoding inside a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wg::journal {

struct Field {
    std::string name;
    std::string value;
};

struct Entry {
    std::vector<Field> fields;

    void add(std::string_view name, std::string_view value);
    void add_number(std::string_view name, int64_t value);
    // The first field of that name.
    const std::string* find(std::string_view name) const;
    std::string text(std::string_view name) const;
    std::optional<int64_t> number(std::string_view name) const;
};

// An unsigned LEB128 number appended / read (advancing `at`; false past the end).
void put_varint(std::string& out, uint64_t value);
bool get_varint(std::string_view in, std::size_t& at, uint64_t& value);
// A length and its bytes.
void put_bytes(std::string& out, std::string_view bytes);
bool get_bytes(std::string_view in, std::size_t& at, std::string_view& bytes);

// The payload of a frame: for each field its name and value, each a varint
// length and the bytes.
std::string encode_entry(const Entry& entry);
// Nothing, with `error` saying what, for a payload that is not such a list.
std::optional<Entry> decode_entry(std::string_view payload, std::string& error);

}  // namespace wg::journal
