// The text of a record's fixed-size field: up to its NUL, never past the
// field, whether or not the writer ended it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace wg {

template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

}  // namespace wg
