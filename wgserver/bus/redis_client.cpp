// One connection to a Redis server on an Asio loop.
#include "wgserver/bus/redis_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <charconv>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

namespace wg::bus {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// A connection is built step by step: connect() asks a Sentinel if there are any, then come
// resolving, TCP, the TLS handshake if wanted, and session_ready(), which logs on if there is a
// password and lets the commands out. A command moves from waiting_ to in_flight_ as its bytes
// join out_, and replies are matched to in_flight_ from the front, as Redis answers in order.
// lost() answers the commands in flight with an error, keeps the waiting ones and arms the next
// connect(). generation_ rises with each connect, loss and stop, so callbacks of an earlier
// connection see another number and return.
struct RedisTls {
    ssl::stream<tcp::socket> stream;
    RedisTls(asio::io_context& io, ssl::context& context) : stream(io, context) {}
};

// A question to a Sentinel: which address the master has now.
struct RedisClient::SentinelQuery {
    // The handlers hold the query by shared_ptr, so its request and buffer outlive an operation
    // under way even after sentinel_ has moved on to the next query.
    tcp::socket socket;
    ReplyReader reader;
    std::size_t index = 0;
    std::string where, request;
    std::array<char, 4096> buffer{};
    explicit SentinelQuery(asio::io_context& io) : socket(io) {}
};

namespace {

// Reads and writes on whichever stream the connection has.
template <class Handler>
void read_some(const std::shared_ptr<RedisTls>& tls, tcp::socket& socket, asio::mutable_buffer buffer,
               Handler&& handler) {
    if (tls)
        tls->stream.async_read_some(buffer, std::forward<Handler>(handler));
    else
        socket.async_read_some(buffer, std::forward<Handler>(handler));
}

// async_write calls the handler once the whole buffer is written or the write failed. The buffer's
// bytes must stay in place and unchanged until then.
template <class Handler>
void write_all(const std::shared_ptr<RedisTls>& tls, tcp::socket& socket, asio::const_buffer buffer,
               Handler&& handler) {
    if (tls)
        asio::async_write(tls->stream, buffer, std::forward<Handler>(handler));
    else
        asio::async_write(socket, buffer, std::forward<Handler>(handler));
}

}  // namespace

std::shared_ptr<RedisClient> RedisClient::create(asio::io_context& io, RedisAddress address,
                                                 std::shared_ptr<ssl::context> tls) {
    // Without settings given, a rediss:// address's own; each try says why they cannot be made.
    std::string error;
    if (address.tls && !tls) tls = tls_context(address.ca_file, error);
    // The methods call shared_from_this(), so the client must be owned by a shared_ptr before
    // start().
    auto client = std::shared_ptr<RedisClient>(new RedisClient(io, std::move(address), std::move(tls)));
    client->tls_error_ = error;
    return client;
}

std::shared_ptr<ssl::context> RedisClient::tls_context(const std::string& ca_file, std::string& error) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    // This leaves TLS 1.2 and newer.
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // The certificate's chain is checked during the handshake; the name it must carry is set for
    // each connection in handshake().
    context->set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    if (ca_file.empty())
        context->set_default_verify_paths(ec);
    else
        context->load_verify_file(ca_file, ec);
    if (ec) {
        error = ca_file.empty() ? "the system's certificate store: " + ec.message()
                                : ca_file + ": no certificates read from it (" + ec.message() + ")";
        return nullptr;
    }
    return context;
}

RedisClient::RedisClient(asio::io_context& io, RedisAddress address, std::shared_ptr<ssl::context> tls)
    : io_(io),
      address_(std::move(address)),
      resolver_(io),
      socket_(io),
      tls_context_(std::move(tls)),
      timer_(io),
      in_buffer_(64 * 1024) {}

// With TLS this is the TCP socket beneath the session, so connecting and closing work the same way
// for both kinds.
tcp::socket& RedisClient::socket() { return tls_ ? tls_->stream.next_layer() : socket_; }

void RedisClient::start(StateChange on_state) {
    WG_ON_THREAD(loop_thread_);
    on_state_ = std::move(on_state);
    connect();
}

