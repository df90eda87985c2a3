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
#include <set>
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
#include "wgserver/bus/core_link.h"
#include "wgserver/bus/follower.h"
#include "wgserver/bus/redis_client.h"
#include "wgserver/host/frontend.h"
#include "wgserver/host/host_core.h"
#include "wgserver/journal/journal_store.h"
#include "wgserver/journal/recorder.h"
#include "wgserver/live/account_watch.h"
#include "wgserver/live/edge_hub.h"
#include "wgserver/live/guest_channels.h"
#include "wgserver/live/live_clock.h"
#include "wgserver/live/mail_delivery.h"
#include "wgserver/live/operator_commands.h"
#include "wgserver/live/settings.h"
#include "wgserver/live/teleconference.h"
#include "wgserver/live/user_session.h"
#include "wgserver/net/acceptor.h"
#include "wgserver/net/descriptors.h"
#include "wgserver/net/io_dealer.h"
#include "wgserver/net/io_threads.h"
#include "wgserver/net/pending_logons.h"
#include "wgserver/net/thread_link.h"
#include "wgserver/net/turn.h"
#include "wgserver/text/sequence_checker.h"

namespace wg::live {

class LiveServer final : public Frontend,
                         public SessionServer,
                         public ChatPlace,
                         public OperatorDesk,
                         public AccountWatch::Server,
                         private GuestChannels::Server {
public:
    // `dir` is the data directory, already the working directory.
    LiveServer(const LiveSettings& settings, std::filesystem::path dir, AccountStore accounts);
    ~LiveServer() override;

    // Starts the host with the module, listens and runs until a signal stops
    // it. Returns the exit status; configuration errors exit from inside.
    int run(const std::filesystem::path& module_path);

    // Another transport with a menu of its own hands its new connections here.
    void accept_connection(std::shared_ptr<ConnectionHandle> connection);
    boost::asio::io_context& io() override { return io_; }

    // --- Guests: the other front ends' sessions ------------------------------
    // Set before run(); the server starts and stops them with itself.
    void set_guests(GuestSessions* guests) { guests_.set_sessions(guests); }
    // Their channels, log-ons and lines; on the host thread.
    GuestChannels& guests() { return guests_; }
    // What the journal's first entry records of this run (set before run()).
    void set_journal_origin(journal::JournalOrigin origin) { journal_origin_ = std::move(origin); }
    std::optional<boost::asio::ip::tcp::endpoint> telnet_endpoint() const;
    // The page's front end takes the page sockets the room's edges hold.
    void set_page_opener(EdgeHub::PageOpener opener);

    // --- Frontend: what the host reports ------------------------------------
    void text(int16_t channel, std::string_view text) override;
    void client(int16_t channel, std::string_view app, std::string_view kind, std::string_view recipient,
                std::string_view text) override;
    bool carries_messages() const override { return guests_.sessions() != nullptr; }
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
    // The I/O thread a new connection goes to, in turn; null without I/O threads.
    std::shared_ptr<ThreadLink> next_link();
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
    const Mailbox& mailbox() const override { return mail_.mailbox(); }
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
    // --- GuestChannels::Server: what the guests' calls need ------------------
    void after_host_call(std::function<void()> action) override;
    void record_call(journal::Entry entry) override;
    bool taking_lines(int16_t channel) override;
    std::optional<std::string> past_highest_bid(int16_t channel, std::string_view line) const override;
    void logged_on_at(int16_t channel, std::string via, std::string address) override;
    bool stopping() const override { return stopping_; }

    // The journal (journal_start.cpp): the host started afresh into a new
    // journal, or carried on from the last one; false stops the start (exit 2).
    bool start_host();
    bool carry_on(journal::Unfinished unfinished);
    // The entries of the calls made so far to the disk, as the sync policy
    // says; a journal that cannot be written pauses the room until it can.
    void commit_journal();
    void retry_journal();
    void journal_written();
    void journal_failed(const std::string& error);
    // Everything journaled to the disk now, and the output held for it let go (a stop).
    void settle_journal();
    // The active core's Redis is away or refuses its appends (or takes them
    // again): the room takes no lines and its clock waits, since no call made
    // now could reach the room's log. `why` for the console: what happened.
    void pause_for_bus(bool paused, const std::string& why);
    // Mail of entries whose delivery a stop held back (none noted as
    // delivered, none in the recipient's mailbox): delivered now.
    void deliver_held_back(const journal::ReplayReport& report);
    // After the journal's calls are made again: the clock goes on from `last_tick`,
    // held-back mail goes, the room is told, and those who were on leave.
    // `kept`: the channels whose sessions an edge carries on (a takeover).
    void carry_on_after_replay(int64_t last_tick, const journal::ReplayReport& report,
                               const std::set<int16_t>& kept = {});
    // Listening for users, telnet and the other front ends; false stops the start (exit 2).
    bool open_doors();
    // The room on Redis (room_bus.cpp). A core takes the lease and the next
    // term before its host starts; a standby follows the log until the lease
    // is its own, then carries the auction on as the core.
    void connect_bus();
    bus::CoreLink::Events core_events();
    bool take_room();
    void follow_room();
    void followed(std::vector<bus::LogEntry> entries);
    // Why the host cannot apply the entry (empty when it can).
    std::string followed_entry_error(const bus::LogEntry& item) const;
    // A log entry refused: the standby neither follows nor takes the room over.
    [[noreturn]] void stop_following(const std::string& why);
    bool begin_followed_journal(const journal::Entry& open);
    void take_over();
    void took_over();
    // An edge's sessions across a takeover (room_takeover.cpp): where each is
    // carried, learnt from the log; what each edge's stream last holds;
    // the sessions taken on, and what the old core had not sent them.
    void follow_seat(const journal::Entry& entry);
    void ask_edge_marks(std::function<void()> then);
    std::set<int16_t> kept_on_edges() const;
    void adopt_edge_sessions(const std::set<int16_t>& kept);
    // A session on an edge's connection, or no longer: noted in the log.
    void note_seat(UserSession& session, int16_t channel, bool was_on_edge);
    void fenced(const std::string& why);
    // A committed entry's award mail waits until the log holds the entry.
    void mail_after_log(const OutgoingMail& mail, std::string_view body, std::time_t when, const std::string& unique);
    // The log holds `count` entries: the mail they carry goes, and is noted
    // (`commit`: the notes written now, else with the entries being written).
    void logged_through(uint64_t count, bool commit);
    // Stopped with award mail still waiting for the log: a few seconds for
    // Redis to confirm its entries, then what is left is said.
    void wait_for_log_at_stop();
    void arm_host_timer();
    // The auction's clock ran: those following it in its room are not idle.
    void auction_attended();
    void accept_telnet();
    void forget(uint64_t connection_id);
    UserSession* session_at(int16_t channel) const;
    void shutdown(const std::string& why);
    // Who is on at a channel, for /who: set at log-on.
    struct OnSince {
        std::chrono::system_clock::time_point since;
        std::string via;
        std::string address;
    };

    LiveSettings settings_;
    std::filesystem::path dir_;
    // The I/O threads' loops outlive everything below: the host loop's queued
    // handlers and the links hold connections whose sockets are theirs.
    std::unique_ptr<IoThreads> io_threads_;
    boost::asio::io_context io_;
    std::vector<std::shared_ptr<ThreadLink>> links_;  // one per I/O thread
    IoDealer dealer_{settings_.io_thread_fill};
    std::vector<std::size_t> held_by_link_;
    // Password hashing and checking: its jobs touch nothing but their own
    // copies and post their results to io_. Joined before io_ goes.
    PasswordWorkers password_workers_;
    LiveClock clock_;
    journal::JournalOrigin journal_origin_;
    std::unique_ptr<journal::Recorder> recorder_;  // between this server and the host
    bool journal_paused_ = false;                  // the journal cannot be written
    bool sync_thread_used_ = false;                // batch syncs made off this thread
    bool bus_paused_ = false;                      // the room's log cannot be reached
    bool resumed_ = false;                         // this run carried an auction on
    boost::asio::steady_timer journal_retry_timer_;
    std::unique_ptr<Host> host_;
    // The room on Redis: the connection appends and the lease go through, a
    // standby's second for its blocking reads; the core's hold on the room.
    std::string lease_id_;
    std::shared_ptr<bus::RedisClient> bus_, bus_reader_;
    std::shared_ptr<boost::asio::ssl::context> bus_tls_;  // rediss://: both connections' TLS settings
    std::unique_ptr<bus::CoreLink> core_link_;
    std::unique_ptr<bus::Follower> follower_;
    std::unique_ptr<EdgeHub> edge_hub_;  // the active core's: the room's edges and their connections
    EdgeHub::PageOpener page_opener_;
    journal::ReplayReport followed_report_;  // every followed call's mail, and which were delivered
    bool following_ = false;                 // a standby: the host is the core's copy, its timers not run
    int64_t followed_number_ = 0;            // the last followed entry's number
    int64_t followed_tick_ = 0;
    std::size_t followed_differences_ = 0;
    // The log's edge sessions by channel, and since which entry.
    struct FollowedSeat {
        EdgeHub::Seat seat;
        int64_t since = 0;
    };
    std::map<int16_t, FollowedSeat> followed_seats_;
    std::string followed_source_;  // the last edge event a followed call was made for
    // The latest followed entries' outputs (number, encoded), for what an edge had not been sent.
    std::deque<std::pair<int64_t, std::string>> followed_outputs_;
    std::map<std::string, uint64_t> edge_marks_;  // by edge: the log entry its stream's last batch is up to
    struct MailForLog {
        OutgoingMail mail;
        std::string body, unique;
        std::time_t when;
        uint64_t published;  // delivered once the log holds this many entries
    };
    std::deque<MailForLog> mail_for_log_;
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
    AccountWatch account_watch_;

    std::map<uint64_t, std::shared_ptr<UserSession>> sessions_;  // by connection id
    std::vector<UserSession*> by_channel_;                       // host channel -> telnet session
    std::vector<OnSince> on_since_;                              // host channel -> since when, how, whence
    GuestChannels guests_;
    MailDelivery mail_;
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
