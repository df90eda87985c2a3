// A page connection's handle on the host thread: its place in the limits,
// its log-on, and what the host sends it, carried to its socket's I/O thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/net/thread_link.h"
#include "wgserver/text/sequence_checker.h"
#include "wgserver/web/web_shared.h"
#include "wgserver/webio/page_link.h"

namespace wg::web {

// Made when the connection is accepted, for its HTTP requests and then, once
// upgraded, for the page's session; forgotten when the socket reports its
// close. Everything here is the host thread's.
class PageClient : public WebClient, public live::LinkPeer, public std::enable_shared_from_this<PageClient> {
public:
    PageClient(boost::asio::io_context& host, std::shared_ptr<WebShared> shared,
               std::shared_ptr<live::HostPeerLink> link, ConnectionSlot slot, PendingPlace pending);

    uint64_t id() const { return id_; }
    const SocketClosing& socket_closing() const { return socket_closing_; }
    // Enters the handle among the endpoint's connections and the link's peers.
    void start();
    // Closes at once (the server stops, or room is made for a newcomer).
    void kill();
    bool upgraded() const { return phase_ != Phase::Http; }

    // WebClient
    const std::string& peer_address() const override { return slot_.address(); }
    const std::string& user_id() const override { return user_id_; }
    void send_shared(const live::SharedText& message) override;
    void send_state(const live::SharedText& message, State kind) override;
    void end_session(std::string_view reason) override;
    void rights_changed(bool is_operator) override;

    // live::LinkPeer: what the socket tells.
    void link_message(live::PeerMessage& message) override;

private:
    enum class Phase { Http, Greeting, Checking, Active, Closing, Closed };
    enum class Check { Logon, Registration };
    struct PendingCheck {
        std::string user;
        std::string password;
    };
    // A log-on that found the user on by telnet, kept until the page asks to take over.
    struct TakeOverOffer {
        std::string user_id;
        std::string token;
    };

    void upgrade();
    void handle(LogonRequest& request) { check(request.user, request.password, Check::Logon); }
    void handle(RegisterRequest& request) { check(request.user, request.password, Check::Registration); }
    void handle(ResumeRequest& request);
    void handle(SayRequest&) {}  // through the socket's rate limit: a Line
    void handle(MailRequest& request);
    void handle(TakeOverRequest&);
    void handle(LogoffRequest&);
    void check(const std::string& user, std::string& password, Check kind);
    bool may_log_on();
    void finish_logon(const LogonCheck& check, std::string token, bool take_over = false);
    // A page on an edge: a message numbered and kept for a resume; kind -1 for no state.
    void send_numbered(const live::SharedText& message, int kind);
    // The session of `fresh`'s token takes over its socket, and sends what
    // came after `last`; `fresh` is done.
    void adopt(PageClient& fresh, uint64_t last);
    void say(std::string_view line);
    void close(uint16_t code, std::string_view reason);
    void finish();
    void to_socket(ToSocket kind, live::SharedText text = {}, uint32_t number = 0);
    // A frame that member after member is sent (a broadcast's).
    void to_socket_shared(ToSocket kind, const live::SharedText& frame, uint32_t number = 0);
    std::string describe() const;

    std::shared_ptr<WebShared> shared_;
    std::shared_ptr<live::HostPeerLink> link_;
    ConnectionSlot slot_;
    PendingPlace pending_;
    uint64_t id_;
    Phase phase_ = Phase::Http;
    bool attached_ = false;
    std::string user_id_;
    std::string token_;
    std::optional<TakeOverOffer> offer_;
    boost::asio::io_context& host_;
    // The log-on throttle's wait, made when a log-on is checked.
    std::unique_ptr<boost::asio::steady_timer> delay_timer_;
    bool is_operator_ = false;
    // A page on an edge: its last messages, for a resume through another connection.
    struct Sent {
        uint64_t n;
        live::SharedText text;
        int kind;
    };
    std::deque<Sent> sent_;
    static constexpr std::size_t SENT_KEPT = 1000;
    // While attach() runs: what it sends waits for the welcome to go first.
    std::optional<std::vector<std::pair<live::SharedText, int>>> held_;
    SocketClosing socket_closing_ = std::make_shared<std::atomic<bool>>(false);
    [[no_unique_address]] live::SequenceChecker host_thread_;
};

}  // namespace wg::web
