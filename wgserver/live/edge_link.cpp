// The core's side of an edge's connections: their handles' messages gathered into one batch a pass for the edge.
#include "wgserver/live/edge_link.h"

#include <boost/asio/post.hpp>

#include "wgserver/net/output_gate.h"
#include "wgserver/webio/page_link.h"

namespace wg::live {

namespace {

// The batch's kinds are the connection's messages, in the same order.
static_assert(static_cast<int>(bus::EdgeBatch::Kind::Start) == static_cast<int>(ToConnection::Kind::Start));
// send() casts one enum straight to the other, so a kind added to either has to take the same
// place in both.
static_assert(static_cast<int>(bus::EdgeBatch::Kind::Attended) == static_cast<int>(ToConnection::Kind::Attended));
static_assert(static_cast<int>(TerminalMode::Line) < bus::TERMINAL_MODES);

ConnectionLimits no_limits() { return {}; }

}  // namespace

RemoteConnection::RemoteConnection(boost::asio::io_context& io, EdgeLink& link, uint64_t number, std::string transport,
                                   std::string peer_address)
    : Connection(io, no_limits(), std::move(peer_address)),
      edge_(link),
      number_(number),
      transport_(std::move(transport)) {
    // edge_ is a plain reference to this same link, so the EdgeLink has to outlive every handle
    // made on it.
    set_link(&link);
}

// Once orphaned, last words are dropped and do not go into missed_: only send_text() feeds that.
void RemoteConnection::last_words(std::string_view text) {
    if (!orphaned_) edge_.last_words(*this, text);
}

void RemoteConnection::keep_missed(const std::string& text) {
    missed_ += text;
    // With 32868 bytes held, the search for a line end starts at 100. A newline at 130 takes the
    // first 131 bytes away, leaving 32737. With no newline from there on, exactly 100 bytes go and
    // the kept text may begin inside a line.
    if (missed_.size() <= MISSED_MAX) return;
    // The earliest whole lines go.
    std::size_t cut = missed_.find('\n', missed_.size() - MISSED_MAX);
    missed_.erase(0, cut == std::string::npos ? missed_.size() - MISSED_MAX : cut + 1);
    missed_dropped_ = true;
}

// Splits on LF and drops a CR before it, so "a\r\nb" comes out as "| a\r\n| b\r\n". A newline at
// the very end adds no blank line, as the loop stops at the size. Taking empties the store, so a
// second call returns nothing.
std::string RemoteConnection::take_missed() {
    std::string lines;
    std::size_t count = 0;
    for (std::size_t at = 0; at < missed_.size();) {
        std::size_t end = missed_.find('\n', at);
        std::string_view line = std::string_view(missed_).substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? missed_.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines += "| ";
        lines += line;
        lines += "\r\n";
        ++count;
    }
    missed_.clear();
    if (count == 0) return {};
    const std::string head = missed_dropped_ ? "*** The last of what you missed while your connection was away:\r\n"
                                             : "*** What you missed while your connection was away:\r\n";
    missed_dropped_ = false;
    return head + lines + "*** End of what you missed.\r\n";
}

EdgeLink::EdgeLink(boost::asio::io_context& host, std::function<void(bus::EdgeBatch)> ship,
                   std::function<void(RemoteConnection&)> close_orphan, std::function<uint64_t()> upto)
    : host_(host), ship_(std::move(ship)), close_orphan_(std::move(close_orphan)), upto_(std::move(upto)) {}

void EdgeLink::start(Connection& connection) {
    WG_ON_THREAD(host_thread_);
    add(bus::EdgeBatch::Kind::Start, 0, false, 0, connection);
}

// A room line sent to connections 4, 7 and 9 in turn is stored once: the first call adds the text
// and an item, the others find its index by address and join that item.
void EdgeLink::send_text(Connection& connection, const SharedText& text) {
    WG_ON_THREAD(host_thread_);
    if (auto& remote = static_cast<RemoteConnection&>(connection); remote.orphaned()) {
        remote.keep_missed(*text);
        return;
    }
    // The 0 is a placeholder, replaced below when the text is new to this pass.
    auto [it, added] = text_index_.try_emplace(text.get(), 0);
    if (added) {
        it->second = add_text(*text);
        texts_held_.push_back(text);  // its address names no other text while the pass lasts
    }
    add(bus::EdgeBatch::Kind::Text, it->second, false, 0, connection);
}

void EdgeLink::send(ToConnection::Kind kind, Connection& connection, bool on, std::string words, TerminalMode mode) {
    WG_ON_THREAD(host_thread_);
    // No edge is left to carry these out, so the two closing kinds go to the hub's callback and
    // the rest are dropped, with any words they bring.
    if (auto& remote = static_cast<RemoteConnection&>(connection); remote.orphaned()) {
        if (kind == ToConnection::Kind::CloseAfterOutput || kind == ToConnection::Kind::Abort) close_orphan_(remote);
        return;
    }
    // Kinds without words carry index 0, which can also be a real text's, so the kind decides
    // whether the index means anything. Words get a new text each time, so equal words to two
    // connections stay two items.
    const uint32_t text = has_words(kind) ? add_text(std::move(words)) : 0;
    add(static_cast<bus::EdgeBatch::Kind>(kind), text, on, static_cast<uint8_t>(mode), connection);
}

void EdgeLink::last_words(RemoteConnection& connection, std::string_view text) {
    WG_ON_THREAD(host_thread_);
    add(bus::EdgeBatch::Kind::LastWords, add_text(std::string(text)), false, 0, connection);
}

// The index holds for the current batch only. Adding a text posts nothing: the caller has to
// follow with an item, which does.
uint32_t EdgeLink::add_text(std::string text) {
    WG_ON_THREAD(host_thread_);
    out_.texts.push_back(std::move(text));
    return static_cast<uint32_t>(out_.texts.size() - 1);
}

// The cast relies on every Connection given to this link being a RemoteConnection.
void EdgeLink::add(bus::EdgeBatch::Kind kind, uint32_t text, bool on, uint8_t mode, Connection& connection) {
    WG_ON_THREAD(host_thread_);
    auto& remote = static_cast<RemoteConnection&>(connection);
    if (!remote.orphaned()) add(kind, text, on, mode, remote.number());
}

// Works by the edge's number alone, as there is no handle here. The words go in before the Abort,
// so the edge meets them first.
void EdgeLink::refuse(uint64_t number, std::string_view why) {
    WG_ON_THREAD(host_thread_);
    add(bus::EdgeBatch::Kind::LastWords, add_text(std::string(why) + "\r\n"), false, 0, number);
    add(bus::EdgeBatch::Kind::Abort, add_text("refused by the room's core"), false, 0, number);
}

// The pointer is borrowed: the peer has to be forgotten here before it is destroyed.
void EdgeLink::add_host_peer(uint64_t id, LinkPeer& peer) {
    WG_ON_THREAD(host_thread_);
    page_peers_[id] = &peer;
}

void EdgeLink::forget_host_peer(uint64_t id) {
    WG_ON_THREAD(host_thread_);
    page_peers_.erase(id);
    if (auto it = page_numbers_.find(id); it != page_numbers_.end()) {
        page_ids_.erase(it->second);
        page_numbers_.erase(it);
    }
}

// The two maps mirror each other, and whatever removes a pair has to erase it from both.
void EdgeLink::bind_page(uint64_t number, uint64_t id) {
    WG_ON_THREAD(host_thread_);
    page_numbers_[id] = number;
    page_ids_[number] = id;
}

bool EdgeLink::hand_peer(uint64_t from, uint64_t to, LinkPeer& peer) {
    WG_ON_THREAD(host_thread_);
    auto it = page_numbers_.find(from);
    if (it == page_numbers_.end()) return false;
    // Copied first, because forgetting `from` erases the entry `it` points to. With page 12 held
    // by handle 5 and handed to 9, page 12 ends up bound to 9 and handle 5 is unknown here.
    const uint64_t number = it->second;
    forget_host_peer(from);
    add_host_peer(to, peer);
    bind_page(number, to);
    return true;
}

bool EdgeLink::to_page(uint64_t number, PeerMessage message) {
    WG_ON_THREAD(host_thread_);
    auto id = page_ids_.find(number);
    if (id == page_ids_.end()) return false;
    auto peer = page_peers_.find(id->second);
    if (peer == page_peers_.end()) return false;
    // The handle knows itself by its id, not by the edge's page number, so the message is
    // readdressed before it is passed on.
    message.peer = id->second;
    peer->second->link_message(message);
    return true;
}

// Only the binding goes. The handle stays in page_peers_, so to_peer() still reaches it, while
// to_loop_peer() finds no number and discards what it sends.
std::optional<uint64_t> EdgeLink::drop_page(uint64_t number) {
    WG_ON_THREAD(host_thread_);
    auto it = page_ids_.find(number);
    if (it == page_ids_.end()) return std::nullopt;
    const uint64_t id = it->second;
    page_numbers_.erase(id);
    page_ids_.erase(it);
    return id;
}

void EdgeLink::to_peer(uint64_t id, PeerMessage message) {
    WG_ON_THREAD(host_thread_);
    auto peer = page_peers_.find(id);
    if (peer == page_peers_.end()) return;
    message.peer = id;
    peer->second->link_message(message);
}

void EdgeLink::to_loop_peer(PeerMessage message) {
    WG_ON_THREAD(host_thread_);
    auto it = page_numbers_.find(message.peer);
    if (it == page_numbers_.end()) return;  // its socket is gone, or its edge
    add_page(message.kind, message.text, message.number, it->second);
}

void EdgeLink::refuse_page(uint64_t number, std::string_view why) {
    WG_ON_THREAD(host_thread_);
    // As a page's handle refuses an upgrade.
    add_page(static_cast<uint8_t>(web::ToSocket::Refuse), std::make_shared<const std::string>(why), 503, number);
}

void EdgeLink::add_page(uint8_t kind, const SharedText& text, uint32_t count, uint64_t number) {
    WG_ON_THREAD(host_thread_);
    uint32_t index = 0;
    if (text) {
        // A room's message to many pages is one text of the batch.
        auto [it, added] = text_index_.try_emplace(text.get(), 0);
        if (added) {
            it->second = add_text(*text);
            texts_held_.push_back(text);
        }
        // The index is shared with send_text(), so a text going to both connections and pages is
        // stored once. has_text tells text 0 from no text at all.
        index = it->second;
    }
    if (!out_.items.empty()) {
        bus::EdgeBatch::Item& last = out_.items.back();
        // The insert stands last so that a number is recorded only when everything else matches.
        if (last.kind == bus::EdgeBatch::Kind::Page && last.page == kind && last.has_text == (text != nullptr) &&
            last.text == index && last.number == count && in_last_item_.insert(number).second) {
            last.connections.push_back(number);
            return;
        }
    }
    in_last_item_.clear();
    in_last_item_.insert(number);
    bus::EdgeBatch::Item item;
    item.kind = bus::EdgeBatch::Kind::Page;
    item.text = index;
    item.has_text = text != nullptr;
    item.page = kind;
    item.number = count;
    item.connections = {number};
    out_.items.push_back(std::move(item));
    post_out();
}

// Only the last item is tried, since joining an earlier one would change the order of messages.
// The same text to 3, 4 and 3 again makes two items, {3, 4} and {3}, so connection 3 gets it
// twice.
void EdgeLink::add(bus::EdgeBatch::Kind kind, uint32_t text, bool on, uint8_t mode, uint64_t number) {
    WG_ON_THREAD(host_thread_);
    if (!out_.items.empty()) {
        bus::EdgeBatch::Item& last = out_.items.back();
        if (last.kind == kind && last.text == text && last.on == on && last.mode == mode &&
            in_last_item_.insert(number).second) {
            last.connections.push_back(number);
            return;
        }
    }
    in_last_item_.clear();
    in_last_item_.insert(number);
    bus::EdgeBatch::Item item;
    item.kind = kind;
    item.text = text;
    item.on = on;
    item.mode = mode;
    item.connections = {number};
    out_.items.push_back(std::move(item));
    post_out();
}

// The first item of a pass posts the shipping and later ones ride along. The handler holds a bare
// `this`, so the link has to be alive when it runs.
void EdgeLink::post_out() {
    WG_ON_THREAD(host_thread_);
    if (posted_) return;
    posted_ = true;
    boost::asio::post(host_, [this] { ship_out(); });
}

void EdgeLink::ship_out() {
    WG_ON_THREAD(host_thread_);
    // Cleared first, so that whatever is added after this run posts a shipping of its own.
    posted_ = false;
    bus::EdgeBatch batch = std::move(out_);
    out_ = {};
    // These indexes belong to the batch just taken. They go together with the held texts, since a
    // freed text's address may be used again by another.
    text_index_.clear();
    texts_held_.clear();
    in_last_item_.clear();
    if (batch.items.empty()) return;
    // Marked now, at the pass's end: what the calls made so far sent this edge is in this batch or an earlier one.
    if (upto_) batch.upto = upto_();
    // What the host's calls sent leaves once their journal entries are on disk.
    boost::asio::use_service<OutputGate>(host_).hold(
        [ship = ship_, batch = std::make_shared<bus::EdgeBatch>(std::move(batch))] { ship(std::move(*batch)); });
}

}  // namespace wg::live
