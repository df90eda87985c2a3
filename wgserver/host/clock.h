// The host's clock, injected: virtual in script mode, real in live mode. The
// timers count its ticks; the date and time texts show its calendar.
#pragma once

#include <cstdint>
#include <ctime>

namespace wg {

class Clock {
public:
    virtual ~Clock() = default;
    // Ticks on the clock the timers count; never goes back.
    virtual int64_t now() const = 0;
    // Ticks in a second: the virtual clock counts whole seconds, the live one
    // milliseconds, so that a timer asked for between two seconds of the real
    // clock still waits its whole delay.
    virtual int64_t ticks_per_second() const { return 1; }
    // The moment as calendar time, for host_date_text and host_time_text
    // (virtual: UTC from 2000-01-01 00:00:00; live: local time).
    virtual std::tm calendar() const = 0;
    // The moment as a time_t, for the Date of delivered mail.
    virtual std::time_t wall_time() const = 0;
};

}  // namespace wg