void RedisClient::stop() {
    WG_ON_THREAD(loop_thread_);
    // Stopped is final: connect(), lost() and command() return at once in this state, so a stopped
    // client cannot be started again.
    state_ = State::Stopped;
    ++generation_;
    boost::system::error_code ignored;
    socket().close(ignored);
    if (sentinel_) sentinel_->socket.close(ignored);
    resolver_.cancel();
    timer_.cancel();
    // The callbacks of waiting and unanswered commands are dropped without being called. A caller
    // that needs an answer to go on gets none after stop().
    waiting_.clear();
    in_flight_.clear();
    on_state_ = {};
}

void RedisClient::connect() {
    WG_ON_THREAD(loop_thread_);
    if (state_ == State::Stopped) return;
    state_ = State::Connecting;
    const unsigned generation = ++generation_;
    // A new reader, so that half a reply from the old connection is not joined to the first bytes
    // of the new one.
    reader_ = std::make_unique<ReplyReader>();
    // Bytes not yet written belong to commands lost() has already answered with an error; sending
    // them now would bring replies nobody waits for.
    out_.clear();
    // The old connection's write handler returns at the generation check without clearing this
    // flag. Left set, it would block every write on the new connection.
    write_busy_ = false;
    // Each connection needs a TLS stream of its own. The old one lives on in the handlers that
    // captured it until they have run.
    tls_.reset();
    handshaking_ = false;
    if (address_.tls) {
        if (!tls_context_) return lost("TLS: " + tls_error_);
        tls_ = std::make_shared<RedisTls>(io_, *tls_context_);
    }
    auto self = shared_from_this();
    // One limit covers the Sentinels, the resolving, the TCP connection and the handshake
    // together. The same timer serves lost() for the wait before the next try.
    timer_.expires_after(CONNECT_TIMEOUT);
    timer_.async_wait([self, generation](const boost::system::error_code& ec) {
        WG_ON_THREAD(self->loop_thread_);
        // The state is checked too, as this handler may already be queued when session_ready()
        // cancels the timer; its `ec` is then still clear.
        if (ec || generation != self->generation_ || self->state_ != State::Connecting) return;
        const std::string within = " within " + std::to_string(CONNECT_TIMEOUT.count()) + " s";
        // Connected, but no TLS session: a plain port waits for a command that never ends.
        self->lost(self->handshaking_ ? "TLS: no TLS session" + within + "; is it Redis's TLS port?"
                                      : "no connection" + within);
    });
    if (!address_.sentinels.empty()) return ask_sentinel(0, {});
    connect_server();
}

void RedisClient::connect_server() {
    WG_ON_THREAD(loop_thread_);
    auto self = shared_from_this();
    const unsigned generation = generation_;
    resolver_.async_resolve(
        address_.host, std::to_string(address_.port),
        [self, generation](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
            WG_ON_THREAD(self->loop_thread_);
            if (generation != self->generation_) return;
            if (ec) return self->lost("cannot resolve " + self->address_.host + ": " + ec.message());
            // The addresses the name resolved to are tried in turn until one connects.
            asio::async_connect(self->socket(), results,
                                [self, generation](const boost::system::error_code& error, const tcp::endpoint&) {
                                    WG_ON_THREAD(self->loop_thread_);
                                    if (generation != self->generation_) return;
                                    if (error) return self->lost(error.message());
                                    self->connected_socket();
                                });
        });
}

