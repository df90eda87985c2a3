// An edge of a room on Redis: telnet connections on I/O threads, their events to the core, the core's output to them.
#include "wgserver/edge/edge_server.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>

#include <boost/asio/post.hpp>

#include "wgserver/net/address_text.h"
#include "wgserver/net/console.h"
#include "wgserver/net/telnet_connection.h"

namespace wg::edge {

namespace asio = boost::asio;
using asio::ip::tcp;
using live::console_line;

namespace {

constexpr int BLOCK_MS = 1000;
constexpr std::size_t READ_COUNT = 100;
constexpr auto HEARTBEAT_EVERY = std::chrono::seconds(1);
// How long a stop waits for the core to hear of the closes.
constexpr auto STOP_GRACE = std::chrono::seconds(3);

// The batch's kinds are the connection's messages, in the same order.
static_assert(static_cast<int>(bus::EdgeBatch::Kind::Start) == static_cast<int>(live::ToConnection::Kind::Start));
// apply() casts one enum to the other, and just two kinds are compared here: those between have to
// be kept in step by hand.
static_assert(static_cast<int>(bus::EdgeBatch::Kind::Attended) == static_cast<int>(live::ToConnection::Kind::Attended));

}  // namespace

// Makes an id of host name, process id and a random tail, so that two edges started alike still
// differ. Characters that would not do as an edge id are left out, and at most 40 are kept. If
// none is left, process 4242 with the draw 31 gives "edge/4242/0000001f".
std::string draw_process_id() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::string name;
    for (const char* c = host; *c && name.size() < 40; ++c)
        if (bus::valid_edge_id(std::string_view(c, 1))) name += *c;
    std::random_device random;
    char tail[16];
    std::snprintf(tail, sizeof tail, "%08x", random());
    return (name.empty() ? "edge" : name) + "/" + std::to_string(::getpid()) + "/" + tail;
}

// Sets up the main loop and at least one I/O thread. There are two Redis clients because a
// blocking XREAD holds up whatever is sent after it on the same connection: reader_ waits there
// for output while writer_ takes the events.
EdgeServer::EdgeServer(EdgeSettings settings)
    : settings_(std::move(settings)),
      io_threads_(std::make_unique<live::IoThreads>(std::max<std::size_t>(1, settings_.io_threads))),
      dealer_(settings_.io_thread_fill),
      held_(io_threads_->size(), 0),
      acceptor_(io_, "telnet", reserve_),
      signals_(io_, SIGINT, SIGTERM, SIGHUP),
      writer_(bus::RedisClient::create(io_, settings_.redis)),
      reader_(bus::RedisClient::create(io_, settings_.redis)),
      in_key_("gv:" + settings_.room + ":in"),
      heartbeat_timer_(io_),
      retry_timer_(io_),
      stop_timer_(io_) {
    if (settings_.edge_id.empty()) settings_.edge_id = draw_process_id();
    out_key_ = bus::edge_out_key(settings_.room, settings_.edge_id);
    events_out_ = std::make_unique<bus::StreamOutbox>(
        io_, writer_, in_key_,
        [edge = settings_.edge_id](const bus::Reply& fields) { return bus::event_seq_of(fields, edge); },
        [](const std::string& line) { console_line(line); });
    if (settings_.page.enabled)
        pages_ = std::make_unique<EdgePages>(io_, *io_threads_, reserve_, settings_.page, page_hooks());
    // Milliseconds since 1970 times 1000, to which a connection's id is added. A start at
    // 1700000000000 ms gives the base 1700000000000000; one a second later starts 1000000 higher,
    // so the runs' numbers stay apart as long as the earlier run's ids do not climb that far.
    number_base_ = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count()) *
                   1000;
}

