// One connection to a Redis server on an Asio loop: connected and connected
// again with back-off, over TLS where the address asks for it, logged on with
// AUTH, commands pipelined in order and each reply handed to its command's
// callback on the loop's thread. Its members are that thread's alone
// (checked in debug builds).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/bus/redis_address.h"
#include "wgserver/bus/redis_reply.h"
#include "wgserver/text/sequence_checker.h"

namespace boost::asio::ssl {
class context;
}

namespace wg::bus {

struct RedisTls;

class RedisClient : public std::enable_shared_from_this<RedisClient> {
public:
    using Done = std::function<void(const Reply&)>;
    // `up`: the connection is ready (logged on); else `why` it is not and a
    // new try comes after the back-off.
    using StateChange = std::function<void(bool up, const std::string& why)>;

    // `tls`: the settings of a rediss:// address's connections (tls_context();
    // none: made from the address's CA file).
    static std::shared_ptr<RedisClient> create(boost::asio::io_context& io, RedisAddress address,
                                               std::shared_ptr<boost::asio::ssl::context> tls = {});
    // TLS 1.2 or later, the server's certificate checked against `ca_file`
    // (empty: the system's store); nothing with `error` when the file cannot be read.
    static std::shared_ptr<boost::asio::ssl::context> tls_context(const std::string& ca_file, std::string& error);
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    void start(StateChange on_state = {});
    // Closes the connection; no callback runs after this.
    void stop();
    bool connected() const {
        WG_ON_THREAD(loop_thread_);
        return state_ == State::Ready;
    }

    // Sent when the connection is ready (at once if it is). A command sent
    // that loses its connection before the reply is answered with an error
    // starting "connection lost": whether it was carried out is unknown. One
    // not sent yet waits for the next connection.
    void command(std::vector<std::string> args, Done done);

    const RedisAddress& address() const { return address_; }
    // The back-off between tries: from the first, doubled after each failure up to the last.
    static constexpr std::chrono::milliseconds FIRST_RETRY{100}, LAST_RETRY{2000};
    static constexpr std::chrono::seconds CONNECT_TIMEOUT{3};

private:
    RedisClient(boost::asio::io_context& io, RedisAddress address, std::shared_ptr<boost::asio::ssl::context> tls);
    enum class State { Idle, Connecting, LoggingOn, Ready, Waiting, Stopped };
    struct Pending {
        std::vector<std::string> args;
        Done done;
    };

    void connect();
    void connect_server();
    // The master's address from the Sentinel at `index` (or the next ones);
    // `failed`: why those before could not say.
    struct SentinelQuery;
    void ask_sentinel(std::size_t index, std::string failed);
    void sentinel_ask(const std::shared_ptr<SentinelQuery>& query, unsigned generation);
    void sentinel_read(const std::shared_ptr<SentinelQuery>& query, unsigned generation);
    void sentinel_failed(SentinelQuery& query, const std::string& why);
    std::shared_ptr<SentinelQuery> sentinel_;  // the query under way
    void connected_socket();
    void handshake();
    void session_ready();
    boost::asio::ip::tcp::socket& socket();
    void lost(const std::string& why);
    void send_waiting();
    void write_more();
    void read_more();

    boost::asio::io_context& io_;
    RedisAddress address_;
    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::ip::tcp::socket socket_;  // a plain connection's
    std::shared_ptr<boost::asio::ssl::context> tls_context_;
    std::string tls_error_;  // why there are none
    // A TLS connection's stream and socket, new for each connection; a
    // connection's handlers that outlive it keep theirs.
    std::shared_ptr<RedisTls> tls_;
    bool handshaking_ = false;
    boost::asio::steady_timer timer_;
    State state_ = State::Idle;
    std::chrono::milliseconds retry_ = FIRST_RETRY;
    StateChange on_state_;
    std::deque<Pending> waiting_;  // not sent yet
    std::deque<Done> in_flight_;   // sent, in the order of their replies
    std::string out_, writing_;    // bytes to write; those being written
    bool write_busy_ = false;
    std::unique_ptr<ReplyReader> reader_;
    std::vector<char> in_buffer_;
    unsigned generation_ = 0;  // a connection's handlers that outlive it do nothing
    [[no_unique_address]] live::SequenceChecker loop_thread_;
};

}  // namespace wg::bus
