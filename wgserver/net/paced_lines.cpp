// A session's typed lines through its input rate limit, on the event loop.
#include "wgserver/net/paced_lines.h"

namespace wg::live {

// Puts each line through the pacer, which answers whether it is delivered now, kept or dropped.
// Kept lines leave through one timer: arm() sets it for the oldest line's turn, and release()
// delivers what is due and arms it again. Once stop() has run, neither path delivers.
PacedLines::PacedLines(boost::asio::io_context& io, InputRateSettings settings, Handlers handlers)
    : io_(io), pacer_(settings), handlers_(std::move(handlers)) {}

PacedLines::~PacedLines() { *alive_ = false; }

std::string input_rate_notice(const InputRateSettings& settings) {
    return "*** You are typing faster than " + std::to_string(settings.lines_per_second) +
           " lines a second; lines past that were dropped.";
}

void PacedLines::line(std::string line) {
    if (stopped_) return;
    switch (pacer_.offer(line, InputPacer::Clock::now())) {
    case InputPacer::Verdict::Now:
        handlers_.deliver(std::move(line));
        return;
    case InputPacer::Verdict::Held:
        arm();
        return;
    case InputPacer::Verdict::Dropped:
        return;
    case InputPacer::Verdict::Notice:
        handlers_.notice();
        return;
    case InputPacer::Verdict::Flooding:
        stop();
        handlers_.flooding();
        return;
    }
}

void PacedLines::lift() {
    pacer_.lift();
    // A wait already armed keeps its time; when it fires, the lines waiting all leave in one
    // release().
    arm();
}

void PacedLines::stop() {
    stopped_ = true;
    if (timer_) timer_->cancel();
}

void PacedLines::arm() {
    if (armed_ || stopped_) return;
    auto due = pacer_.due();
    if (!due) return;
    armed_ = true;
    if (!timer_) timer_ = std::make_unique<boost::asio::steady_timer>(io_);
    timer_->expires_at(*due);
    // The handler shares ownership of the flag, since a wait may complete after destruction, when
    // no member may be touched.
    timer_->async_wait([this, alive = alive_](const boost::system::error_code& ec) {
        if (!*alive) return;
        armed_ = false;
        if (!ec) release();
    });
}

void PacedLines::release() {
    // Every line whose turn has come; delivering one may end the session.
    auto alive = alive_;
    while (!stopped_) {
        auto line = pacer_.next(InputPacer::Clock::now());
        if (!line) break;
        handlers_.deliver(std::move(*line));
        // Checked before the loop reads stopped_, because deliver may have destroyed this object.
        if (!*alive) return;
    }
    arm();
}

}  // namespace wg::live