// The functions hold a pointer to this server and share its state: held_ counts pages and telnet
// connections together, so dealing sees a thread's whole load, and a page's events take their seq
// from the same counter as the rest.
EdgePages::Hooks EdgeServer::page_hooks() {
    EdgePages::Hooks hooks;
    hooks.tell_core = [this](bus::EdgeEvent event) {
        tell_core(std::move(event));
        done_if_empty();
    };
    // The pages share the I/O threads with telnet, dealt alike.
    hooks.deal = [this] { return dealer_.deal(held_); };
    hooks.taken = [this](std::size_t thread) { ++held_[thread]; };
    hooks.gone = [this](std::size_t thread) { --held_[thread]; };
    hooks.number = [this] { return number_base_ + live::draw_connection_id(); };
    return hooks;
}

// The I/O threads call to_host() on this object, so they are joined here, while its members still
// exist.
EdgeServer::~EdgeServer() {
    connections_.clear();
    if (io_threads_) io_threads_->stop_and_join();
}

// Returns 2 if the address, a listening socket or the page cannot be set up, and 0 after a stop.
// Listening comes before the Redis clients are started, so a port already taken ends the run
// before the core hears of this edge.
int EdgeServer::run() {
    WG_ON_THREAD(main_thread_);
    boost::system::error_code ec;
    auto address = asio::ip::make_address(settings_.listen_address, ec);
    if (ec) {
        console_line("--listen: \"" + settings_.listen_address + "\" is not an IP address");
        return 2;
    }
    tcp::endpoint endpoint(address, settings_.telnet_port);
    acceptor_.listen(endpoint, ec);
    if (ec) {
        console_line("cannot listen on " + live::bracketed_host(settings_.listen_address) + ":" +
                     std::to_string(settings_.telnet_port) + " (telnet): " + ec.message());
        return 2;
    }
    if (std::string error; pages_ && !pages_->start(error)) {
        console_line("wgserver: " + error);
        return 2;
    }
    auto said_down = std::make_shared<bool>(false);
    // said_down keeps an outage to two lines: the first failure is told, further ones while still
    // down are not, and the next success is told once. A first connection that succeeds at once
    // says nothing.
    writer_->start([this, said_down](bool up, const std::string& why) {
        // Wrong credentials or a certificate not accepted are the command line's to mend.
        if (!up && (why.find("AUTH refused") != std::string::npos || why.find(": TLS: ") != std::string::npos)) {
            // These causes are told from a passing outage by the wording of why, so the strings
            // searched for must match what the client writes. _Exit leaves at once with no
            // destructors run.
            console_line("wgserver: --redis: " + why);
            std::_Exit(2);
        }
        if (up && *said_down) console_line("bus: connected to Redis at " + settings_.redis.text() + " again");
        if (!up && !*said_down) console_line("bus: " + why + "; trying again");
        *said_down = !up;
    });
    reader_->start();
    console_line("bus: edge " + settings_.edge_id + " of room \"" + settings_.room + "\" on Redis at " +
                 settings_.redis.text() + ": events to " + in_key_ + ", output from " + out_key_);
    // From the stream's end as it stands: an earlier run's batches are not this one's.
    reader_->command({"XREVRANGE", out_key_, "+", "-", "COUNT", "1"}, [this](const bus::Reply& reply) {
        // Stays 0-0 if the stream is empty or the reply is not as expected, and XREAD then begins
        // at the stream's first entry. Reading starts from this reply, so a batch added meanwhile
        // has a later id and is still read.
        last_out_id_ = "0-0";
        if (reply.type == bus::Reply::Type::Array && !reply.elements.empty() &&
            reply.elements[0].type == bus::Reply::Type::Array && !reply.elements[0].elements.empty())
            last_out_id_ = reply.elements[0].elements[0].str;
        read_more();
    });
    heartbeat();
    const tcp::endpoint bound = acceptor_.local_endpoint().value_or(tcp::endpoint{});
    console_line("listening on " + live::bracketed_host(bound.address().to_string()) + ":" +
                 std::to_string(bound.port()) + " (telnet)");
    if (!address.is_loopback())
        console_line(
            "warning: telnet carries user ids, passwords and everything else in clear text; "
            "anyone on the network path can read them");
    accept_next();
    signals_.async_wait([this](const boost::system::error_code& error, int signal_number) {
        if (!error) stop(signal_number == SIGINT ? "SIGINT" : signal_number == SIGHUP ? "SIGHUP" : "SIGTERM");
    });
    io_.run();
    writer_->stop();
    reader_->stop();
    console_line("stopped");
    return 0;
}

