// The input rate limit of one session: a token bucket over typed lines.
#include "wgserver/net/input_pacer.h"

#include <algorithm>

namespace wg::live {

namespace {

// A token that the clock's rounding left a hair short of whole still counts.
constexpr double WHOLE = 1 - 1e-9;

}  // namespace

InputPacer::InputPacer(InputRateSettings settings, Clock::time_point now)
    : settings_(settings), tokens_(std::max(1u, settings.burst)), filled_(now) {}

void InputPacer::refill(Clock::time_point now) {
    if (now <= filled_) return;
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    tokens_ = std::min<double>(std::max(1u, settings_.burst), tokens_ + seconds * settings_.lines_per_second);
    filled_ = now;
}

InputPacer::Verdict InputPacer::offer(std::string& line, Clock::time_point now) {
    if (!limited()) {
        if (held_.empty()) return Verdict::Now;
        held_.push_back(std::move(line));  // behind the lines that wait, in order
        return Verdict::Held;
    }
    refill(now);
    if (held_.empty()) {
        flood_since_.reset();  // the sender paused: a later drop is a new flood
        if (tokens_ >= WHOLE) {
            tokens_ = std::max(0.0, tokens_ - 1);
            return Verdict::Now;
        }
    }
    if (held_.size() < settings_.held) {
        held_.push_back(std::move(line));
        return Verdict::Held;
    }
    if (!flood_since_) {
        flood_since_ = now;
        return Verdict::Notice;
    }
    return now - *flood_since_ >= settings_.flood_limit ? Verdict::Flooding : Verdict::Dropped;
}

std::optional<std::string> InputPacer::next(Clock::time_point now) {
    if (held_.empty()) return std::nullopt;
    if (limited()) {
        refill(now);
        if (tokens_ < WHOLE) return std::nullopt;
        tokens_ = std::max(0.0, tokens_ - 1);
    }
    std::string line = std::move(held_.front());
    held_.erase(held_.begin());
    if (held_.empty()) held_.shrink_to_fit();
    return line;
}

std::optional<InputPacer::Clock::time_point> InputPacer::due() const {
    if (held_.empty()) return std::nullopt;
    if (!limited() || tokens_ >= WHOLE) return filled_;
    const double wait = (1 - tokens_) / settings_.lines_per_second;
    return filled_ + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(wait));
}

}  // namespace wg::live
