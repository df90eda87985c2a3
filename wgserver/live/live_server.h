// Live mode: the host on the real clock, serving telnet users from one event-loop thread.
#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/login_throttle.h"
#include "wgserver/accounts/password_workers.h"
#include "wgserver/accounts/secrets.h"
#include "wgserver/host/frontend.h"
#include "wgserver/host/host_core.h"
#include "wgserver/journal/journal_store.h"
#include "wgserver/journal/recorder.h"
#include "wgserver/live/account_watch.h"
#include "wgserver/live/live_clock.h"
#include "wgserver/live/operator_commands.h"
#include "wgserver/live/settings.h"
#include "wgserver/live/teleconference.h"
#include "wgserver/live/user_session.h"
#include "wgserver/mail/mail_queue.h"
#include "wgserver/mail/mailbox.h"
#include "wgserver/net/acceptor.h"
#include "wgserver/net/descriptors.h"
#include "wgserver/net/io_threads.h"
#include "wgserver/net/pending_logons.h"
#include "wgserver/text/sequence_checker.h"
#include "wgserver/net/thread_link.h"
#include "wgserver/net/turn.h"

namespace wg::live {

// Sessions of the other front ends (the browser page, the demo's bidders):
// logged on to the host like telnet users, but the server hands what the
// host and the teleconference say for their channels to this interface.
// Calls come from the event loop, possibly from inside a host call: they
// only queue.
class GuestSessions {
public:
    virtual ~GuestSessions() = default;
    // The server listens; the front ends start. False stops the server (exit 2).
    virtual bool start(std::string& error) = 0;
    // The server is shutting down (the host has stopped).
    virtual void stopping() = 0;
    virtual std::string guest_user_id(int16_t channel) const = 0;
    virtual bool guest_is_on(std::string_view user_id) const = 0;
    // Text for a guest's channel: from the host (module text, lines ended by
    // CR) or, with from_chat, from the teleconference (lines ended by CR LF).
    virtual void guest_text(int16_t channel, std::string_view text, bool from_chat) = 0;
    // A client message, with the formatted messages whose texts it carries.
    virtual void guest_client(int16_t channel, std::string_view app, std::string_view kind, std::string_view text,
                              std::span<const FormattedMessage* const> messages) = 0;
    // Every message the host formats, whoever it is for (the room's state
    // follows the auctioneer's announcements even when no guest hears them).
    virtual void guest_formatted(const FormattedMessage& message) = 0;
    // A line the auction room was told by the teleconference (see
    // ChatPlace::room_line), whoever is there to hear it.
    virtual void guest_room_line(std::string_view from, std::string_view text) = 0;
    // Mail was delivered to a user (who may be a guest).
    virtual void guest_mail(std::string_view user_id, std::string_view subject) = 0;
    // The guest left the teleconference (its session is in the menu now).
    virtual void guest_left_chat(int16_t channel) = 0;
    // The server ends the guest's session (an operator's /kick, the account
    // gone): `why` is its last line; a page's session tokens end too.
    virtual void remove_guest(int16_t channel, std::string_view why) = 0;
    // Every page session token of the user ends (the password changed);
    // how many there were.
    virtual std::size_t end_page_sessions(std::string_view user_id) = 0;
    // The guest's session flags changed (operator rights given or taken away).
    virtual void guest_rights(int16_t channel, uint32_t flags) = 0;
};

class LiveServer final : public Frontend,
                         public SessionServer,
                         public ChatPlace,
                         public OperatorDesk,
                         public AccountWatch::Server {
public:
    // `dir` is the data directory, already the working directory.
    LiveServer(const LiveSettings& settings, std::filesystem::path dir, AccountStore accounts);
    ~LiveServer() override;

    // Starts the host with the module, listens and runs until a signal stops
    // it. Returns the exit status; configuration errors exit from inside.
    int run(const std::filesystem::path& module_path);

    // Another transport with a menu of its own hands its new connections here.
    void accept_connection(std::shared_ptr<Connection> connection);
    boost::asio::io_context& io() override { return io_; }

    // --- Guests: the other front ends' sessions ------------------------------
    // Set before run(); the server starts and stops them with itself.
    void set_guests(GuestSessions* guests) { guests_ = guests; }
    // What the journal's first entry records of this run (set before run()).
    void set_journal_origin(journal::JournalOrigin origin) { journal_origin_ = std::move(origin); }
    std::optional<boost::asio::ip::tcp::endpoint> telnet_endpoint() const;
    // The user ids of the sessions the host has at `module` and `substate`.
    std::vector<std::string> users_placed_at(int16_t module, int16_t substate) const;
    // The lowest channel nobody holds; nothing when all are taken.
    std::optional<int16_t> free_channel() const;
    // Each of these waits until the current host call, if any, has returned.
    // `via` ("page", "demo") and `address` are for the operators' /who.
    void guest_log_on(int16_t channel, std::string_view user_id, const SessionOptions& options, std::string_view via,
                      std::string_view address);
    void guest_log_off(int16_t channel);
    void guest_type(int16_t channel, std::string_view line);
    // A client/server message for the first application entry.
    void guest_client_message(int16_t channel, std::string_view kind, std::string_view text);
    // Into the teleconference's auction room.
    void guest_enter_chat(int16_t channel);
    // Logs off the user's telnet sessions, each told `why` first.
    void end_telnet_sessions(std::string_view user_id, std::string_view why);

    // --- Frontend: what the host reports ------------------------------------
    void text(int16_t channel, std::string_view text) override;
    void client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                std::string_view text) override;
    bool carries_messages() const override { return guests_ != nullptr; }
    void formatted(const FormattedMessage& message) override;
    void client_carrying(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                         std::string_view text, std::span<const FormattedMessage* const> messages) override;
    void client_reply(int16_t channel) override;
    void chat(int16_t channel, std::string_view typed, std::string_view line) override;
    void csapp(std::string_view app, int16_t channel, std::string_view kind, std::string_view text) override;
    void console(std::string_view title, std::string_view text) override;
    void mail(std::string_view winner, std::string_view contact, std::string_view subject,
              std::string_view body) override;
    void fatal(std::string_view text) override;
    void menu(int16_t channel, std::string_view line) override;

