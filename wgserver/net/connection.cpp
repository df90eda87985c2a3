// One user's connection, whatever carries it: input lines in, queued text out.
#include "wgserver/net/connection.h"

#include <atomic>

#include <boost/asio/post.hpp>

#include "wgserver/net/console.h"
#include "wgserver/net/flush_list.h"

namespace wg::live {

namespace {

std::atomic<uint64_t> next_connection_id{1};

// How long a closing connection may take to write its last lines.
constexpr auto CLOSE_GRACE = std::chrono::seconds(5);

}  // namespace

uint64_t draw_connection_id() { return next_connection_id++; }

Connection::Connection(boost::asio::io_context& io, const ConnectionLimits& limits, std::string peer_address)
    : io_(io),
      limits_(limits),
      peer_address_(std::move(peer_address)),
      id_(draw_connection_id()),
      link_(&DirectLink::instance()),
      handle_(*this),
      queue_(limits.max_queue),
      flush_list_(boost::asio::use_service<FlushList>(io)),
      last_input_(std::chrono::steady_clock::now()) {}

std::string Connection::describe() const {
    WG_ON_THREAD(loop_thread_);
    if (label_.empty()) return peer_address_;
    return label_ + "@" + peer_address_;
}

void Connection::apply(ToConnection& message, ToConnections& batch) {
    if (message.kind == ToConnection::Kind::Text) {
        queue_text(batch.texts[message.index]);
        return;
    }
    std::string none;
    take(message.kind, message.on, message.mode, has_words(message.kind) ? batch.words[message.index] : none);
}

void Connection::take(ToConnection::Kind kind, bool on, TerminalMode mode, std::string& words) {
    WG_ON_THREAD(loop_thread_);
    // A connection that closed while the message was on its way takes nothing.
    switch (kind) {
    case ToConnection::Kind::Start:
        arm_idle_timer();
        transport_start();
        report_terminal_mode();
        return;
    case ToConnection::Kind::Text:
        return;  // queue_text() carries the text
    case ToConnection::Kind::Echo:
        if (state_ == State::Closed) return;
        transport_set_echo(on);
        report_terminal_mode();
        return;
    case ToConnection::Kind::Mode:
        if (state_ == State::Closed) return;
        transport_set_terminal_mode(mode);
        report_terminal_mode();
        return;
    case ToConnection::Kind::Label:
        label_ = std::move(words);
        logged_on_ = true;
        if (reading()) transport_resume();
        return;
    case ToConnection::Kind::CloseAfterOutput:
        begin_close(words);
        return;
    case ToConnection::Kind::Abort:
        close_now(words);
        return;
    case ToConnection::Kind::Resume:
        if (reading()) transport_resume();
        return;
    case ToConnection::Kind::Attended:
        count_as_input();
        return;
    }
}

void Connection::report_terminal_mode() {
    WG_ON_THREAD(loop_thread_);
    std::string in_use = transport_mode_in_use();
    if (in_use == reported_mode_) return;
    reported_mode_ = in_use;
    link_->to_host({FromConnection::Kind::Mode, shared_from_this(), std::move(in_use)});
}

void Connection::queue_text(const SharedText& text) {
    WG_ON_THREAD(loop_thread_);
    if (state_ != State::Open || !text || text->empty()) return;
    push_or_drop(transport_encode(text));
}

void Connection::push_or_drop(SharedText text) {
    WG_ON_THREAD(loop_thread_);
    if (!queue_.push(text)) {
        // One pass may queue more than the bound for a reader that keeps up
        // (a burst of input fanned out): what waits goes now, and only a
        // socket that takes none of it marks a client that stopped reading.
        flush();
        if (state_ == State::Closed) return;
        if (!queue_.push(std::move(text))) {
            // The client stopped reading; it must not hold the others up.
            close_now("output queue passed " + std::to_string(limits_.max_queue) + " bytes");
            return;
        }
    }
    schedule_flush();
}

void Connection::send_raw(std::string bytes) {
    WG_ON_THREAD(loop_thread_);
    if (state_ == State::Closed || bytes.empty()) return;
    push_or_drop(std::make_shared<const std::string>(std::move(bytes)));
}

void Connection::schedule_flush() {
    WG_ON_THREAD(loop_thread_);
    // Everything queued during this pass of the loop goes out in one send;
    // a connection waiting for room in its socket sends when it has some.
    if (flush_posted_ || waiting_writable_) return;
    flush_posted_ = true;
    flush_list_.add(shared_from_this());
}

void Connection::flush_due() {
    WG_ON_THREAD(loop_thread_);
    flush_posted_ = false;
    flush();
}

void Connection::flush() {
    WG_ON_THREAD(loop_thread_);
    if (state_ == State::Closed || waiting_writable_) return;
    while (queue_.has_pending() || queue_.writing()) {
        const std::string_view bytes = queue_.start_write();
        boost::system::error_code ec;
        const std::size_t sent = transport_send(bytes, ec);
        queue_.finish_write(sent);
        if (ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again) {
            transport_failed(ec);
            return;
        }
        if (queue_.writing()) {
            waiting_writable_ = true;
            transport_wait_writable();
            return;
        }
    }
    if (state_ == State::Draining) finish_close();
}

void Connection::writable(const boost::system::error_code& ec) {
    WG_ON_THREAD(loop_thread_);
    waiting_writable_ = false;
    if (ec) {
        transport_failed(ec);
        return;
    }
    flush();
}

void Connection::receive_line(std::string line) {
    WG_ON_THREAD(loop_thread_);
    if (state_ != State::Open) return;
    count_as_input();
    if (line.size() > limits_.line_capacity) line.resize(limits_.line_capacity);
    link_->to_host({FromConnection::Kind::Line, shared_from_this(), std::move(line)});
}

void Connection::line_was_cut() {
    WG_ON_THREAD(loop_thread_);
    queue_text(std::make_shared<const std::string>("Your line was cut after " + std::to_string(limits_.line_capacity) +
                                                   " bytes; the rest was dropped.\r\n"));
}

void Connection::begin_close(std::string_view reason) {
    WG_ON_THREAD(loop_thread_);
    if (state_ != State::Open) return;
    if (!reason.empty()) console_line("closing " + describe() + ": " + std::string(reason));
    state_ = State::Draining;
    timer().expires_after(CLOSE_GRACE);  // cancels the idle check's wait
    timer().async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec && self->state_ == State::Draining) self->finish_close();
    });
    flush();
}