void RedisClient::ask_sentinel(std::size_t index, std::string failed) {
    WG_ON_THREAD(loop_thread_);
    // The end of the list: none gave a usable answer, and `failed` holds the last one's reason.
    // The next connect() begins again with the first.
    if (index == address_.sentinels.size())
        return lost("no Sentinel names the master \"" + address_.master + "\" (" + failed + ")");
    const auto& [host, port] = address_.sentinels[index];
    // Kept in sentinel_ as well, so that stop() and lost() can close its socket while the question
    // is under way.
    auto query = sentinel_ = std::make_shared<SentinelQuery>(io_);
    query->index = index;
    query->where = "Sentinel " + host + ":" + std::to_string(port);
    query->request = format_command({"SENTINEL", "get-master-addr-by-name", address_.master});
    auto self = shared_from_this();
    const unsigned generation = generation_;
    resolver_.async_resolve(
        host, std::to_string(port),
        [self, generation, query](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
            WG_ON_THREAD(self->loop_thread_);
            if (generation != self->generation_) return;
            if (ec) return self->sentinel_failed(*query, ec.message());
            asio::async_connect(
                query->socket, results,
                [self, generation, query](const boost::system::error_code& error, const tcp::endpoint&) {
                    WG_ON_THREAD(self->loop_thread_);
                    if (generation != self->generation_) return;
                    if (error) return self->sentinel_failed(*query, error.message());
                    self->sentinel_ask(query, generation);
                });
        });
}

void RedisClient::sentinel_ask(const std::shared_ptr<SentinelQuery>& query, unsigned generation) {
    WG_ON_THREAD(loop_thread_);
    auto self = shared_from_this();
    asio::async_write(query->socket, asio::buffer(query->request),
                      [self, generation, query](const boost::system::error_code& ec, std::size_t) {
                          WG_ON_THREAD(self->loop_thread_);
                          if (generation != self->generation_) return;
                          if (ec) return self->sentinel_failed(*query, ec.message());
                          self->sentinel_read(query, generation);
                      });
}