    // --- SessionServer: what a user's session asks ------------------------
    AccountStore& accounts() override { return accounts_; }
    LoginThrottle& throttle() override { return throttle_; }
    bool registration_allowed() const override { return registration_.allowed(); }
    Registration& registration() override { return registration_; }
    InputRateSettings input_rate() const override { return settings_.input_rate; }
    // Whether bidders may leave absentee maxima (--absentee-bids or the message file's yes).
    bool absentee_bids() const { return settings_.absentee_bids; }
    std::chrono::seconds logon_timeout() const override { return std::chrono::seconds(settings_.logon_timeout); }
    // Shared with the other front ends: one count per address, one spare descriptor.
    PendingLogons& pending_logons() { return pending_; }
    DescriptorReserve& descriptor_reserve() { return descriptor_reserve_; }
    std::chrono::milliseconds failed_logon_delay() const override {
        return std::chrono::milliseconds(settings_.failed_logon_delay_ms);
    }
    bool user_is_on(std::string_view user_id) const override;
    bool can_take_over(std::string_view user_id) const override;
    std::optional<TakeOver> take_over(UserSession& fresh) override;
    std::optional<int16_t> log_on(UserSession& session, const Account& account) override;
    void type_line(UserSession& session, std::string line) override;
    void enter_teleconference(UserSession& session) override;
    void log_off(UserSession& session) override;
    void closed(UserSession& session) override;
    const Mailbox& mailbox() const override { return mailbox_; }
    void check_password_async(std::string stored_hash, SharedSecret password,
                              std::function<void(bool matches)> done) override;
    void hash_password_async(SharedSecret password,
                             std::function<void(std::string hash, std::string error)> done) override;

    // --- ChatPlace: what the teleconference asks ----------------------------
    void place_in_chat(int16_t channel, int16_t substate) override;
    void back_to_menu(int16_t channel) override;
    void send_to(int16_t channel, const SharedText& text) override;
    std::string user_id_of(int16_t channel) const override;
    void room_line(int16_t substate, std::string_view from, std::string_view text) override;
    HintCommands hint_commands(int16_t channel) const override;

    // --- OperatorDesk: what the operators' commands ask -----------------------
    std::vector<UserOn> users_on() const override;
    void tell(int16_t channel, const std::string& text) override;
    void tell_everyone(const std::string& text) override;
    void remove_from_server(int16_t channel, const std::string& why) override;
    void stop_server(const std::string& why) override;

