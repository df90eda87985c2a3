// A moment as text by a strftime format, in local time or in UTC.
#pragma once

#include <ctime>
#include <string>

namespace wg {

// Empty when the moment has no calendar form (far out of range).
std::string local_time_text(std::time_t when, const char* format);
std::string utc_time_text(std::time_t when, const char* format);

}  // namespace wg
