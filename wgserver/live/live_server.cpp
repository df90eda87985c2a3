// Live mode: the host on the real clock, serving telnet users from one event-loop thread.
// This file: the server's start, its host calls and timer, and its stop.
#include "wgserver/live/live_server.h"

#include <algorithm>
#include <csignal>

#include <boost/asio/post.hpp>

#include "wgserver/net/address_text.h"
#include "wgserver/net/console.h"

namespace wg::live {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The port follows the host after a colon, and an IPv6 address has colons of its own, so the host
// goes through bracketed_host() first.
std::string endpoint_text(const tcp::endpoint& ep) {
    return bracketed_host(ep.address().to_string()) + ":" + std::to_string(ep.port());
}

// Jobs the password workers may hold per thread before the server stops
// accepting: about half a second of yescrypt work queued, enough to keep
// every worker busy while the next connections reach their password.
constexpr std::size_t HASH_JOBS_PER_THREAD = 16;
// A password worker idle this long leaves, and once all have left their
// heap goes back to the system: a burst's workers are not kept for a
// trickle of log-ons, and starting one again costs far less than a check.
constexpr std::chrono::seconds HASH_WORKER_IDLE{1};

}  // namespace

LiveServer::LiveServer(const LiveSettings& settings, fs::path dir, AccountStore accounts)
    : settings_(settings),
      dir_(std::move(dir)),
      password_workers_(
          settings_.hash_threads, settings_.hash_threads * HASH_JOBS_PER_THREAD,
          [this](std::function<void()> message) { asio::post(io_, std::move(message)); }, HASH_WORKER_IDLE),
      journal_retry_timer_(io_),
      host_timer_(io_),
      // SIGHUP too: a terminal closed under the server, or a supervisor's
      // hang-up, ends it as cleanly as SIGTERM.
      signals_(io_, SIGINT, SIGTERM, SIGHUP),
      telnet_acceptor_(io_, "telnet", descriptor_reserve_),
      accounts_(std::move(accounts)),
      registration_(accounts_, throttle_,
                    Registration::Settings{settings_.allow_registration, settings_.registrations_per_hour}),
      pending_(settings_.max_pending_per_address),
      chat_(*this, settings_.max_channels_per_user),
      operator_commands_(*this),
      account_watch_(io_, accounts_, *this),
      guests_(*this, chat_, by_channel_),
      mail_(io_, dir_, settings_.mail_domain, settings_.mail_retry_seconds, accounts_, by_channel_, guests_,
            [this](std::function<void()> action) { after_host_call(std::move(action)); }) {
    chat_.set_commands(&operator_commands_);
}

LiveServer::~LiveServer() { password_workers_.stop(); }

void LiveServer::after_host_call(std::function<void()> action) {
    WG_ON_THREAD(host_thread_);
    if (in_host_call_)
        after_call_.push_back(std::move(action));
    else
        action();
}

void LiveServer::record_call(journal::Entry entry) {
    host_call([&] { recorder_->record(std::move(entry)); });
}

