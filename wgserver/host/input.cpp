// The input line: cut and trimmed when typed, split into words in place, and
// rejoined to exactly what it was before the split.
#include "wgserver/host/input.h"

#include <algorithm>
#include <cstring>

namespace wg {

namespace {

char empty_word[1] = {'\0'};

}  // namespace

InputLine::InputLine() { forget_split(); }

void InputLine::forget_split() {
    words_.fill(empty_word);
    count_ = 0;
    cut_count_ = 0;
}

void InputLine::set_raw(std::string_view text) {
    const std::size_t length = std::min(text.size(), HOST_INPUT_SIZE - 1);
    std::memcpy(line_.data(), text.data(), length);
    line_[length] = '\0';
    forget_split();
}

void InputLine::set_typed(std::string_view typed) {
    typed = typed.substr(0, HOST_INPUT_SIZE - 1);
    while (!typed.empty() && is_blank(typed.front())) typed.remove_prefix(1);
    while (!typed.empty() && is_blank(typed.back())) typed.remove_suffix(1);
    set_raw(typed);
}

std::string_view InputLine::text() const {
    return std::string_view(line_.data(), strnlen(line_.data(), HOST_INPUT_SIZE));
}

void InputLine::parse() {
    // A module may have written the line without its terminator.
    line_[HOST_INPUT_SIZE - 1] = '\0';
    forget_split();
    std::size_t i = 0;
    while (true) {
        while (is_blank(line_[i])) ++i;
        if (line_[i] == '\0') break;
        words_[count_++] = &line_[i];
        if (count_ == HOST_MAX_WORDS) break;  // the last word keeps the rest of the line
        while (line_[i] != '\0' && !is_blank(line_[i])) ++i;
        if (line_[i] == '\0') break;
        cuts_[cut_count_++] = Cut{i, line_[i]};
        line_[i] = '\0';
        ++i;
    }
}

void InputLine::rejoin() {
    for (std::size_t k = 0; k < cut_count_; ++k) {
        if (line_[cuts_[k].at] == '\0') line_[cuts_[k].at] = cuts_[k].was;
    }
    cut_count_ = 0;
}

}  // namespace wg
