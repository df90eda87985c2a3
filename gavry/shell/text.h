// Bounded text helpers for the module's fixed NUL-terminated fields.
#pragma once

#include <cstddef>
#include <string_view>

// Copies at most N - 1 characters of `source` into `field` and terminates it.
template <std::size_t N>
inline void copy_field(char (&field)[N], std::string_view source) {
    static_assert(N > 0);
    const std::size_t length = source.size() < N - 1 ? source.size() : N - 1;
    for (std::size_t i = 0; i < length; ++i) field[i] = source[i];
    field[length] = '\0';
}

// Same, into a buffer given by pointer and size (size includes the terminator).
void copy_bounded(char* destination, std::size_t size, std::string_view source);

// Appends to the NUL-terminated text in `destination` without passing `size`.
void append_bounded(char* destination, std::size_t size, std::string_view source);

// ASCII case-insensitive equality of whole texts.
bool equals_ignore_case(std::string_view a, std::string_view b);

// Compares at most `limit` characters ignoring case, like strncasecmp: the end
// of one text before the other counts as a difference.
int compare_ignore_case(const char* a, const char* b, std::size_t limit);

// A host text that may be null, as a text.
inline const char* text_or_empty(const char* text) { return text != nullptr ? text : ""; }
