// What the browser front end needs from the live server, and what it offers it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/net/descriptors.h"
#include "wgserver/net/pending_logons.h"
#include "wgserver/net/text_queue.h"
#include "wgserver/webio/protocol.h"

namespace wg::live {
class ThreadLink;
}

namespace wg::web {

// One browser connection as the host side sees it. Calls come from the host
// thread, possibly from inside a host call (a broadcast): they only queue.
class WebClient {
public:
    virtual ~WebClient() = default;
    virtual const std::string& peer_address() const = 0;
    // The logged-on user id; empty before log-on.
    virtual const std::string& user_id() const = 0;
    // Queues one message of protocol.h, already serialised. A message many
    // pages get is made once and shared by all of them.
    virtual void send_shared(const live::SharedText& message) = 0;
    void send_message(std::string message) { send_shared(std::make_shared<const std::string>(std::move(message))); }
    // The room's state as a whole, which makes any earlier one of its kind
    // stale: a newer message replaces one still waiting, so a page that falls
    // behind the room skips states it would only have drawn over, never a line.
    enum class State { Auction, Users };
    virtual void send_state(const live::SharedText& message, State kind) = 0;
    // The host ends the session: a "bye" with `reason`, then a normal close.
    virtual void end_session(std::string_view reason) = 0;
    // The user's operator rights changed while on (the user file was edited).
    virtual void rights_changed(bool is_operator) = 0;
};

struct LogonCheck {
    bool ok = false;
    std::string user_id;  // as the account spells it
    uint32_t flags = 0;   // the account's session flags
    bool table_access = true;
    std::string refusal;  // for the page, when not ok
};

class WebBackend {
public:
    virtual ~WebBackend() = default;
    // How long to wait before checking a password (after failed tries).
    virtual std::chrono::milliseconds logon_delay(std::string_view user, std::string_view address) = 0;
    // Checks the password off the event loop; `done` runs later on the loop,
    // outside any host call. The client may be gone by then: hold it weakly.
    virtual void check_password(std::string_view user, SharedSecret password, std::string_view address,
                                std::function<void(const LogonCheck&)> done) = 0;
    // Whether newcomers may make an account from the page.
    virtual bool registration_allowed() const = 0;
    // Makes a new account, hashing the password off the event loop; `done`
    // gets the new account's check, or a refusal. It runs on the loop outside
    // any host call, at once for a refusal, later otherwise: hold the client
    // weakly.
    virtual void register_account(std::string_view user, SharedSecret password, std::string_view address,
                                  std::function<void(const LogonCheck&)> done) = 0;
    // For a session token: whether the account may still log on.
    virtual LogonCheck check_account(std::string_view user_id) = 0;
    // The same after a look at the user file, so that an account removed or
    // changed there a moment ago is seen so; `done` runs later on the loop,
    // outside any host call: hold the client weakly.
    virtual void check_account_fresh(std::string_view user_id, std::function<void(const LogonCheck&)> done) = 0;
    // Starts the user's host session and puts it in the room. On refusal
    // (no free channel, already logged on) returns false with `refusal`.
    virtual bool attach(WebClient& client, const LogonCheck& account, std::string& refusal) = 0;
    // Whether the user is on by telnet, in a session the page may take over.
    virtual bool on_by_telnet(std::string_view user_id) const = 0;
    // Ends the user's telnet session, telling it why; it is off when this returns.
    virtual void end_telnet_session(std::string_view user_id) = 0;
    // A line the user typed, cleaned and bounded.
    virtual void say(WebClient& client, std::string_view line) = 0;
    // A request about the user's own mail; the answers go to `client`.
    virtual void mail(WebClient& client, const MailRequest& request) = 0;
    // The connection is gone: the host session ends. Never called from inside
    // a host call, and not after the host side ended the session itself
    // (end_session).
    virtual void detach(WebClient& client) = 0;
    // The room's name and the auction's command prefix, for the page.
    virtual std::string room_name() const = 0;
    virtual char command_prefix() const = 0;
    // Whether bidders may leave absentee maxima (the page shows its control only then).
    virtual bool absentee_bids() const = 0;
    // Connections not logged on yet, counted per address with telnet's.
    virtual live::PendingLogons& pending_logons() = 0;
    // From the WebSocket's opening to the log-on at most.
    virtual std::chrono::seconds logon_timeout() const = 0;
    // The spare descriptor the acceptors fall back on when descriptors run out.
    virtual live::DescriptorReserve& descriptor_reserve() = 0;
    // The I/O thread the next connection goes to (in turn), through its
    // link; null when the host's own thread carries every connection.
    virtual std::shared_ptr<live::ThreadLink> next_link() = 0;
};

}  // namespace wg::web