void EdgeServer::accept_next() {
    WG_ON_THREAD(main_thread_);
    if (stopping_) return;
    const std::size_t thread = dealer_.deal(held_);
    acceptor_.accept(
        io_threads_->context(thread), [this, thread](tcp::socket socket) { accepted(std::move(socket), thread); },
        [this] { accept_next(); });
}

void EdgeServer::accepted(tcp::socket socket, std::size_t thread) {
    WG_ON_THREAD(main_thread_);
    boost::system::error_code ignored;
    const auto peer = socket.remote_endpoint(ignored);
    auto connection = std::make_shared<live::TelnetConnection>(io_threads_->context(thread), std::move(socket),
                                                               settings_.limits, peer.address().to_string());
    // Counts telnet connections alone; pages have limits of their own. One over the limit gets no
    // link and no entry in connections_, so the closure below keeps it alive until the Abort has
    // run.
    if (connections_.size() >= settings_.max_connections) {
        // Said without waiting and dropped: the core never hears of it.
        connection->last_words("Too many connections; please try again later.\r\n");
        asio::post(io_threads_->context(thread), [connection] {
            std::string reason = "refused: this edge holds its --max-connections";
            connection->take(live::ToConnection::Kind::Abort, false, TerminalMode::Automatic, reason);
        });
    } else {
        connection->set_link(this);
        const uint64_t number = number_of(*connection);
        connections_[number] = Held{connection, thread};
        ++held_[thread];
        bus::EdgeEvent event;
        event.kind = bus::EdgeEvent::Kind::Open;
        event.connection = number;
        event.transport = std::string(connection->transport_name());
        event.peer = connection->peer_address();
        tell_core(std::move(event));
    }
    accept_next();
}

// Called on an I/O thread. Posting keeps the use of connections_, held_ and seq_ on the main
// thread, so they need no lock.
void EdgeServer::to_host(live::FromConnection message) {
    // A connection's loop: the main thread speaks to Redis.
    asio::post(io_, [this, message = std::move(message)]() mutable { from_connection(message); });
}

void EdgeServer::from_connection(live::FromConnection& message) {
    WG_ON_THREAD(main_thread_);
    const uint64_t number = number_of(*message.connection);
    bus::EdgeEvent event;
    event.connection = number;
    switch (message.kind) {
    case live::FromConnection::Kind::Line:
        event.kind = bus::EdgeEvent::Kind::Line;
        event.text = std::move(message.line);
        break;
    case live::FromConnection::Kind::Mode:
        event.kind = bus::EdgeEvent::Kind::Mode;
        event.text = std::move(message.line);
        break;
    case live::FromConnection::Kind::Closed:
        event.kind = bus::EdgeEvent::Kind::Closed;
        if (auto it = connections_.find(number); it != connections_.end()) {
            --held_[it->second.thread];
            connections_.erase(it);
        }
        break;
    }
    tell_core(std::move(event));
    done_if_empty();
}

// Redis answers one connection's commands in order, so the answer to this PING comes after those
// to the events already sent on it. Should no answer come, the grace timer in stop() ends the run.
void EdgeServer::done_if_empty() {
    WG_ON_THREAD(main_thread_);
    if (stopping_ && connections_.empty() && (!pages_ || pages_->size() == 0))
        writer_->command({"PING"}, [this](const bus::Reply&) { io_.stop(); });
}

