// The telnet transport: a TCP socket speaking telnet through the codec.
#pragma once

#include <array>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "wgserver/live/connection.h"
#include "wgserver/telnet/telnet_codec.h"

namespace wg::live {

// Carries a user's session over a TCP socket: a read fills read_buffer_, codec_ turns the bytes
// into lines, and the next read starts only after those are handled, so one buffer is enough.
class TelnetConnection final : public Connection {
public:
    TelnetConnection(boost::asio::io_context& io, boost::asio::ip::tcp::socket socket,
                     const ConnectionLimits& limits, std::string peer_address);

    std::string_view transport_name() const override { return "telnet"; }
    void set_echo(bool on) override;
    void last_words(std::string_view text) override;

private:
    void transport_start() override;
    void transport_write(std::vector<boost::asio::const_buffer> buffers) override;
    void transport_close() override;
    SharedText transport_encode(SharedText text) override;

    // Pending reads and writes hold this pointer, which keeps the connection alive until their
    // handlers have run. It needs a shared_ptr owner, so it cannot be used in the constructor.
    std::shared_ptr<TelnetConnection> self() {
        return std::static_pointer_cast<TelnetConnection>(shared_from_this());
    }
    void read_more();
    void received(std::size_t size);

    boost::asio::ip::tcp::socket socket_;
    TelnetCodec codec_;
    std::array<char, 4096> read_buffer_{};
};

}  // namespace wg::live
