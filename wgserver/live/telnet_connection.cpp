// The telnet transport: a TCP socket speaking telnet through the codec.
#include "wgserver/live/telnet_connection.h"

#include <cstring>

#include <boost/asio/write.hpp>

namespace wg::live {

namespace {

TelnetLimits codec_limits(const ConnectionLimits& limits) {
    TelnetLimits t;
    t.line_capacity = limits.line_capacity;
    return t;
}

}  // namespace

TelnetConnection::TelnetConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket,
                                   const ConnectionLimits& limits, std::string peer_address)
    : Connection(io, limits, std::move(peer_address)), socket_(std::move(socket)), codec_(codec_limits(limits)) {}

void TelnetConnection::set_echo(bool on) {
    codec_.set_echo(on);
    // A client that refused our echo shows what it types itself; ask again,
    // so that a password stays off its screen if it now agrees.
    if (!on && !codec_.local_enabled(OPT_ECHO)) send_raw(codec_.request_local(OPT_ECHO, true));
}

void TelnetConnection::last_words(std::string_view text) {
    if (!socket_.is_open()) return;
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    socket_.write_some(boost::asio::buffer(text.data(), text.size()), ignored);
}

void TelnetConnection::transport_start() {
    send_raw(codec_.start());
    read_more();
}

void TelnetConnection::read_more() {
    socket_.async_read_some(boost::asio::buffer(read_buffer_),
                            [self = self()](
                                const boost::system::error_code& ec, std::size_t size) {
                                if (ec) {
                                    self->transport_failed(ec);
                                    return;
                                }
                                self->received(size);
                            });
}

void TelnetConnection::received(std::size_t size) {
    if (!reading()) return;
    // Fed up to each line end at a time, so that a change of echo made for
    // the next prompt (a password) holds for the bytes typed after the line.
    const auto* bytes = reinterpret_cast<const uint8_t*>(read_buffer_.data());
    std::size_t pos = 0;
    while (pos < size && reading()) {
        std::size_t end = pos;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        if (end < size) ++end;
        TelnetInput in;
        codec_.feed(std::span<const uint8_t>(bytes + pos, end - pos), in);
        pos = end;
        if (in.tls) {
            send(std::string_view("This port speaks telnet, not TLS: connect with a telnet client.\r\n"));
            close_after_output("TLS handshake on the telnet port");
            return;
        }
        send_raw(std::move(in.reply));
        for (auto& line : in.lines) receive_line(std::move(line));
        if (in.flooding && reading()) {
            send(std::string_view("\r\nInput line far too long; disconnected.\r\n"));
            close_after_output("input without a line end past the limit");
            return;
        }
    }
    if (reading()) read_more();
}

void TelnetConnection::transport_write(std::vector<boost::asio::const_buffer> buffers) {
    boost::asio::async_write(socket_, buffers,
                             [self = self()](const boost::system::error_code& ec, std::size_t) {
                                 self->write_finished(ec);
                             });
}

void TelnetConnection::transport_close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

SharedText TelnetConnection::transport_encode(SharedText text) {
    // Network text already ends its lines in CR LF; only IAC needs doubling,
    // and shared broadcast buffers are copied only when they hold one.
    if (std::memchr(text->data(), 0xFF, text->size()) == nullptr) return text;
    return std::make_shared<const std::string>(codec_.encode(*text));
}

}  // namespace wg::live