// Numbering and sending happen in one step on the main thread, so events are handed to the outbox
// in the order of their seq, which rises by one each time; heartbeats use up numbers too.
void EdgeServer::tell_core(bus::EdgeEvent event) {
    WG_ON_THREAD(main_thread_);
    event.edge = settings_.edge_id;
    event.seq = ++seq_;
    events_out_->send(event.seq, bus::xadd_event_command(in_key_, event));
}

void EdgeServer::heartbeat() {
    WG_ON_THREAD(main_thread_);
    // Only while Redis is there: one sent later would say nothing of now.
    if (writer_->connected()) tell_core(bus::EdgeEvent{});
    heartbeat_timer_.expires_after(HEARTBEAT_EVERY);
    heartbeat_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) heartbeat();
    });
}

// Keeps one XREAD going at a time: the next is sent once the reply has been worked through, from
// last_out_id_, so batches are applied in stream order.
void EdgeServer::read_more() {
    WG_ON_THREAD(main_thread_);
    reader_->command(
        {"XREAD", "COUNT", std::to_string(READ_COUNT), "BLOCK", std::to_string(BLOCK_MS), "STREAMS", out_key_,
         last_out_id_},
        [this](const bus::Reply& reply) {
            if (reply.is_error()) {
                retry_timer_.expires_after(std::chrono::seconds(1));
                retry_timer_.async_wait([this](const boost::system::error_code& ec) {
                    if (!ec) read_more();
                });
                return;
            }
            std::string error;
            std::optional<std::vector<bus::StreamEntry>> entries = bus::stream_entries(reply, error);
            if (!entries) console_line("bus: " + out_key_ + ": " + error);
            for (const bus::StreamEntry& entry : entries.value_or(std::vector<bus::StreamEntry>{})) {
                // Ids have to rise: after 1700-5, another 1700-5 or a 1700-4 is refused and 1700-6
                // passes.
                if (!bus::stream_id_before(last_out_id_, entry.id)) {
                    console_line("bus: refused " + out_key_ + " entry " + entry.id +
                                 ", not applied: its id is not after " + last_out_id_);
                    continue;
                }
                // Moved on before decoding, so a batch that cannot be read is passed over and not
                // fetched again and again.
                last_out_id_ = entry.id;
                std::optional<bus::EdgeBatch> batch = bus::decode_edge_batch(entry.fields, error);
                // A batch written twice gets a second stream id, so the id check does not catch
                // it. After seq 41 of a run, another 41 or a 40 of that run is skipped and 42 is
                // applied; a different run is applied whatever its seq.
                if (batch && batch->run == batch_run_ && batch->seq <= batch_seq_) {
                    console_line("bus: skipped " + out_key_ + " entry " + entry.id + ": a copy of batch " +
                                 std::to_string(batch->seq) + ", applied already");
                } else if (batch) {
                    batch_run_ = batch->run;
                    batch_seq_ = batch->seq;
                    apply(*batch);
                } else
                    console_line("bus: refused " + out_key_ + " entry " + entry.id + ", not applied: " + error);
            }
            read_more();
        });
}

