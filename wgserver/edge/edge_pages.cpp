// The browser page on an edge: its sockets on the I/O threads, their messages to the core and the core's to them.
#include "wgserver/edge/edge_pages.h"

#include <boost/asio/ip/address.hpp>

#include "wgserver/net/address_text.h"
#include "wgserver/net/console.h"
#include "wgserver/webio/http_session.h"
#include "wgserver/webio/page_link.h"
#include "wgserver/webio/ws_frames.h"

namespace wg::edge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using live::console_line;
using web::ToHost;
using web::ToSocket;

namespace {

// The kinds the socket reads a text of.
bool needs_text(ToSocket kind) {
    // apply() holds this against item.has_text both ways: a listed kind without a text is refused,
    // and so is another kind that brings one.
    return kind == ToSocket::Text || kind == ToSocket::State || kind == ToSocket::LoggedOn || kind == ToSocket::Refuse;
}

}  // namespace

// One socket's half on the main thread: what the socket says goes to the core.
class EdgePages::Page final : public live::LinkPeer {
public:
    Page(EdgePages& pages, uint64_t number, std::size_t thread, std::string address)
        : pages_(pages), number_(number), thread_(thread), address_(std::move(address)) {}

    std::size_t thread() const { return thread_; }
    const std::string& address() const { return address_; }
    bool upgraded() const { return upgraded_; }

    // Turns what the socket says into an event for the core under the connection's number; the
    // edge's id and seq are added in EdgeServer::tell_core(). A Request or Line without a text is
    // dropped, since the text is read through the pointer.
    void link_message(live::PeerMessage& message) override {
        bus::EdgeEvent event;
        event.connection = number_;
        switch (static_cast<ToHost>(message.kind)) {
        case ToHost::Upgrade:
            // From here the core holds it: the log-on and all the rest are its.
            upgraded_ = true;
            // The Open goes out at the upgrade, not at accept: a socket that fetches files and
            // hangs up costs the core no event.
            event.kind = bus::EdgeEvent::Kind::Open;
            event.transport = "page";
            event.peer = address_;
            break;
        case ToHost::Request:
            if (!message.text) return;
            event.kind = bus::EdgeEvent::Kind::Page;
            event.text = *message.text;
            break;
        case ToHost::Line:
            if (!message.text) return;
            event.kind = bus::EdgeEvent::Kind::Line;
            event.text = *message.text;
            break;
        case ToHost::Closed:
            // A page's plain HTTP requests the core never heard of.
            if (upgraded_) {
                event.kind = bus::EdgeEvent::Kind::Closed;
                pages_.hooks_.tell_core(std::move(event));
            }
            // Gives up ownership of this very object: closed() puts the deletion off to a later
            // turn of the main loop, and nothing here touches the page afterwards.
            pages_.closed(number_);
            return;
        }
        pages_.hooks_.tell_core(std::move(event));
    }

private:
    EdgePages& pages_;
    const uint64_t number_;
    const std::size_t thread_;
    const std::string address_;
    bool upgraded_ = false;
};

// Builds one link per I/O thread, in thread order, so that a thread's number is also its index in
// links_; accepted(), closed() and apply() rely on that. site_ reads settings_ and not the
// argument, which has been moved from by then.
EdgePages::EdgePages(asio::io_context& main, live::IoThreads& threads, live::DescriptorReserve& reserve,
                     EdgePageSettings settings, Hooks hooks)
    : main_(main),
      threads_(threads),
      settings_(std::move(settings)),
      hooks_(std::move(hooks)),
      site_(std::make_shared<web::WebSite>(settings_.pictures_dir, settings_.max_queue, settings_.input_rate)),
      acceptor_(main, "web", reserve) {
    site_->request_texts = true;
    for (std::size_t i = 0; i < threads_.size(); ++i)
        links_.push_back(std::make_shared<live::ThreadLink>(main_, threads_.context(i)));
}

EdgePages::~EdgePages() {
    acceptor_.close();
    for (const auto& link : links_) link->ship_now();
}