    // --- AccountWatch::Server: outside changes of the user file ---------------
    void set_rights(int16_t channel, uint32_t account_flags, bool table_access) override;
    std::size_t end_page_sessions(std::string_view user_id) override;

private:
    // Every event that calls into the host goes through here, one at a time;
    // what the front end had to leave until the call returned runs after it.
    template <typename Call>
    void host_call(Call&& call);
    void after_host_call(std::function<void()> action);
    // The journal (journal_start.cpp): the host started afresh into a new
    // journal, or carried on from the last one; false stops the start (exit 2).
    bool start_host();
    bool carry_on(journal::Unfinished unfinished);
    // The entries of the calls made so far to the disk, as the sync policy
    // says; a journal that cannot be written pauses the room until it can.
    void commit_journal();
    void retry_journal();
    // Whether the room takes lines now; tells `channel` why not.
    bool taking_lines(int16_t channel);
    void arm_host_timer();
    // The auction's clock ran: those following it in its room are not idle.
    void auction_attended();
    void accept_telnet();
    void forget(uint64_t connection_id);
    UserSession* session_at(int16_t channel) const;
    bool is_guest(int16_t channel) const;
    // The answer to a bid the auction cannot take for its size, when `line` is one.
    std::optional<std::string> past_highest_bid(int16_t channel, std::string_view line) const;
    void shutdown(const std::string& why);
    // Who is on at a channel, for /who: set at log-on.
    struct OnSince {
        std::chrono::system_clock::time_point since;
        std::string via;
        std::string address;
    };
    void logged_on_at(int16_t channel, std::string via, std::string address);
    // Every mail goes through here: into the recipient's new/ or the queue.
    Delivery deliver_mail(const OutgoingMail& mail, std::string_view body, std::time_t when, std::string& error,
                          const std::string& unique = {});
    // "You have new mail" for the recipient, if on, once the mail is in new/.
    void tell_new_mail(const std::string& recipient, const std::string& subject);
    void retry_mail();

    LiveSettings settings_;
    std::filesystem::path dir_;
    std::filesystem::path mail_root_;
    // The I/O threads' loops outlive everything below: the host loop's queued
    // handlers and the links hold connections whose sockets are theirs.
    std::unique_ptr<IoThreads> io_threads_;
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<ThreadLink>> links_;  // one per I/O thread
    std::size_t next_link_ = 0;
    // Password hashing and checking: its jobs touch nothing but their own
    // copies and post their results to io_. Joined before io_ goes.
    PasswordWorkers password_workers_;
    LiveClock clock_;
    journal::JournalOrigin journal_origin_;
    std::unique_ptr<journal::Recorder> recorder_;  // between this server and the host
    bool journal_paused_ = false;                  // the journal cannot be written
    bool resumed_ = false;                         // this run carried an auction on
    boost::asio::steady_timer journal_retry_timer_;
    std::unique_ptr<Host> host_;
    boost::asio::steady_timer host_timer_;
    std::optional<int64_t> host_timer_due_;
    std::chrono::steady_clock::time_point attended_at_{};  // when auction_attended() last told the room
    boost::asio::signal_set signals_;
    Acceptor telnet_acceptor_;
    AccountStore accounts_;
    LoginThrottle throttle_;
    Registration registration_;
    PendingLogons pending_;
    DescriptorReserve descriptor_reserve_;
    DescriptorWatch descriptor_watch_{io_, descriptor_reserve_};
    Teleconference chat_;
    OperatorCommands operator_commands_;
    std::string mail_domain_;
    MailQueue mail_queue_;
    Mailbox mailbox_;
    boost::asio::steady_timer mail_retry_timer_;
    AccountWatch account_watch_;

    std::map<uint64_t, std::shared_ptr<UserSession>> sessions_;  // by connection id
    std::vector<UserSession*> by_channel_;                       // host channel -> session
    std::vector<bool> guest_channel_;                            // host channel -> a guest's
    std::vector<OnSince> on_since_;                              // host channel -> since when, how, whence
    GuestSessions* guests_ = nullptr;
    std::map<std::string, std::size_t> per_address_;
    std::deque<std::function<void()>> after_call_;
    bool in_host_call_ = false;
    bool stopping_ = false;
    // While stopping: connections on I/O threads are no work of this loop's,
    // and it must wait for each to report its close.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> draining_;

    // The last text the host sent and its network form: a broadcast sends
    // one text to every member in turn, and all of them share one buffer.
    std::string last_text_;
    SharedText last_network_text_;

    // The host thread, which runs io_: checked in the members the host's
    // calls, the sessions and the guests reach the server by.
    [[no_unique_address]] SequenceChecker host_thread_;
};

template <typename Call>
void LiveServer::host_call(Call&& call) {
    WG_ON_THREAD(host_thread_);
    // Callers are the loop's own handlers, never the host's reports: the
    // host makes one call at a time, and a report that needs another call
    // leaves it to after_host_call().
    assert(!in_host_call_);
    const Turn turn;
    in_host_call_ = true;
    // The module opens the sales log itself: when descriptors are short, the reserve's are its.
    descriptor_reserve_.lend_if_short();
    call();
    descriptor_reserve_.take_back();
    in_host_call_ = false;
    while (!after_call_.empty()) {
        auto action = std::move(after_call_.front());
        after_call_.pop_front();
        action();
    }
    // Write-ahead: what the calls sent leaves in a later handler of this
    // loop, or when the turn ends, after their entries are on disk.
    if (recorder_->pending()) {
        if (settings_.journal_sync == journal::SyncPolicy::Batch)
            Turn::at_end([this] { commit_journal(); });
        else
            commit_journal();
    }
    arm_host_timer();
}

}  // namespace wg::live
