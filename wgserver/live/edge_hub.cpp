// The core's end of the room's edges: their events in, their output out, the silent ones hung up.
#include "wgserver/live/edge_hub.h"

#include <string.h>

#include <random>
#include <variant>

#include <boost/asio/post.hpp>

#include "wgserver/net/console.h"
#include "wgserver/net/turn.h"
#include "wgserver/webio/page_link.h"
#include "wgserver/webio/protocol.h"

namespace wg::live {

namespace {

// How long one XREAD waits in Redis for new entries. A quiet stream still completes a read about
// once a second, and that keeps read_at_ fresh.
constexpr int BLOCK_MS = 1000;
constexpr std::size_t READ_COUNT = 1000;
// Reads that came back within this are a reader that keeps up; after a longer
// gap (Redis away) no edge has had the chance to be heard.
constexpr auto READS_FRESH = std::chrono::milliseconds(BLOCK_MS + 1500);

}  // namespace

// The hub reads through a client of its own, because a blocking XREAD holds up whatever else is
// sent on the same Redis connection. Appends go through the shared writer.
EdgeHub::EdgeHub(boost::asio::io_context& io, const bus::RedisAddress& redis, std::shared_ptr<bus::RedisClient> writer,
                 std::string room, std::chrono::seconds grace,
                 std::function<void(std::shared_ptr<ConnectionHandle>)> accept)
    : io_(io),
      reader_(bus::RedisClient::create(io, redis)),
      writer_(std::move(writer)),
      room_(std::move(room)),
      in_key_("gv:" + room_ + ":in"),
      accept_(std::move(accept)),
      grace_(grace),
      check_timer_(io),
      retry_timer_(io) {
    std::random_device random;
    // The shift clears the top bit and the final | 1 sets the lowest: draws of all zeros give 1,
    // draws of all ones give 2^63 - 1. The number goes out in each batch as its run.
    run_ = ((static_cast<uint64_t>(random()) << 32) | random()) >> 1 | 1;  // 1 or more, below 2^63
}

EdgeHub::~EdgeHub() { stop(); }

// `after` is the id of the last entry already dealt with; reading goes on with the one behind it.
// When it is empty, the stream's newest id is fetched first and the reads begin in that reply.
void EdgeHub::start(std::string after) {
    WG_ON_THREAD(host_thread_);
    reader_->start();
    read_at_ = std::chrono::steady_clock::now();
    // Edges adopted before the start have had no reader listening for them, so their silence
    // counts from here.
    for (auto& [id, edge] : edges_) edge.heard = read_at_;
    if (!after.empty()) {
        last_id_ = std::move(after);
        read_more();
        check_silence();
        console_line("bus: taking the edges' events from " + in_key_ + " after " + last_id_);
        return;
    }
    // From the stream's last entry as it stands: what edges append from now on.
    reader_->command({"XREVRANGE", in_key_, "+", "-", "COUNT", "1"}, [this, alive = alive_](const bus::Reply& reply) {
        // The callback holds its own copy of the shared flag and tests it first: once the flag is
        // false the hub may be destroyed, and stopped_ could not be read.
        if (!*alive || stopped_) return;
        // The id for an empty stream: XREAD after 0-0 delivers from the very first entry.
        // Otherwise the reply is a list of entries, each a list that begins with its id, so
        // [["5-0", [...]]] makes last_id_ 5-0.
        last_id_ = "0-0";
        if (reply.type == bus::Reply::Type::Array && !reply.elements.empty() &&
            reply.elements[0].type == bus::Reply::Type::Array && !reply.elements[0].elements.empty())
            last_id_ = reply.elements[0].elements[0].str;
        read_more();
    });
    check_silence();
    console_line("bus: taking the edges' events from " + in_key_);
}

// The destructor calls this too, so a second call does nothing. Clearing the flag makes callbacks
// that are still under way return without touching the hub.
void EdgeHub::stop() {
    if (stopped_) return;
    stopped_ = true;
    *alive_ = false;
    check_timer_.cancel();
    retry_timer_.cancel();
    reader_->stop();
}

// One read is under way at a time: the reply, or the retry timer, issues the next. last_id_ is the
// only cursor, so a read that was not applied is repeated simply by asking again.
void EdgeHub::read_more() {
    WG_ON_THREAD(host_thread_);
    if (stopped_) return;
    reader_->command(
        {"XREAD", "COUNT", std::to_string(READ_COUNT), "BLOCK", std::to_string(BLOCK_MS), "STREAMS", in_key_, last_id_},
        [this, alive = alive_](const bus::Reply& reply) {
            if (!*alive || stopped_) return;
            // Redis away (for this read, or for the appends: a line taken now
            // would be refused while the room's log cannot be written, so the
            // events wait in the stream): read again from the same place in a moment.
            if (reply.is_error() || !writer_->connected()) {
                // One second after a failed read, a quarter of a second when only the writer is
                // away. The reply is dropped and last_id_ stays, so the same entries come again.
                // read_at_ stays as well, which suspends the silence check once the gap passes
                // READS_FRESH.
                retry_timer_.expires_after(reply.is_error() ? std::chrono::seconds(1) : std::chrono::milliseconds(250));
                retry_timer_.async_wait([this, alive](const boost::system::error_code& ec) {
                    if (!ec && *alive) read_more();
                });
                return;
            }
            read_entries(reply);
            read_more();
        });
}

void EdgeHub::read_entries(const bus::Reply& reply) {
    WG_ON_THREAD(host_thread_);
    const auto now = std::chrono::steady_clock::now();
    // Back after a gap: nobody could be heard meanwhile, so the silence counts from now.
    if (now - read_at_ > READS_FRESH)
        for (auto& [id, edge] : edges_) edge.heard = now;
    // Set before the entries are decoded, so a read that brought no events still counts as one
    // that came back.
    read_at_ = now;
    std::string error;
    std::optional<std::vector<bus::StreamEntry>> entries = bus::stream_entries(reply, error);
    if (!entries) {
        console_line("bus: " + in_key_ + ": " + error);
        return;
    }
    const Turn turn;  // the events' host calls share one journal sync
    for (const bus::StreamEntry& entry : *entries) {
        // Ids must rise strictly; one equal to the cursor is refused too, so no entry is applied
        // twice.
        if (!bus::stream_id_before(last_id_, entry.id)) {
            console_line("bus: refused " + in_key_ + " entry " + entry.id + ", not applied: its id is not after " +
                         last_id_);
            continue;
        }
        // The cursor moves before the event is applied: a refused event is passed over and not
        // read again.
        last_id_ = entry.id;
        applying_ = entry.id;
        // source_ is told the id ahead of the event's effects, and gets an empty id once the whole
        // batch is through.
        if (source_) source_(entry.id);
        std::string why = apply(entry.fields);
        if (!why.empty()) console_line("bus: refused " + in_key_ + " entry " + entry.id + ", not applied: " + why);
    }
    if (source_) source_({});
}

// Returns nothing when the event was applied, else the reason, which read_entries() prints. The
// event is decoded, then checked against the edge's record, and only then are the record and its
// connections changed.
std::string EdgeHub::apply(const bus::Reply& fields) {
    WG_ON_THREAD(host_thread_);
    std::string error;
    std::optional<bus::EdgeEvent> event = bus::decode_edge_event(fields, error);
    if (!event) return error;
    using Kind = bus::EdgeEvent::Kind;
    // A record with seq 0 is one check_silence() took for dead, or an adopted one not yet heard.
    // Dead records stay in the map with their link and outbox, so an edge that returns goes on
    // with them.
    auto found = edges_.find(event->edge);
    // New, or found dead; an adopted edge's first event takes its count as it is.
    const bool fresh = found == edges_.end() || (found->second.seq == 0 && !found->second.adopted);
    // An edge's count begins at 1. With 41 taken last, 42 is the next event, 40 is refused as out
    // of order, and 1 means the edge has started again.
    const bool restart = !fresh && event->seq == 1;
    const std::string which = "edge " + event->edge + " connection " + std::to_string(event->connection);
    std::optional<web::PageMessage> request;  // a page's message, read
    // Everything is checked before anything changes: a refused event leaves no trace.
    if (fresh || restart) {
        // It holds none of this core's connections yet.
        if (event->kind != Kind::Open && event->kind != Kind::Heartbeat) {
            // The refusal travels over the edge's link, so it needs a record. A Closed gets none,
            // as the edge has already let that connection go.
            if (found != edges_.end() && event->kind != Kind::Closed) refuse(found->second, event->connection);
            return which + " is not one it holds";
        }
        // Only a new record can hit the limit. Records of dead edges still count towards it.
        if (found == edges_.end() && edges_.size() >= EDGES_MAX)
            return "edge " + event->edge + " is one more than the " + std::to_string(EDGES_MAX) + " a core keeps";
    } else {
        const Edge& edge = found->second;
        // Only a number at or below the last is refused. Gaps pass: 43 is taken after 41.
        if (event->seq <= edge.seq)
            return "edge " + event->edge + " event " + std::to_string(event->seq) + " out of order, after " +
                   std::to_string(edge.seq);
        // Terminal connections and pages share one numbering within an edge, so an Open is refused
        // when either set has the number.
        const bool holds = edge.connections.count(event->connection) != 0 || edge.pages.count(event->connection) != 0;
        if (event->kind == Kind::Open && holds) return which + " is open already";
        if (event->kind != Kind::Open && event->kind != Kind::Heartbeat && !holds) {
            if (event->kind != Kind::Closed) refuse(found->second, event->connection);
            return which + " is not one it holds";
        }
        if (edge.pages.count(event->connection)) {
            if (std::string why = check_page_event(*event, request); !why.empty()) return which + why;
        } else if (event->kind == Kind::Page) {
            return which + " is no page";
        }
    }
    if (found == edges_.end()) {
        add_edge(event->edge);
        found = edges_.find(event->edge);
    }
    Edge& edge = found->second;
    // From here the event is accepted. The edge has spoken for itself, so its own count decides
    // from now on.
    edge.adopted = false;
    if (restart) {
        // The edge began again: what its last run held is gone.
        // A page comes back by itself, with its token, perhaps through this edge: its session waits the grace.
        if (grace_.count() > 0) orphan_pages(edge, std::chrono::steady_clock::now() + grace_);
        console_line("bus: edge " + event->edge + " started again: its " + std::to_string(edge.connections.size()) +
                     " connections closed as hang-ups");
        // With a grace period, orphan_pages() has already emptied edge.pages, so this closes the
        // terminal connections alone. Without one, the pages are closed here too.
        hang_up(edge);
    }
    edge.seq = event->seq;
    edge.heard = std::chrono::steady_clock::now();
    if (event->kind == Kind::Heartbeat) return {};
    // A page gets no RemoteConnection and no seat; it is reached through the link by its number.
    if (event->kind == Kind::Open && event->transport == "page") {
        open_page(edge, *event);
        return {};
    }
    if (edge.pages.count(event->connection)) {
        page_event(edge, *event, request);
        return {};
    }
    if (event->kind == Kind::Open) {
        auto connection =
            std::make_shared<RemoteConnection>(io_, *edge.link, event->connection, event->transport, event->peer);
        // Held and seated before accept_ gets the handle, so seat_of() can already answer for it.
        edge.connections.emplace(event->connection, connection);
        seats_[&connection->handle()] = Seat{event->edge, event->connection, event->transport, event->peer, {}};
        accept_(connection->host_handle());
        return {};
    }
    // No test for end() is needed: the checks above let only a Line, Mode or Closed for a held
    // terminal connection come this far.
    auto held = edge.connections.find(event->connection);
    // This copy keeps the connection alive when the Closed case erases it from the edge.
    std::shared_ptr<RemoteConnection> connection = held->second;
    switch (event->kind) {
    case Kind::Line:
        // Noted before the line is handed on, so a seat copied while the line is being handled
        // names the entry that brought it.
        seats_[&connection->handle()].last_event = applying_;
        hand_on(*connection, FromConnection::Kind::Line, std::move(event->text));
        break;
    case Kind::Mode:
        hand_on(*connection, FromConnection::Kind::Mode, std::move(event->text));
        break;
    case Kind::Closed:
        edge.connections.erase(held);
        hand_on(*connection, FromConnection::Kind::Closed, {});
        break;
    default:
        break;
    }
    return {};
}

// The link's callback keeps a pointer to this record, so edges_ must be a container whose elements
// stay at their address when others are added.
EdgeHub::Edge& EdgeHub::add_edge(const std::string& id) {
    WG_ON_THREAD(host_thread_);
    Edge& added = edges_.emplace(id, Edge{}).first->second;
    const std::string key = bus::edge_out_key(room_, id);
    added.out = std::make_unique<bus::StreamOutbox>(
        io_, writer_, key, [run = run_](const bus::Reply& fields) { return bus::batch_seq_of(fields, run); },
        [](const std::string& line) { console_line(line); });
    added.link = std::make_shared<EdgeLink>(
        io_,
        [this, alive = alive_, edge = &added, key](bus::EdgeBatch batch) {
            if (!*alive) return;
            batch.run = run_;
            // Batches are numbered per edge. The same number goes into the command and to the
            // outbox, so it has to be set before both.
            batch.seq = ++edge->batches;
            edge->out->send(batch.seq, bus::xadd_batch_command(key, batch));
        },
        [this](RemoteConnection& connection) { close_orphan(connection); }, [this] { return upto_ ? upto_() : 0; });
    added.heard = std::chrono::steady_clock::now();
    console_line("bus: edge " + id + " is on");
    return added;
}

// Returns a copy, or nothing for a connection the hub does not hold. Orphans still have their
// seats; hand_on() removes a seat when the connection closes.
std::optional<EdgeHub::Seat> EdgeHub::seat_of(const ConnectionHandle& connection) const {
    WG_ON_THREAD(host_thread_);
    auto it = seats_.find(&connection);
    if (it == seats_.end()) return std::nullopt;
    return it->second;
}

// Rebuilds a connection from its seat without an Open from the edge, and without calling accept_:
// the caller gets the handle. Returns nullptr when the edge limit is reached or the number is
// taken.
std::shared_ptr<ConnectionHandle> EdgeHub::adopt(const Seat& seat) {
    WG_ON_THREAD(host_thread_);
    auto found = edges_.find(seat.edge);
    if (found == edges_.end()) {
        if (edges_.size() >= EDGES_MAX) return nullptr;
        Edge& added = add_edge(seat.edge);
        // Lets the first event be something other than an Open. With seq still 0, a Line numbered
        // 57 is taken and the count goes on from there; a 1 is a restart and hangs up what was
        // adopted.
        added.adopted = true;
        found = edges_.find(seat.edge);
    }
    Edge& edge = found->second;
    if (edge.connections.count(seat.number) != 0) return nullptr;
    auto connection = std::make_shared<RemoteConnection>(io_, *edge.link, seat.number, seat.transport, seat.peer);
    edge.connections.emplace(seat.number, connection);
    seats_[&connection->handle()] = seat;
    return connection->host_handle();
}

// An id of 0 means no page was opened. The default text stands when no open_page_ is set;
// otherwise open_page_ can replace it.
void EdgeHub::open_page(Edge& edge, const bus::EdgeEvent& event) {
    WG_ON_THREAD(host_thread_);
    std::string refusal = "This room's core serves no page.";
    const uint64_t id = open_page_ ? open_page_(edge.link, event.peer, refusal) : 0;
    if (id == 0) {
        edge.link->refuse_page(event.connection, refusal);
        return;
    }
    // Bound first: the Upgrade below is addressed by connection number, and the link needs the
    // binding to find the page.
    edge.link->bind_page(event.connection, id);
    edge.pages.insert(event.connection);
    PeerMessage upgrade;
    upgrade.kind = static_cast<uint8_t>(web::ToHost::Upgrade);
    edge.link->to_page(event.connection, std::move(upgrade));
}

// The reason starts with ": " because apply() puts it straight behind the connection's name. Only
// a Page event fills `request`; Line and Closed pass without being read.
std::string EdgeHub::check_page_event(bus::EdgeEvent& event, std::optional<web::PageMessage>& request) {
    using Kind = bus::EdgeEvent::Kind;
    if (event.kind == Kind::Mode) return ": a terminal mode for a page";
    if (event.kind != Kind::Page) return {};
    // The edge read it as the page's; this core decides what it means, and takes nothing else.
    std::string error;
    request = web::parse_page_message(event.text, error);
    // Wiped after parsing but before the result is looked at, so refused messages are cleared as
    // well. Unlike a plain memset, explicit_bzero is not optimized away.
    explicit_bzero(event.text.data(), event.text.size());  // it may hold a password
    if (!request) return ": a message not of the page's protocol: " + error;
    if (std::holds_alternative<web::SayRequest>(*request)) {
        request.reset();
        return ": a \"say\" message, which comes through the edge's typing limit as a line";
    }
    return {};
}

// For a Page event `request` must hold a value; check_page_event() has refused the event
// otherwise.
void EdgeHub::page_event(Edge& edge, bus::EdgeEvent& event, std::optional<web::PageMessage>& request) {
    WG_ON_THREAD(host_thread_);
    using Kind = bus::EdgeEvent::Kind;
    PeerMessage message;
    switch (event.kind) {
    case Kind::Page:
        message.kind = static_cast<uint8_t>(web::ToHost::Request);
        message.payload = std::make_shared<web::PageMessage>(std::move(*request));
        break;
    case Kind::Line:
        message.kind = static_cast<uint8_t>(web::ToHost::Line);
        message.text = std::make_shared<const std::string>(std::move(event.text));
        break;
    case Kind::Closed:
        // The number leaves the set at once, so a later event for it is refused. The Closed
        // message below still goes out by that number through the link.
        edge.pages.erase(event.connection);
        message.kind = static_cast<uint8_t>(web::ToHost::Closed);
        break;
    default:
        return;
    }
    edge.link->to_page(event.connection, std::move(message));
}

void EdgeHub::refuse(Edge& edge, uint64_t number) {
    WG_ON_THREAD(host_thread_);
    // One this core does not hold (an earlier core's, or one hung up while its
    // edge was silent): its user is told, and the edge closes it.
    edge.link->refuse(number, "This connection is not known to the room's core; please connect again.");
}

// Lines, modes and hang-ups all reach the host's handle through here. On Closed the seat goes
// first, so seat_of() finds nothing while the hang-up is handled. The message shares ownership of
// the connection for the length of the call.
void EdgeHub::hand_on(RemoteConnection& connection, FromConnection::Kind kind, std::string line) {
    WG_ON_THREAD(host_thread_);
    if (kind == FromConnection::Kind::Closed) seats_.erase(&connection.handle());
    FromConnection message{kind, connection.shared_from_this(), std::move(line)};
    connection.handle().arrived(message);
}

// Runs every 500 ms on its own timer. It looks for silent edges first, then for pages and
// connections whose grace has run out, so a deadline can be overshot by about half a second.
void EdgeHub::check_silence() {
    WG_ON_THREAD(host_thread_);
    if (stopped_) return;
    const auto now = std::chrono::steady_clock::now();
    // While reads are stale no edge is judged, since its heartbeats may be waiting in the stream.
    // The orphans' deadlines below run on regardless.
    if (now - read_at_ <= READS_FRESH)
        for (auto& [id, edge] : edges_)
            if ((edge.seq != 0 || edge.adopted) && now - edge.heard >= EDGE_SILENCE) {
                const std::string silent =
                    "bus: edge " + id + " silent for " + std::to_string(EDGE_SILENCE.count()) + " s: taken for dead, ";
                if (grace_.count() == 0) {
                    console_line(silent + "its " + std::to_string(edge.connections.size() + edge.pages.size()) +
                                 " connections closed as hang-ups");
                    hang_up(edge);
                } else {
                    console_line(silent + "the sessions of its " +
                                 std::to_string(edge.connections.size() + edge.pages.size()) + " connections kept " +
                                 std::to_string(grace_.count()) + " s for their users to log on again");
                    orphan(edge);
                }
                // Keeps the next passes from taking the same edge for dead again, and makes its
                // next event count as fresh in apply().
                edge.seq = 0;
                edge.adopted = false;
            }
    for (auto it = page_orphans_.begin(); it != page_orphans_.end();) {
        if (now < it->until) {
            ++it;
            continue;
        }
        PageOrphan orphan = std::move(*it);
        it = page_orphans_.erase(it);
        PeerMessage closed;
        closed.kind = static_cast<uint8_t>(web::ToHost::Closed);
        orphan.link->to_peer(orphan.id, std::move(closed));  // nothing when it resumed elsewhere
    }
    for (auto it = orphans_.begin(); it != orphans_.end();) {
        if (now < it->second.until) {
            ++it;
            continue;
        }
        // Taken out of the map before the hang-up, which runs the host's code; `it` already stands
        // at the next entry.
        std::shared_ptr<RemoteConnection> connection = std::move(it->second.connection);
        it = orphans_.erase(it);
        console_line("bus: " + connection->handle().describe() + " did not log on again within " +
                     std::to_string(grace_.count()) + " s: hung up");
        const Turn turn;
        hand_on(*connection, FromConnection::Kind::Closed, {});
    }
    check_timer_.expires_after(std::chrono::milliseconds(500));
    check_timer_.async_wait([this, alive = alive_](const boost::system::error_code& ec) {
        if (!ec && *alive) check_silence();
    });
}

// Moves the edge's connections to orphans_, keyed by handle, as close_orphan() and take_missed()
// look them up. Their seats stay, and the edge is left empty, so it can use the numbers again.
void EdgeHub::orphan(Edge& edge) {
    WG_ON_THREAD(host_thread_);
    const auto until = std::chrono::steady_clock::now() + grace_;
    for (auto& [number, connection] : edge.connections) {
        connection->orphan();
        orphans_[&connection->handle()] = Orphan{connection, until};
    }
    edge.connections.clear();
    orphan_pages(edge, until);
}

void EdgeHub::orphan_pages(Edge& edge, std::chrono::steady_clock::time_point until) {
    WG_ON_THREAD(host_thread_);
    // drop_page() gives up the number and yields the page's id, if there is one. From then on the
    // id is the way to reach the session, and check_silence() sends its Closed there.
    for (uint64_t number : edge.pages)
        if (std::optional<uint64_t> id = edge.link->drop_page(number))
            page_orphans_.push_back(PageOrphan{edge.link, *id, until});
    edge.pages.clear();
}

void EdgeHub::close_orphan(RemoteConnection& connection) {
    WG_ON_THREAD(host_thread_);
    // Posted: the host closes it from inside a session's call, and the close must come after it.
    boost::asio::post(io_, [this, alive = alive_, handle = &connection.handle()] {
        if (!*alive) return;
        auto it = orphans_.find(handle);
        if (it == orphans_.end()) return;
        std::shared_ptr<RemoteConnection> held = std::move(it->second.connection);
        orphans_.erase(it);
        const Turn turn;
        hand_on(*held, FromConnection::Kind::Closed, {});
    });
}

// Empty for a connection that is not an orphan.
std::string EdgeHub::take_missed(const ConnectionHandle& connection) {
    WG_ON_THREAD(host_thread_);
    auto it = orphans_.find(&connection);
    return it == orphans_.end() ? std::string() : it->second.connection->take_missed();
}

void EdgeHub::hang_up(Edge& edge) {
    WG_ON_THREAD(host_thread_);
    // One Turn covers all the hang-ups, so their host calls share a journal sync.
    const Turn turn;
    // Moved out first, so that what the hang-ups set off finds the edge already without these
    // connections. The clear() is there because a moved-from map is not guaranteed to be empty.
    std::map<uint64_t, std::shared_ptr<RemoteConnection>> connections = std::move(edge.connections);
    edge.connections.clear();
    for (auto& [number, connection] : connections) hand_on(*connection, FromConnection::Kind::Closed, {});
    const std::set<uint64_t> pages = std::move(edge.pages);
    edge.pages.clear();
    for (uint64_t number : pages) {
        PeerMessage closed;
        closed.kind = static_cast<uint8_t>(web::ToHost::Closed);
        edge.link->to_page(number, std::move(closed));
    }
}

}  // namespace wg::live
