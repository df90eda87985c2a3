// Bounded text helpers for the module's fixed NUL-terminated fields.
#include "gavry/shell/text.h"

namespace {

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

void copy_bounded(char* destination, std::size_t size, std::string_view source) {
    if (size == 0) return;
    const std::size_t length = source.size() < size - 1 ? source.size() : size - 1;
    for (std::size_t i = 0; i < length; ++i) destination[i] = source[i];
    destination[length] = '\0';
}

void append_bounded(char* destination, std::size_t size, std::string_view source) {
    std::size_t used = 0;
    while (used < size && destination[used] != '\0') ++used;
    if (used >= size) return;   // not terminated within its size: leave it alone
    copy_bounded(destination + used, size - used, source);
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    }
    return true;
}

int compare_ignore_case(const char* a, const char* b, std::size_t limit) {
    for (std::size_t i = 0; i < limit; ++i) {
        const unsigned char ca = static_cast<unsigned char>(lower_ascii(a[i]));
        const unsigned char cb = static_cast<unsigned char>(lower_ascii(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == '\0') return 0;   // both texts end here
    }
    return 0;
}
