// The input line: cut and trimmed when typed, split into words in place, and
// rejoined to exactly what it was before the split.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gavry/host/host.h"

namespace wg {

// Blanks are spaces and tabs: lines are trimmed of them and split at runs of them.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

class InputLine {
public:
    InputLine();

    // A line as typed: cut to HOST_INPUT_SIZE - 1 characters, then stripped
    // of blanks at start and end. Not split.
    void set_typed(std::string_view typed);
    // Replaces the line's bytes, cut to fit, without trimming.
    void set_raw(std::string_view text);

    // Splits in place: skips leading blanks, ends each word at the first blank
    // after it (writing a NUL there), at most HOST_MAX_WORDS words, the last
    // of which keeps the rest of the line. No trimming.
    void parse();
    // Puts back every byte the last split overwrote, where a NUL still stands.
    void rejoin();

    char* line() { return line_.data(); }
    const char* line() const { return line_.data(); }
    std::string_view text() const;
    // HOST_MAX_WORDS + 1 entries; entries past the count point at "".
    char** words() { return words_.data(); }
    int16_t count() const { return count_; }

private:
    struct Cut {
        std::size_t at;
        char was;
    };

    void forget_split();

    std::array<char, HOST_INPUT_SIZE> line_{};
    std::array<char*, HOST_MAX_WORDS + 1> words_{};
    int16_t count_ = 0;
    std::array<Cut, HOST_MAX_WORDS> cuts_{};
    std::size_t cut_count_ = 0;
};

}  // namespace wg
