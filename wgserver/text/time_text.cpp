// A moment as text by a strftime format, in local time or in UTC.
#include "wgserver/text/time_text.h"

namespace wg {

namespace {

std::string formatted(const std::tm* tm, const char* format) {
    if (tm == nullptr) return {};
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, format, tm);
    return std::string(text, n);
}

}  // namespace

std::string local_time_text(std::time_t when, const char* format) {
    std::tm tm{};
    return formatted(localtime_r(&when, &tm), format);
}

std::string utc_time_text(std::time_t when, const char* format) {
    std::tm tm{};
    return formatted(gmtime_r(&when, &tm), format);
}

}  // namespace wg
