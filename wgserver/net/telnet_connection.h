// The telnet transport: a TCP socket speaking telnet through the codec.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "wgserver/net/connection.h"
#include "wgserver/telnet/telnet_codec.h"

namespace wg::live {

class TelnetConnection final : public Connection {
public:
    TelnetConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket, const ConnectionLimits& limits,
                     std::string peer_address);

    std::string_view transport_name() const override { return "telnet"; }
    void last_words(std::string_view text) override;

private:
    void transport_start() override;
    void transport_set_echo(bool on) override;
    void transport_set_terminal_mode(TerminalMode mode) override;
    std::string transport_mode_in_use() const override;
    void transport_resume() override;
    std::size_t transport_send(std::string_view bytes, boost::system::error_code& ec) override;
    void transport_wait_writable() override;
    void transport_close() override;
    SharedText transport_encode(const SharedText& text) override;

    std::shared_ptr<TelnetConnection> self() { return std::static_pointer_cast<TelnetConnection>(shared_from_this()); }
    void read_more();
    void read_ready();
    // False once the connection stops reading or holds input back.
    bool received(const uint8_t* bytes, std::size_t size);

    boost::asio::ip::tcp::socket socket_;
    TelnetCodec codec_;
    int native_fd_;         // for last_words from another thread
    bool holding_ = false;  // input after a line waits for the host's answer
    std::string held_;
};

}  // namespace wg::live
