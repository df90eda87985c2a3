// The core's end of the room's edges: their events read from gv:ROOM:in in
// Redis's order and turned into what a local connection would tell the host,
// each edge's output written to gv:ROOM:out:EDGE, and an edge gone silent
// taken for dead, its connections closed as hang-ups.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/bus/edge_wire.h"
#include "wgserver/bus/redis_client.h"
#include "wgserver/bus/stream_outbox.h"
#include "wgserver/live/edge_link.h"
#include "wgserver/text/sequence_checker.h"
#include "wgserver/webio/protocol.h"

namespace wg::live {

// An edge silent this long (no event, no heartbeat) is dead; edges beat every second.
inline constexpr auto EDGE_SILENCE = std::chrono::seconds(3);
// Edges a core keeps track of at once: ids past this are refused.
inline constexpr std::size_t EDGES_MAX = 256;

class EdgeHub {
public:
    // `accept`: a new connection's handle, as a local acceptor hands it on.
    // `writer` carries the batches; the hub reads through a connection of its
    // own. `grace`: how long a dead edge's users' sessions are kept for them
    // to log on again (0: hung up at once).
    EdgeHub(boost::asio::io_context& io, const bus::RedisAddress& redis, std::shared_ptr<bus::RedisClient> writer,
            std::string room, std::chrono::seconds grace,
            std::function<void(std::shared_ptr<ConnectionHandle>)> accept);
    ~EdgeHub();
    EdgeHub(const EdgeHub&) = delete;
    EdgeHub& operator=(const EdgeHub&) = delete;

    // The last log entry's number, for each batch's mark; the id of the
    // event whose calls are being made (empty between events), for their entries.
    void set_marks(std::function<uint64_t()> upto, std::function<void(const std::string&)> source) {
        upto_ = std::move(upto);
        source_ = std::move(source);
    }
    // Reads from the events appended from now on, or those after `after` (a
    // core that takes the room over: after the last the room's log applied).
    void start(std::string after = {});
    // Where an edge's connection is: its edge, its number there, how and whence.
    struct Seat {
        std::string edge;
        uint64_t number = 0;
        std::string transport, peer;
        std::string last_event;  // the id in gv:ROOM:in of its last line
    };
    std::optional<Seat> seat_of(const ConnectionHandle& connection) const;
    // A connection the room's last core held on that edge, taken on as this
    // core's: the edge keeps it, and it is watched as the edge's others.
    std::shared_ptr<ConnectionHandle> adopt(const Seat& seat);
    void stop();
    // What the host sent a dead edge's connection since, marked as missed;
    // empty for any other connection.
    std::string take_missed(const ConnectionHandle& connection);

    // A page socket an edge holds asks for its upgrade: the id of the handle
    // made for it, which enters `link` as a host peer; 0 with `refusal` when
    // the core serves no page or has no room for it.
    using PageOpener =
        std::function<uint64_t(std::shared_ptr<HostPeerLink> link, const std::string& peer, std::string& refusal)>;
    void set_page_opener(PageOpener opener) { open_page_ = std::move(opener); }

private:
    struct Edge {
        // The edge's stream, numbered: what a lost connection left unanswered is sent again.
        std::unique_ptr<bus::StreamOutbox> out;
        uint64_t batches = 0;
        std::shared_ptr<EdgeLink> link;
        std::map<uint64_t, std::shared_ptr<RemoteConnection>> connections;
        std::set<uint64_t> pages;  // the page sockets, by the edge's number
        uint64_t seq = 0;          // the last event's; 0: not heard from since it was found dead
        bool adopted = false;      // its connections taken on from the last core, its count not heard yet
        std::chrono::steady_clock::time_point heard;
    };
    Edge& add_edge(const std::string& id);
    void read_more();
    void read_entries(const bus::Reply& reply);
    // Applies one entry's event, or returns why it is refused.
    std::string apply(const bus::Reply& fields);
    void hand_on(RemoteConnection& connection, FromConnection::Kind kind, std::string line);
    // Why a page socket's event is refused, or nothing; a message it carries, read into `request`.
    static std::string check_page_event(bus::EdgeEvent& event, std::optional<web::PageMessage>& request);
    void page_event(Edge& edge, bus::EdgeEvent& event, std::optional<web::PageMessage>& request);
    void open_page(Edge& edge, const bus::EdgeEvent& event);
    void check_silence();
    void hang_up(Edge& edge);
    void refuse(Edge& edge, uint64_t number);
    // Its edge is dead: kept for the grace, then hung up.
    void orphan(Edge& edge);
    void close_orphan(RemoteConnection& connection);
    // Its pages' sessions kept until `until` for them to resume.
    void orphan_pages(Edge& edge, std::chrono::steady_clock::time_point until);
    struct Orphan {
        std::shared_ptr<RemoteConnection> connection;
        std::chrono::steady_clock::time_point until;
    };

    boost::asio::io_context& io_;
    std::shared_ptr<bus::RedisClient> reader_, writer_;
    std::string room_, in_key_;
    std::function<void(std::shared_ptr<ConnectionHandle>)> accept_;
    std::string last_id_ = "$";
    // This core run's mark on its batches: a later run's count starts from 1 again.
    uint64_t run_ = 0;
    std::map<std::string, Edge> edges_;
    const std::chrono::seconds grace_;
    std::map<const ConnectionHandle*, Orphan> orphans_;
    std::unordered_map<const ConnectionHandle*, Seat> seats_;  // until the host hears of the close
    std::string applying_;                                     // the id of the event being applied
    std::function<uint64_t()> upto_;
    std::function<void(const std::string&)> source_;
    // A dead edge's pages: their handles closed after the grace, unless resumed elsewhere.
    struct PageOrphan {
        std::shared_ptr<EdgeLink> link;
        uint64_t id;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<PageOrphan> page_orphans_;
    PageOpener open_page_;
    boost::asio::steady_timer check_timer_, retry_timer_;
    // When the last read came back: while reads do not, edges are not heard, and none is taken for dead.
    std::chrono::steady_clock::time_point read_at_;
    bool stopped_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    [[no_unique_address]] SequenceChecker host_thread_;
};

}  // namespace wg::live