int LiveServer::run(const fs::path& module_path) {
    WG_ON_THREAD(host_thread_);
    HostConfig config;
    config.channels = static_cast<int16_t>(settings_.max_connections);
    config.mail_domain = mail_.domain();
    config.given_options = settings_.module_options;
    recorder_ = std::make_unique<journal::Recorder>(*this, &clock_, clock_.ticks_per_second());
    recorder_->sync = settings_.journal_sync;
    // The loop's own connections (no I/O threads) write as soon as a turn
    // ends, with nothing to hold their output by: the sync is made here first.
    sync_thread_used_ =
        settings_.journal && settings_.journal_sync == journal::SyncPolicy::Batch && settings_.io_threads > 0;
    if (sync_thread_used_)
        recorder_->start_sync_thread([this](std::function<void()> message) { asio::post(io_, std::move(message)); });
    recorder_->set_mail_sender(
        [this](const OutgoingMail& mail, std::string_view body, std::time_t when, const std::string& unique) {
            // In a room on Redis, the log must hold the sale before its mail goes.
            if (core_link_) {
                mail_after_log(mail, body, when, unique);
                return false;
            }
            std::string error;
            mail_.deliver(mail, body, when, error, unique);
            return true;
        });
    config.deliver = recorder_->deliverer();
    mail_.start();
    host_ = std::make_unique<Host>(config, recorder_->frontend(), recorder_->clock());
    recorder_->attach(*host_, module_path);
    by_channel_.assign(static_cast<std::size_t>(config.channels), nullptr);
    guests_.attach(*host_);
    on_since_.assign(static_cast<std::size_t>(config.channels), OnSince{});
    host_->set_exit_cleanup([this] {
        for (auto& [id, session] : sessions_) session->connection().last_words("\r\nThe server has stopped.\r\n");
        // The process ends without unwinding: what waits for the user file is written first.
        accounts_.finish_writes();
        // Workers that left after an idle second wait to be joined; a thread
        // left unjoined at the exit is a leak the thread checker stops on.
        password_workers_.stop();
        // A fatal stop ends the process inside its call: the call is journaled
        // with what it sent, so that a replay stops where this run did.
        recorder_->end_in_call();
        std::string ignored;
        recorder_->commit(ignored);
    });
    if (settings_.role != Role::None) connect_bus();
    if (settings_.role == Role::Core && !take_room()) return 2;
    if (settings_.role == Role::Standby)
        follow_room();
    else if (!start_host())
        return 2;
    if (settings_.role == Role::Core) recorder_->set_mail_stem(settings_.room);
    if (settings_.io_threads > 0) {
        io_threads_ = std::make_unique<IoThreads>(settings_.io_threads);
        for (std::size_t i = 0; i < io_threads_->size(); ++i)
            links_.push_back(std::make_shared<ThreadLink>(io_, io_threads_->context(i)));
    }
    // A standby opens its doors when it takes the room.
    if (settings_.role != Role::Standby && !open_doors()) return 2;

    signals_.async_wait([this](const boost::system::error_code& error, int signal_number) {
        if (!error)
            shutdown(std::string("on ") + (signal_number == SIGINT   ? "SIGINT"
                                           : signal_number == SIGHUP ? "SIGHUP"
                                                                     : "SIGTERM"));
    });
    account_watch_.start([this](std::function<void()> done) { asio::post(io_, std::move(done)); });
    descriptor_watch_.start();
    arm_host_timer();
    io_.run();
    wait_for_log_at_stop();
    // Checks still queued are dropped; their results would find the loop gone.
    password_workers_.stop();
    // Every connection has closed (the loop stops when the last one has).
    if (io_threads_) io_threads_->stop_and_join();
    console_line("stopped");
    return 0;
}

bool LiveServer::open_doors() {
    if (!settings_.listen_address_set) settings_.listen_address = "127.0.0.1";
    boost::system::error_code ec;
    std::string error_text;
    auto address = asio::ip::make_address(settings_.listen_address, ec);
    if (ec) {
        console_line("--listen: \"" + settings_.listen_address + "\" is not an IP address");
        return false;
    }
    tcp::endpoint endpoint(address, settings_.telnet_port);
    telnet_acceptor_.listen(endpoint, ec);
    if (ec) {
        console_line("cannot listen on " + endpoint_text(endpoint) + " (telnet): " + ec.message());
        return false;
    }
    tcp::endpoint bound = telnet_acceptor_.local_endpoint().value_or(tcp::endpoint{});
    console_line("listening on " + endpoint_text(bound) + " (telnet)");
    if (!address.is_loopback())
        console_line(
            "warning: telnet carries user ids, passwords and everything else in clear text; "
            "anyone on the network path can read them");
    accept_telnet();
    // The active core of a room on Redis also takes the connections its edges hold.
    if (bus_ && !edge_hub_) {
        edge_hub_ = std::make_unique<EdgeHub>(
            io_, settings_.redis, bus_, settings_.room, std::chrono::seconds(settings_.edge_grace),
            [this](std::shared_ptr<ConnectionHandle> connection) { accept_connection(std::move(connection)); });
        edge_hub_->set_page_opener(
            [this](std::shared_ptr<HostPeerLink> link, const std::string& peer, std::string& refusal) -> uint64_t {
                return page_opener_ ? page_opener_(std::move(link), peer, refusal) : 0;
            });
        edge_hub_->set_marks([this] { return static_cast<uint64_t>(recorder_->last_number()); },
                             [this](const std::string& id) { recorder_->set_source(id); });
        // A core that took the room over goes on after the last edge event the log applied.
        edge_hub_->start(followed_source_);
    }
    if (GuestSessions* guests = guests_.sessions(); guests && !guests->start(error_text)) {
        console_line("wgserver: " + error_text);
        return false;
    }
    return true;
}