// Does what can fail first, in order: the page's files, the TLS context, the address and the
// listening. A failure returns before accepting starts, which is the last step.
bool EdgePages::start(std::string& error) {
    WG_ON_THREAD(main_thread_);
    if (!web::set_site_root(*site_, settings_.root, error)) return false;
    if (!settings_.tls_cert.empty()) {
        ssl_ = web::tls_server_context(settings_.tls_cert, settings_.tls_key, error);
        if (!ssl_) return false;
    }
    site_->origin_policy.tls = ssl_ != nullptr;
    site_->origin_policy.allowed = settings_.origins;
    boost::system::error_code ec;
    auto address = asio::ip::make_address(settings_.listen_address, ec);
    if (ec) {
        error = "--web-listen: '" + settings_.listen_address + "' is not an IP address";
        return false;
    }
    tcp::endpoint endpoint(address, settings_.port);
    acceptor_.listen(endpoint, ec);
    if (ec) {
        error = "web endpoint: cannot listen on " + live::bracketed_host(settings_.listen_address) + ":" +
                std::to_string(settings_.port) + ": " + ec.message();
        return false;
    }
    site_->pictures.look_over();
    // With port 0 the system picks one, so the lines below name the port really bound and not the
    // setting.
    const uint16_t port = acceptor_.local_endpoint().value_or(endpoint).port();
    console_line("listening on " + live::bracketed_host(settings_.listen_address) + ":" + std::to_string(port) +
                 " (web)");
    if (!ssl_ && !address.is_loopback())
        console_line("wgserver", "WARNING: the web endpoint on " + settings_.listen_address +
                                     " is not encrypted; passwords cross the network in clear. "
                                     "Give --tls-cert and --tls-key.");
    console_line("web page: " + std::string(ssl_ ? "https" : "http") + "://" +
                 live::bracketed_host(settings_.listen_address) + ":" + std::to_string(port) + "/");
    accept();
    return true;
}

void EdgePages::accept() {
    WG_ON_THREAD(main_thread_);
    if (stopping_) return;
    // The thread is chosen before there is a socket, since the socket is made on that thread's
    // context. It is counted by taken() only when kept, so a refused one adds nothing to the
    // thread's load.
    const std::size_t thread = hooks_.deal();
    acceptor_.accept(
        threads_.context(thread),
        [this, thread](tcp::socket socket) {
            accepted(thread, std::move(socket));
            accept();
        },
        [this] { accept(); });
}

void EdgePages::accepted(std::size_t thread, tcp::socket socket) {
    WG_ON_THREAD(main_thread_);
    boost::system::error_code peer_error;
    auto peer = socket.remote_endpoint(peer_error);
    std::string address = peer_error ? std::string("unknown") : peer.address().to_string();
    // operator[] makes an entry of 0 for a new address, which the refusal below takes out again.
    // With max_per_address at 50, the 51st socket finds 50 and is refused. Sockets whose address
    // cannot be read share the entry "unknown".
    std::size_t& from_address = per_address_[address];
    if (stopping_ || from_address >= settings_.max_per_address || pages_.size() >= settings_.max_connections) {
        if (from_address == 0) per_address_.erase(address);
        web::refuse_busy(socket, ssl_ != nullptr);
        return;
    }
    ++from_address;
    hooks_.taken(thread);
    const uint64_t number = hooks_.number();
    auto page = std::make_unique<Page>(*this, number, thread, address);
    const std::shared_ptr<live::ThreadLink>& link = links_[thread];
    // Registered before the session is started on the loop, so that its first message finds the
    // page.
    link->add_host_peer(number, *page);
    pages_.emplace(number, std::move(page));
    // A socket can be moved but not copied; behind a shared pointer it lets the closure be copied.
    // The session shares site_ but gets the TLS context as a bare pointer, so ssl_ has to outlive
    // the sessions.
    auto moved = std::make_shared<tcp::socket>(std::move(socket));
    link->start_on_loop([site = site_, link, number, address, moved, tls = ssl_.get()] {
        run_http_session(site, link, number, address, std::make_shared<std::atomic<bool>>(false), std::move(*moved),
                         tls);
    });
}

