// Per-account attributes: named settings kept with an account in the user file.
//
// On an account's line they are an optional sixth field,
//
//     USERID:HASH:FLAGS_HEX:ACCESS:MUSTCHANGE:key=value;key=value
//
// written in key order and only when the account has any, so that a file
// of accounts without attributes reads and writes as it always did. A key is
// 1 to 32 characters of lower-case letters, digits, '_', '-' and '.', starting
// with a letter. A value is any bytes; in the file every byte outside 0x21 to
// 0x7E and each of '%', ':', ';' and '=' is written as %HH, so no value can
// end the field, the line or the pair early.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace wg {

using AccountAttributes = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t ACCOUNT_ATTRIBUTE_KEY_MAX = 32;
inline constexpr std::size_t ACCOUNT_ATTRIBUTE_VALUE_MAX = 1024;  // bytes, before escaping
inline constexpr std::size_t ACCOUNT_ATTRIBUTES_MAX = 32;         // per account

bool valid_attribute_key(std::string_view key);
// Why a value is refused (nullptr when it is fine): longer than the maximum.
const char* attribute_value_problem(std::string_view value);

// The field's text for the attributes (empty for none).
std::string encode_attributes(const AccountAttributes& attributes);
// Reads a field written by encode_attributes; false with `error` saying what
// is wrong (without file or line: the caller knows them).
bool decode_attributes(std::string_view field, AccountAttributes& attributes, std::string& error);

}  // namespace wg
