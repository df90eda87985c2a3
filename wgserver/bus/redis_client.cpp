// One connection to a Redis server on an Asio loop.
#include "wgserver/bus/redis_client.h"

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

namespace wg::bus {

namespace asio = boost::asio;
using asio::ip::tcp;

std::shared_ptr<RedisClient> RedisClient::create(asio::io_context& io, RedisAddress address) {
    return std::shared_ptr<RedisClient>(new RedisClient(io, std::move(address)));
}

RedisClient::RedisClient(asio::io_context& io, RedisAddress address)
    : io_(io), address_(std::move(address)), resolver_(io), socket_(io), timer_(io), in_buffer_(64 * 1024) {}

void RedisClient::start(StateChange on_state) {
    on_state_ = std::move(on_state);
    connect();
}

void RedisClient::stop() {
    state_ = State::Stopped;
    ++generation_;
    boost::system::error_code ignored;
    socket_.close(ignored);
    resolver_.cancel();
    timer_.cancel();
    waiting_.clear();
    in_flight_.clear();
    on_state_ = {};
}

void RedisClient::connect() {
    if (state_ == State::Stopped) return;
    state_ = State::Connecting;
    const unsigned generation = ++generation_;
    reader_ = std::make_unique<ReplyReader>();
    out_.clear();
    write_busy_ = false;
    auto self = shared_from_this();
    timer_.expires_after(CONNECT_TIMEOUT);
    timer_.async_wait([self, generation](const boost::system::error_code& ec) {
        if (!ec && generation == self->generation_ && self->state_ == State::Connecting)
            self->lost("no connection within " + std::to_string(CONNECT_TIMEOUT.count()) + " s");
    });
    resolver_.async_resolve(
        address_.host, std::to_string(address_.port),
        [self, generation](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
            if (generation != self->generation_) return;
            if (ec) return self->lost("cannot resolve " + self->address_.host + ": " + ec.message());
            asio::async_connect(self->socket_, results,
                                [self, generation](const boost::system::error_code& error, const tcp::endpoint&) {
                                    if (generation != self->generation_) return;
                                    if (error) return self->lost(error.message());
                                    self->connected_socket();
                                });
        });
}

void RedisClient::connected_socket() {
    timer_.cancel();
    boost::system::error_code ignored;
    socket_.set_option(tcp::no_delay(true), ignored);
    read_more();
    if (address_.password.empty()) {
        state_ = State::Ready;
        retry_ = FIRST_RETRY;
        if (on_state_) on_state_(true, {});
        send_waiting();
        return;
    }
    state_ = State::LoggingOn;
    std::vector<std::string> auth{"AUTH"};
    if (!address_.user.empty()) auth.push_back(address_.user);
    auth.push_back(address_.password);
    out_ += format_command(auth);
    auto self = shared_from_this();
    const unsigned generation = generation_;
    in_flight_.push_back([self, generation](const Reply& reply) {
        if (generation != self->generation_) return;
        if (reply.is_error()) {
            // The server's words say which (wrong password, no such user); the password is not among them.
            self->lost("AUTH refused" +
                       (self->address_.user.empty() ? "" : " for user \"" + self->address_.user + "\"") + ": " +
                       reply.str);
            return;
        }
        self->state_ = State::Ready;
        self->retry_ = FIRST_RETRY;
        if (self->on_state_) self->on_state_(true, {});
        self->send_waiting();
    });
    write_more();
}

void RedisClient::lost(const std::string& why) {
    if (state_ == State::Stopped) return;
    ++generation_;
    boost::system::error_code ignored;
    socket_.close(ignored);
    state_ = State::Waiting;
    std::deque<Done> unanswered;
    unanswered.swap(in_flight_);
    const Reply error = Reply::error("connection lost to " + address_.text() + ": " + why);
    const std::chrono::milliseconds wait = retry_;
    retry_ = std::min(retry_ * 2, LAST_RETRY);
    auto self = shared_from_this();
    const unsigned generation = generation_;
    timer_.expires_after(wait);
    timer_.async_wait([self, generation](const boost::system::error_code& ec) {
        if (!ec && generation == self->generation_) self->connect();
    });
    if (on_state_) on_state_(false, "Redis at " + address_.text() + ": " + why);
    for (Done& done : unanswered)
        if (done) done(error);
}

void RedisClient::command(std::vector<std::string> args, Done done) {
    if (state_ == State::Stopped) return;
    waiting_.push_back(Pending{std::move(args), std::move(done)});
    if (state_ == State::Ready) send_waiting();
}

void RedisClient::send_waiting() {
    while (!waiting_.empty() && state_ == State::Ready) {
        Pending pending = std::move(waiting_.front());
        waiting_.pop_front();
        out_ += format_command(pending.args);
        in_flight_.push_back(std::move(pending.done));
    }
    write_more();
}

void RedisClient::write_more() {
    if (write_busy_ || out_.empty()) return;
    write_busy_ = true;
    writing_.swap(out_);
    out_.clear();
    auto self = shared_from_this();
    const unsigned generation = generation_;
    asio::async_write(socket_, asio::buffer(writing_),
                      [self, generation](const boost::system::error_code& ec, std::size_t) {
                          if (generation != self->generation_) return;
                          self->write_busy_ = false;
                          if (ec) return self->lost("write: " + ec.message());
                          self->write_more();
                      });
}

void RedisClient::read_more() {
    auto self = shared_from_this();
    const unsigned generation = generation_;
    socket_.async_read_some(
        asio::buffer(in_buffer_), [self, generation](const boost::system::error_code& ec, std::size_t n) {
            if (generation != self->generation_) return;
            if (ec) return self->lost(ec == asio::error::eof ? "the server closed the connection" : ec.message());
            self->reader_->feed(std::string_view(self->in_buffer_.data(), n));
            std::string error;
            while (std::optional<Reply> reply = self->reader_->next(error)) {
                if (self->in_flight_.empty()) return self->lost("a reply to no command");
                Done done = std::move(self->in_flight_.front());
                self->in_flight_.pop_front();
                if (done) done(*reply);
                // The callback may have stopped the client or lost the connection.
                if (generation != self->generation_) return;
            }
            if (!error.empty()) return self->lost(error);
            self->read_more();
        });
}

}  // namespace wg::bus