void LiveServer::set_page_opener(EdgeHub::PageOpener opener) { page_opener_ = std::move(opener); }

// Null for a channel out of range, a free one and one held by a guest; callers that serve guests
// too ask is_guest() next.
UserSession* LiveServer::session_at(int16_t channel) const {
    if (channel < 0 || static_cast<std::size_t>(channel) >= by_channel_.size()) return nullptr;
    return by_channel_[static_cast<std::size_t>(channel)];
}

void LiveServer::arm_host_timer() {
    WG_ON_THREAD(host_thread_);
    if (!host_ || host_->stopped() || journal_paused_ || bus_paused_ || following_) {
        host_timer_.cancel();
        host_timer_due_.reset();
        return;
    }
    std::optional<int64_t> due = host_->next_timer_due();
    if (due == host_timer_due_) return;
    host_timer_due_ = due;
    if (!due) {
        host_timer_.cancel();
        return;
    }
    // One real timer, armed for the earliest host timer; the host runs every
    // timer due by then and the timer is armed again for the next.
    host_timer_.expires_at(clock_.at(*due));
    host_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec) return;
        host_timer_due_.reset();
        host_call([this] { recorder_->record(journal::timers_entry()); });
        auction_attended();
    });
}

// The auction's clock runs only while an auction is open or cools down, and
// then ticks at least every few minutes: each tick counts as input for every
// telnet user in its room, who is following it, as a page open in a browser
// (the auction room itself) is never idle. Told at most every quarter of the
// idle timeout (15 seconds at most), so that a busy clock costs little.
void LiveServer::auction_attended() {
    if (settings_.idle_timeout == 0) return;
    const auto now = std::chrono::steady_clock::now();
    const auto every =
        std::clamp(std::chrono::seconds(settings_.idle_timeout / 4), std::chrono::seconds(1), std::chrono::seconds(15));
    if (now - attended_at_ < every) return;
    attended_at_ = now;
    for (std::size_t channel = 0; channel < by_channel_.size(); ++channel) {
        UserSession* session = by_channel_[channel];
        if (session && chat_.channel_name(static_cast<int16_t>(channel)) == "auction") session->connection().attended();
    }
}

void LiveServer::shutdown(const std::string& why) {
    WG_ON_THREAD(host_thread_);
    if (stopping_) return;
    stopping_ = true;
    console_line("stopping " + why);
    // A standby's host is the core's copy: its stop is no entry of the room's.
    if (!following_) host_call([this] { recorder_->record(journal::stop_entry()); });
    settle_journal();
    if (GuestSessions* guests = guests_.sessions()) guests->stopping();
    account_watch_.stop();
    descriptor_watch_.stop();
    boost::system::error_code ignored;
    telnet_acceptor_.close();
    host_timer_.cancel();
    mail_.stop();
    auto goodbye = std::make_shared<const std::string>("\r\nThe server is shutting down. Goodbye!\r\n");
    for (auto& [id, session] : sessions_) {
        session->connection().send(goodbye);
        session->connection().close_after_output("");
    }
    if (sessions_.empty())
        io_.stop();
    else
        draining_.emplace(io_.get_executor());
}

}  // namespace wg::live