void Connection::close_now(std::string_view reason) {
    WG_ON_THREAD(loop_thread_);
    if (state_ == State::Closed) return;
    if (!reason.empty()) console_line("disconnecting " + describe() + ": " + std::string(reason));
    queue_.drop_pending();
    finish_close();
}

void Connection::transport_failed(const boost::system::error_code& ec) {
    WG_ON_THREAD(loop_thread_);
    if (state_ == State::Closed) return;
    // A peer that went away is ordinary; anything else is worth a line.
    bool ordinary = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
                    ec == boost::asio::error::broken_pipe || ec == boost::asio::error::operation_aborted;
    if (!ordinary) console_line("connection " + describe() + ": " + ec.message());
    queue_.drop_pending();
    finish_close();
}

void Connection::finish_close() {
    WG_ON_THREAD(loop_thread_);
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    if (timer_) timer_->cancel();
    transport_close();
    if (closed_reported_) return;
    closed_reported_ = true;
    link_->to_host({FromConnection::Kind::Closed, shared_from_this(), {}});
}

boost::asio::steady_timer& Connection::timer() {
    WG_ON_THREAD(loop_thread_);
    if (!timer_) timer_ = std::make_unique<boost::asio::steady_timer>(io_);
    return *timer_;
}

void Connection::count_as_input() {
    WG_ON_THREAD(loop_thread_);
    if (state_ != State::Open) return;
    last_input_ = std::chrono::steady_clock::now();
    idle_warned_ = false;
}

// The warning comes a minute before the timeout, or halfway to a timeout of
// under two minutes, so that there is time to answer it.
std::chrono::seconds Connection::idle_warning_after() const {
    const unsigned t = limits_.idle_timeout;
    return std::chrono::seconds(t >= 120 ? t - 60 : t / 2);
}

void Connection::arm_idle_timer() {
    WG_ON_THREAD(loop_thread_);
    if (limits_.idle_timeout == 0 || state_ != State::Open) return;
    auto due = last_input_ + (idle_warned_ ? std::chrono::seconds(limits_.idle_timeout) : idle_warning_after());
    timer().expires_at(due);
    timer().async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        if (!ec) self->idle_check();
    });
}

void Connection::idle_check() {
    WG_ON_THREAD(loop_thread_);
    if (state_ != State::Open) return;
    // The timer is not reset at every input line; it looks again when it fires.
    const auto idle = std::chrono::steady_clock::now() - last_input_;
    if (idle >= std::chrono::seconds(limits_.idle_timeout)) {
        queue_text(std::make_shared<const std::string>("\r\nNo input for too long; disconnected.\r\n"));
        begin_close("idle for " + std::to_string(limits_.idle_timeout) + " seconds");
        return;
    }
    if (!idle_warned_ && idle >= idle_warning_after()) {
        idle_warned_ = true;
        const unsigned left = limits_.idle_timeout - static_cast<unsigned>(idle_warning_after().count());
        const std::string when = left == 60 ? "1 minute" : std::to_string(left) + " seconds";
        queue_text(std::make_shared<const std::string>("You will be disconnected in " + when +
                                                       " for inactivity; press Enter to stay.\r\n"));
    }
    arm_idle_timer();
}

}  // namespace wg::live