// Sorts the batch by I/O thread, so that a thread gets its connections' messages in one post where
// it can, not one post a message. The texts are made shared strings once, and Text messages refer
// to them by index.
void EdgeServer::apply(const bus::EdgeBatch& batch) {
    WG_ON_THREAD(main_thread_);
    std::vector<live::SharedText> texts;
    texts.reserve(batch.texts.size());
    for (const std::string& text : batch.texts) texts.push_back(std::make_shared<const std::string>(text));
    // One batch a thread, posted when the core's batch ends, or before last
    // words that must go ahead of what follows them.
    std::vector<std::shared_ptr<live::ToConnections>> out(io_threads_->size());
    std::vector<live::SharedText> frames(texts.size());
    auto post = [&](std::size_t thread) {
        if (!out[thread]) return;
        asio::post(io_threads_->context(thread), [batch = std::move(out[thread])] {
            for (live::ToConnection& item : batch->items) item.connection->apply(item, *batch);
        });
        out[thread].reset();
    };
    for (const bus::EdgeBatch::Item& item : batch.items) {
        for (uint64_t number : item.connections) {
            // Page items go to the pages even for a number they do not hold, because an Admit for
            // one has to be answered with a Closed.
            if (item.kind == bus::EdgeBatch::Kind::Page || (pages_ && pages_->holds(number))) {
                if (pages_) pages_->apply(item, number, texts, frames);
                continue;
            }
            auto held = connections_.find(number);
            if (held == connections_.end()) {
                // The core took a connection this edge never opened (an open event another hand
                // wrote): it hears that it is closed, or its session would wait for it for ever.
                if (item.kind == bus::EdgeBatch::Kind::Start) {
                    bus::EdgeEvent closed;
                    closed.kind = bus::EdgeEvent::Kind::Closed;
                    closed.connection = number;
                    tell_core(std::move(closed));
                }
                continue;  // else closed meanwhile
            }
            const std::size_t thread = held->second.thread;
            if (item.kind == bus::EdgeBatch::Kind::LastWords) {
                // For a text, last words and another text on one thread, three posts go out in
                // that order: the group so far, the last words, and the rest at the end.
                post(thread);
                asio::post(io_threads_->context(thread), [connection = held->second.connection,
                                                          text = texts[item.text]] { connection->last_words(*text); });
                continue;
            }
            if (!out[thread]) {
                out[thread] = std::make_shared<live::ToConnections>();
                out[thread]->texts = texts;
            }
            live::ToConnections& to = *out[thread];
            live::ToConnection message;
            message.connection = held->second.connection.get();
            message.kind = static_cast<live::ToConnection::Kind>(item.kind);
            message.on = item.on;
            message.mode = static_cast<TerminalMode>(item.mode);
            // There are two kinds of index: a Text points into the batch's texts, the other kinds
            // with words into this group's own list, where the first gets 0 and the next 1.
            if (item.kind == bus::EdgeBatch::Kind::Text) {
                message.index = item.text;
            } else if (live::has_words(message.kind)) {
                message.index = static_cast<uint32_t>(to.words.size());
                to.words.push_back(batch.texts[item.text]);
            }
            // The item holds a bare pointer; this reference keeps the connection alive until the
            // thread has applied it, even if it is taken out of connections_ meanwhile.
            to.keep.push_back(held->second.connection);
            to.items.push_back(message);
        }
    }
    for (std::size_t thread = 0; thread < out.size(); ++thread) post(thread);
    // The pages' messages go with the batch, not after the main thread's next pass.
    if (pages_) pages_->ship_now();
}

// Later calls do nothing. Connections are told to abort but stay in connections_ until their
// Closed messages come back, which gives the core the chance to hear of them before the loop ends
// or the grace runs out.
void EdgeServer::stop(const std::string& why) {
    WG_ON_THREAD(main_thread_);
    if (stopping_) return;
    stopping_ = true;
    console_line("stopping on " + why + ", closing its " + std::to_string(connections_.size()) + " connections");
    acceptor_.close();
    heartbeat_timer_.cancel();
    for (auto& [number, held] : connections_)
        asio::post(io_threads_->context(held.thread), [connection = held.connection] {
            std::string reason;
            connection->take(live::ToConnection::Kind::Abort, false, TerminalMode::Automatic, reason);
        });
    if (pages_) pages_->stop();
    if (connections_.empty() && (!pages_ || pages_->size() == 0)) io_.stop();
    // The core takes the rest for hang-ups when this edge falls silent.
    stop_timer_.expires_after(STOP_GRACE);
    stop_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) io_.stop();
    });
}

int run_edge(EdgeSettings settings) {
    // A write to a connection the other side has closed then returns an error; by default the
    // signal would end the process.
    std::signal(SIGPIPE, SIG_IGN);
    EdgeServer server(std::move(settings));
    return server.run();
}

}  // namespace wg::edge