void RedisClient::sentinel_read(const std::shared_ptr<SentinelQuery>& query, unsigned generation) {
    WG_ON_THREAD(loop_thread_);
    auto self = shared_from_this();
    query->socket.async_read_some(asio::buffer(query->buffer), [self, generation, query](
                                                                   const boost::system::error_code& ec, std::size_t n) {
        WG_ON_THREAD(self->loop_thread_);
        if (generation != self->generation_) return;
        if (ec) return self->sentinel_failed(*query, ec.message());
        query->reader.feed(std::string_view(query->buffer.data(), n));
        std::string error;
        const std::optional<Reply> reply = query->reader.next(error);
        // No reply and no error means that the answer has only come in part: more is read and fed
        // to the same reader.
        if (!reply) {
            if (!error.empty()) return self->sentinel_failed(*query, error);
            return self->sentinel_read(query, generation);
        }
        boost::system::error_code ignored;
        query->socket.close(ignored);
        unsigned port = 0;
        // The answer wanted is an array of two, the host and then the port as text. A reply of
        // another shape still gives port_text something to refer to, and !named refuses it below.
        const bool named = reply->type == Reply::Type::Array && reply->elements.size() == 2;
        const std::string& port_text = named ? reply->elements[1].str : reply->str;
        const auto [end, parsed] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (!named || parsed != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
            return self->sentinel_failed(
                *query, reply->is_nil() ? "it watches no master of that name" : "its answer: " + reply->describe());
        // The master's address replaces the one before, so messages and the certificate check use
        // it. The list of Sentinels stays, and the next connect() asks again.
        self->address_.host = reply->elements[0].str;
        self->address_.port = static_cast<uint16_t>(port);
        self->connect_server();
    });
}

// Moves on to the next Sentinel in the list, with this one's name and reason for the message in
// case it was the last.
void RedisClient::sentinel_failed(SentinelQuery& query, const std::string& why) {
    WG_ON_THREAD(loop_thread_);
    boost::system::error_code ignored;
    query.socket.close(ignored);
    ask_sentinel(query.index + 1, query.where + ": " + why);
}

void RedisClient::connected_socket() {
    WG_ON_THREAD(loop_thread_);
    boost::system::error_code ignored;
    // Without this, small commands could be held back while earlier data is unacknowledged. A
    // failure costs only speed, so it is ignored.
    socket().set_option(tcp::no_delay(true), ignored);
    if (tls_) return handshake();
    session_ready();
}

void RedisClient::handshake() {
    WG_ON_THREAD(loop_thread_);
    SSL* ssl = tls_->stream.native_handle();
    // The name the certificate must carry: the address's host, an IP address or a DNS name.
    boost::system::error_code ec;
    // Used only to tell the two kinds apart: `ec` is clear when the host is an IP address.
    asio::ip::make_address(address_.host, ec);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (!ec) {
        X509_VERIFY_PARAM_set1_ip_asc(param, address_.host.c_str());
    } else {
        // A '*' must stand for a whole label: "*.example.com" can match, "r*.example.com" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, address_.host.c_str(), address_.host.size());
        // Names the host to the server, which may choose its certificate by it. The extension
        // carries DNS names only, so an IP address is not sent.
        SSL_set_tlsext_host_name(ssl, address_.host.c_str());
    }
    auto self = shared_from_this();
    const unsigned generation = generation_;
    // Lets the connect timeout tell a handshake that hangs from a TCP connection that was not
    // made.
    handshaking_ = true;
    tls_->stream.async_handshake(
        ssl::stream_base::client, [self, generation, tls = tls_](const boost::system::error_code& error) {
            WG_ON_THREAD(self->loop_thread_);
            if (generation != self->generation_) return;
            self->handshaking_ = false;
            if (!error) return self->session_ready();
            // A refused certificate also ends the handshake with an error; the verify result tells
            // it from a server that speaks no TLS.
            const long verified = SSL_get_verify_result(tls->stream.native_handle());
            if (verified != X509_V_OK)
                return self->lost(std::string("TLS: the server's certificate is not accepted (") +
                                  X509_verify_cert_error_string(verified) + ")");
            self->lost("TLS: no TLS session (" + error.message() + "); is it Redis's TLS port?");
        });
}

void RedisClient::session_ready() {
    WG_ON_THREAD(loop_thread_);
    timer_.cancel();
    // One read is under way from here on, even with no command sent, so a close by the server is
    // noticed on an idle connection too.
    read_more();
    if (address_.password.empty()) {
        state_ = State::Ready;
        // The wait goes back to its shortest only once the session is usable. A server that
        // refuses AUTH each time is therefore asked at growing intervals.
        retry_ = FIRST_RETRY;
        if (on_state_) on_state_(true, {});
        send_waiting();
        return;
    }
    // Until the log-on is answered command() only queues, so AUTH is the first command on the
    // connection.
    state_ = State::LoggingOn;
    std::vector<std::string> auth{"AUTH"};
    if (!address_.user.empty()) auth.push_back(address_.user);
    auth.push_back(address_.password);
    // Written to out_ directly, past waiting_, which may hold commands from before the connection
    // was made.
    out_ += format_command(auth);
    auto self = shared_from_this();
    const unsigned generation = generation_;
    in_flight_.push_back([self, generation](const Reply& reply) {
        WG_ON_THREAD(self->loop_thread_);
        // lost() calls this handler too if the connection breaks before the answer. It has raised
        // generation_ by then, so the error does not lead to a second lost().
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
    WG_ON_THREAD(loop_thread_);
    if (state_ == State::Stopped) return;
    // Raised before the socket is closed, so that the handlers the closing ends do not report the
    // loss again.
    ++generation_;
    boost::system::error_code ignored;
    socket().close(ignored);
    if (sentinel_) sentinel_->socket.close(ignored);
    state_ = State::Waiting;
    std::deque<Done> unanswered;
    // Moved out first: the callbacks may give new commands, which must go to waiting_ for the next
    // connection and not among those answered here. Commands in flight are not sent again, as the
    // server may have carried them out before the loss.
    unanswered.swap(in_flight_);
    // Follower::read() tells a lost connection from a refusal by the words "connection lost" at
    // the start, so the two must change together.
    const Reply error = Reply::error("connection lost to " + address_.text() + ": " + why);
    const std::chrono::milliseconds wait = retry_;
    // The wait doubles with each loss in a row up to LAST_RETRY: from a first wait of w come w,
    // 2w, 4w and so on.
    retry_ = std::min(retry_ * 2, LAST_RETRY);
    auto self = shared_from_this();
    const unsigned generation = generation_;
    // Armed before the callbacks below run, so that one which stops the client also cancels this
    // wait.
    timer_.expires_after(wait);
    timer_.async_wait([self, generation](const boost::system::error_code& ec) {
        WG_ON_THREAD(self->loop_thread_);
        if (!ec && generation == self->generation_) self->connect();
    });
    if (on_state_) on_state_(false, "Redis at " + address_.text() + ": " + why);
    for (Done& done : unanswered)
        if (done) done(error);
}

void RedisClient::command(std::vector<std::string> args, Done done) {
    WG_ON_THREAD(loop_thread_);
    // After stop() a command is dropped and its `done` is not called.
    if (state_ == State::Stopped) return;
    waiting_.push_back(Pending{std::move(args), std::move(done)});
    // In the other states the command waits, across failed tries as well, until a session is
    // ready. Here older waiting commands go out before it.
    if (state_ == State::Ready) send_waiting();
}

void RedisClient::send_waiting() {
    WG_ON_THREAD(loop_thread_);
    while (!waiting_.empty() && state_ == State::Ready) {
        Pending pending = std::move(waiting_.front());
        waiting_.pop_front();
        out_ += format_command(pending.args);
        // An empty callback is queued too: each command needs its place, or the replies after it
        // would go to the wrong callers. Commands are sent without waiting for earlier replies, so
        // one that blocks on the server holds up those behind it.
        in_flight_.push_back(std::move(pending.done));
    }
    write_more();
}

void RedisClient::write_more() {
    WG_ON_THREAD(loop_thread_);
    // One write at a time, since two on the same stream could mix their bytes. The handler calls
    // this again for what has gathered meanwhile.
    if (write_busy_ || out_.empty()) return;
    write_busy_ = true;
    // The bytes being written must not move or change, so new commands go to out_. Two given
    // during one write leave together in the next.
    writing_.swap(out_);
    out_.clear();
    auto self = shared_from_this();
    const unsigned generation = generation_;
    write_all(tls_, socket_, asio::buffer(writing_),
              [self, generation, tls = tls_](const boost::system::error_code& ec, std::size_t) {
                  WG_ON_THREAD(self->loop_thread_);
                  if (generation != self->generation_) return;
                  self->write_busy_ = false;
                  if (ec) return self->lost("write: " + ec.message());
                  self->write_more();
              });
}

void RedisClient::read_more() {
    WG_ON_THREAD(loop_thread_);
    auto self = shared_from_this();
    const unsigned generation = generation_;
    read_some(
        tls_, socket_, asio::buffer(in_buffer_),
        [self, generation, tls = tls_](const boost::system::error_code& ec, std::size_t n) {
            WG_ON_THREAD(self->loop_thread_);
            if (generation != self->generation_) return;
            // A server that closes without ending the TLS session gives stream_truncated instead
            // of eof; both are reported as a close.
            if (ec)
                return self->lost(ec == asio::error::eof || ec == ssl::error::stream_truncated
                                      ? "the server closed the connection"
                                      : ec.message());
            self->reader_->feed(std::string_view(self->in_buffer_.data(), n));
            std::string error;
            // One chunk may hold several replies or only a part of one. The loop takes the
            // complete ones, and a part waits in the reader for the next chunk.
            while (std::optional<Reply> reply = self->reader_->next(error)) {
                // Replies and commands no longer match, so later replies could reach the wrong
                // callers; only a new connection restores the order.
                if (self->in_flight_.empty()) return self->lost("a reply to no command");
                Done done = std::move(self->in_flight_.front());
                // Taken off the queue before it is called, as the callback may give further
                // commands or stop the client, which clears the queue.
                self->in_flight_.pop_front();
                if (done) done(*reply);
                // The callback may have stopped the client or lost the connection.
                if (generation != self->generation_) return;
                // The master it was named has been made a replica: the Sentinels are asked again.
                if (reply->is_error() && reply->str.rfind("READONLY", 0) == 0 && !self->address_.sentinels.empty())
                    return self->lost("a replica now; the Sentinels are asked for the master again");
            }
            // The reader could not make sense of the bytes, so where the next reply starts is
            // unknown and the connection is given up.
            if (!error.empty()) return self->lost(error);
            // in_buffer_ is filled again only after this chunk was fed to the reader and its
            // replies were handed out.
            self->read_more();
        });
}

}  // namespace wg::bus