// Undoes what accepted() did: the link's peer, the address's count, the thread's count and the
// entry in pages_. An address leaves its map when its count reaches 0, so the map does not grow
// with past visitors.
void EdgePages::closed(uint64_t number) {
    WG_ON_THREAD(main_thread_);
    auto it = pages_.find(number);
    if (it == pages_.end()) return;
    links_[it->second->thread()]->forget_host_peer(number);
    if (auto count = per_address_.find(it->second->address()); count != per_address_.end() && --count->second == 0)
        per_address_.erase(count);
    hooks_.gone(it->second->thread());
    // Inside the page's own call: it goes once that is over.
    asio::post(main_, [page = std::shared_ptr<Page>(std::move(it->second))] {});
    pages_.erase(it);
}

// Passes one item on to the page's socket. EdgeServer::apply() sends page items here whether or
// not the number is held, and other kinds when it is; of those, an Abort alone has an effect, as a
// Kill.
void EdgePages::apply(const bus::EdgeBatch::Item& item, uint64_t number, const std::vector<live::SharedText>& texts,
                      std::vector<live::SharedText>& frames) {
    WG_ON_THREAD(main_thread_);
    auto it = pages_.find(number);
    if (item.kind != bus::EdgeBatch::Kind::Page) {
        // The core's refusal of a connection it does not hold closes a page too.
        if (it != pages_.end() && item.kind == bus::EdgeBatch::Kind::Abort) {
            live::PeerMessage kill;
            kill.peer = number;
            kill.kind = static_cast<uint8_t>(ToSocket::Kill);
            links_[it->second->thread()]->to_loop_peer(std::move(kill));
        }
        return;
    }
    const auto kind = static_cast<ToSocket>(item.page);
    if (it == pages_.end()) {
        // The core took a page this edge never opened (an open event another
        // hand wrote): it hears that it is closed, or it would wait for it.
        if (kind == ToSocket::Admit) {
            bus::EdgeEvent closed;
            closed.kind = bus::EdgeEvent::Kind::Closed;
            closed.connection = number;
            hooks_.tell_core(std::move(closed));
        }
        return;
    }
    if (item.page > static_cast<uint8_t>(ToSocket::Taken) || needs_text(kind) != item.has_text) {
        console_line("bus: a page message of kind " + std::to_string(item.page) +
                     (item.has_text ? " with" : " without") + " a text, not applied");
        return;
    }
    live::PeerMessage message;
    message.peer = number;
    message.kind = item.page;
    message.number = item.number;
    if (item.has_text) {
        if (kind == ToSocket::Text || kind == ToSocket::State) {
            // Framed once for every page of the batch that gets it.
            live::SharedText& frame = frames[item.text];
            // frames runs parallel to texts: if text 2 goes to 300 pages, the first finds
            // frames[2] empty and fills it, and the other 299 share that string.
            if (!frame)
                frame = std::make_shared<const std::string>(web::ws_frame(web::WsOpcode::Text, *texts[item.text]));
            message.text = frame;
        } else {
            message.text = texts[item.text];
        }
    }
    links_[it->second->thread()]->to_loop_peer(std::move(message));
}

// Asks the sockets to close and leaves pages_ as it is: an entry goes when its Closed message
// comes back through link_message().
void EdgePages::stop() {
    WG_ON_THREAD(main_thread_);
    if (stopping_) return;
    stopping_ = true;
    acceptor_.close();
    for (auto& [number, page] : pages_) {
        live::PeerMessage message;
        message.peer = number;
        if (page->upgraded()) {
            message.kind = static_cast<uint8_t>(ToSocket::Close);
            message.number = static_cast<uint32_t>(web::WsClose::GoingAway);
            message.text = std::make_shared<const std::string>("the edge is stopping");
        } else {
            // Not upgraded, so there is no WebSocket to say goodbye on.
            message.kind = static_cast<uint8_t>(ToSocket::Kill);
        }
        links_[page->thread()]->to_loop_peer(std::move(message));
    }
    ship_now();
}

void EdgePages::ship_now() {
    WG_ON_THREAD(main_thread_);
    for (const auto& link : links_) link->ship_now();
}

}  // namespace wg::edge
