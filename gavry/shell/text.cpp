// Bounded text helpers for the module's fixed NUL-terminated fields.
#include "gavry/shell/text.h"

#include <cstring>

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void copy_bounded(char* destination, std::size_t size, std::string_view source) {
    if (size == 0) return;
    const std::size_t length = source.size() < size - 1 ? source.size() : size - 1;
    // memmove: a caller may copy a text onto a buffer it overlaps.
    if (length > 0) std::memmove(destination, source.data(), length);
    destination[length] = '\0';
}

void append_bounded(char* destination, std::size_t size, std::string_view source) {
    const void* end = std::memchr(destination, '\0', size);
    if (end == nullptr) return;  // not terminated within its size: leave it alone
    const std::size_t used = static_cast<std::size_t>(static_cast<const char*>(end) - destination);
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
        if (ca == '\0') return 0;  // both texts end here
    }
    return 0;
}
