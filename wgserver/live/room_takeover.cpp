// An edge's sessions across a takeover: the log says which edge connection
// carries which channel, and a core that takes the room over keeps them on,
// sending each what its old core had not sent its edge.
#include <limits>

#include "wgserver/bus/edge_wire.h"
#include "wgserver/journal/outputs.h"
#include "wgserver/live/live_server.h"
#include "wgserver/net/console.h"

namespace wg::live {

namespace {

// The followed entries whose outputs are kept for a takeover: far more than a
// core sends in the moment between its last batch and its end.
constexpr std::size_t FOLLOWED_OUTPUTS_KEPT = 4096;

bool in_ranges(const journal::Output& output, int16_t channel) {
    for (const auto& [first, count] : output.ranges)
        if (channel >= first && channel < first + count) return true;
    return false;
}

}  // namespace

void LiveServer::follow_seat(const journal::Entry& entry) {
    WG_ON_THREAD(host_thread_);
    const std::string kind = entry.text(journal::field::KIND);
    const auto channel = static_cast<int16_t>(entry.number(journal::field::CHANNEL).value_or(-1));
    const int64_t number = entry.number(journal::field::NUMBER).value_or(0);
    if (kind == journal::kind::ATTACH) {
        followed_seats_[channel] =
            FollowedSeat{EdgeHub::Seat{entry.text(journal::field::EDGE),
                                       static_cast<uint64_t>(entry.number(journal::field::CONNECTION).value_or(0)),
                                       entry.text(journal::field::TRANSPORT),
                                       entry.text(journal::field::PEER),
                                       {}},
                         number};
    } else if (kind == journal::kind::DETACH || kind == journal::kind::LOGOFF) {
        followed_seats_.erase(channel);
    }
    if (const std::string* source = entry.find(journal::field::SOURCE);
        source && (followed_source_.empty() || bus::stream_id_before(followed_source_, *source)))
        followed_source_ = *source;
    if (const std::string* outputs = entry.find(journal::field::OUTPUTS)) {
        followed_outputs_.emplace_back(number, *outputs);
        if (followed_outputs_.size() > FOLLOWED_OUTPUTS_KEPT) followed_outputs_.pop_front();
    }
}

std::set<int16_t> LiveServer::kept_on_edges() const {
    WG_ON_THREAD(host_thread_);
    std::set<int16_t> kept;
    for (const auto& [channel, seat] : followed_seats_)
        if (host_->sessions().active(channel)) kept.insert(channel);
    return kept;
}

void LiveServer::ask_edge_marks(std::function<void()> then) {
    WG_ON_THREAD(host_thread_);
    std::set<std::string> edges;
    for (const auto& [channel, seat] : followed_seats_) edges.insert(seat.seat.edge);
    if (edges.empty()) {
        then();
        return;
    }
    auto waiting = std::make_shared<std::size_t>(edges.size());
    auto done = std::make_shared<std::function<void()>>(std::move(then));
    for (const std::string& edge : edges) {
        // The stream's last batch: the old core's, however far its edge has read.
        bus_->command({"XREVRANGE", bus::edge_out_key(settings_.room, edge), "+", "-", "COUNT", "1"},
                      [this, edge, waiting, done](const bus::Reply& reply) {
                          // [[ID, FIELDS]]: an empty stream, or a batch of no mark, is up to nothing.
                          std::string error;
                          uint64_t upto = 0;
                          if (reply.type == bus::Reply::Type::Array && !reply.elements.empty() &&
                              reply.elements[0].type == bus::Reply::Type::Array &&
                              reply.elements[0].elements.size() == 2)
                              if (std::optional<bus::EdgeBatch> batch =
                                      bus::decode_edge_batch(reply.elements[0].elements[1], error))
                                  upto = batch->upto;
                          // Not read (Redis away a moment): nothing is sent again rather than all of it twice.
                          if (reply.is_error()) {
                              console_line("bus: " + bus::edge_out_key(settings_.room, edge) + " could not be read (" +
                                           reply.str + "): nothing is sent its users again");
                              upto = std::numeric_limits<int64_t>::max();
                          }
                          edge_marks_[edge] = upto;
                          if (--*waiting == 0) (*done)();
                      });
    }
}

void LiveServer::adopt_edge_sessions(const std::set<int16_t>& kept) {
    WG_ON_THREAD(host_thread_);
    if (kept.empty()) return;
    std::map<int16_t, int64_t> sent_up_to;  // by channel: the log entries whose output its edge has
    std::map<std::string, std::size_t> per_edge;
    std::set<int16_t> lost;
    for (int16_t channel : kept) {
        const FollowedSeat& followed = followed_seats_.at(channel);
        std::shared_ptr<ConnectionHandle> connection = edge_hub_ ? edge_hub_->adopt(followed.seat) : nullptr;
        if (!connection) {
            lost.insert(channel);
            continue;
        }
        ++per_address_[connection->peer_address()];
        auto session = std::make_shared<UserSession>(*this, connection);
        sessions_[connection->id()] = session;
        const HostSession* record = host_->sessions().record(channel);
        const bool in_chat = record->module == TELECONFERENCE_MODULE;
        if (in_chat && !chat_.rejoin(channel, record->substate)) {
            // A channel of a user's making: this core knows no name for it, so the user is back in main.
            host_call([&] { recorder_->record(journal::place_entry(channel, TELECONFERENCE_MODULE, MAIN_SUBSTATE)); });
            chat_.rejoin(channel, MAIN_SUBSTATE);
        }
        by_channel_[static_cast<std::size_t>(channel)] = session.get();
        logged_on_at(channel, followed.seat.transport, connection->peer_address());
        session->adopt(record->user_id, channel, in_chat);
        sent_up_to[channel] = std::max(followed.since, static_cast<int64_t>(edge_marks_[followed.seat.edge]));
        ++per_edge[followed.seat.edge];
    }
    if (!lost.empty())
        host_call([&] {
            for (int16_t channel : lost) recorder_->record(journal::logoff_entry(channel));
        });
    // What the log's entries sent them that their edges' streams do not hold:
    // the old core ended between the entry and its batch.
    std::size_t resent = 0;
    for (const auto& [number, encoded] : followed_outputs_) {
        std::optional<std::vector<journal::Output>> outputs = journal::decode_outputs(encoded);
        if (!outputs) continue;
        for (const journal::Output& output : *outputs) {
            if (output.kind != journal::Output::TEXT || output.texts.empty()) continue;
            for (const auto& [channel, upto] : sent_up_to)
                if (number > upto && in_ranges(output, channel)) {
                    text(channel, output.texts[0]);
                    ++resent;
                }
        }
    }
    std::string edges;
    for (const auto& [edge, count] : per_edge)
        edges += (edges.empty() ? "" : ", ") + edge + " " + std::to_string(count);
    console_line("bus: kept the sessions of " + std::to_string(sent_up_to.size()) + " edge connections (" + edges +
                 "), " + std::to_string(resent) + " lines their edges had not been sent sent now" +
                 (lost.empty() ? "" : ", " + std::to_string(lost.size()) + " logged off"));
    for (const auto& [channel, upto] : sent_up_to)
        if (UserSession* session = session_at(channel))
            session->send("*** The room's core changed; you are still logged on.\r\n");
}

void LiveServer::note_seat(UserSession& session, int16_t channel, bool was_on_edge) {
    WG_ON_THREAD(host_thread_);
    if (!edge_hub_) return;
    if (std::optional<EdgeHub::Seat> seat = edge_hub_->seat_of(session.connection())) {
        journal::Entry attach = journal::attach_entry(channel, seat->edge, seat->number, seat->transport, seat->peer);
        // The log-on took the connection's lines up to its last: a takeover goes on after it.
        if (!seat->last_event.empty()) attach.add(journal::field::SOURCE, seat->last_event);
        recorder_->note(std::move(attach));
    } else if (was_on_edge)
        recorder_->note(journal::detach_entry(channel));
    else
        return;
    if (!in_host_call_) commit_journal();
}

}  // namespace wg::live
