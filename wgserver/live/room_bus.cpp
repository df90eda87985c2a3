// The live server in a room on Redis: a core's lease and its entries appended
// to the room's log, and a standby that follows the log and takes the room
// over when the core's lease lapses.
#include <unistd.h>

#include <algorithm>
#include <random>

#include <boost/asio/post.hpp>

#include "wgserver/live/live_server.h"
#include "wgserver/net/console.h"

namespace wg::live {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

// How long a stopping core waits for Redis to take the entries its held award mail waits for.
constexpr std::chrono::seconds STOP_LOG_WAIT{5};

// This process among the room's cores: its host, its process and a random part.
std::string make_lease_id() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    std::random_device random;
    char tail[16];
    std::snprintf(tail, sizeof tail, "%08x", random());
    return std::string(host) + "/" + std::to_string(::getpid()) + "/" + tail;
}

}  // namespace

void LiveServer::connect_bus() {
    lease_id_ = make_lease_id();
    if (settings_.redis.tls) {
        std::string error;
        if (!(bus_tls_ = bus::RedisClient::tls_context(settings_.redis.ca_file, error))) {
            console_line("wgserver: --redis-ca: " + error);
            std::_Exit(2);
        }
    }
    bus_ = bus::RedisClient::create(io_, settings_.redis, bus_tls_);
    auto said_down = std::make_shared<bool>(false);
    bus_->start([this, said_down](bool up, const std::string& why) {
        // Wrong credentials or a certificate not accepted are the command
        // line's to mend, unless the room is already this core's.
        const bool settings_wrong =
            why.find("AUTH refused") != std::string::npos || why.find(": TLS: ") != std::string::npos;
        if (!up && settings_wrong && (!core_link_ || core_link_->term() == 0)) {
            console_line("wgserver: --redis: " + why);
            std::_Exit(2);
        }
        if (core_link_) core_link_->connection_changed(up);
        if (core_link_ && core_link_->term() != 0 && !following_) {
            // Back, but still refusing the appends: the room stays paused until one lands.
            if (!up || !core_link_->refused()) pause_for_bus(!up, why);
        } else {
            if (up && *said_down) console_line("bus: connected to Redis at " + bus_->address().text() + " again");
            if (!up && !*said_down) console_line("bus: " + why + "; trying again");
        }
        *said_down = !up;
    });
    // Each entry once it is on the disk, in order: the frame's payload is the entry.
    recorder_->set_durable_sink([this](std::string_view frame) {
        if (!core_link_ || frame.size() < journal::FRAME_HEAD) return;
        std::string error;
        if (std::optional<journal::Entry> entry = journal::decode_entry(frame.substr(journal::FRAME_HEAD), error))
            core_link_->publish(*entry);
        else
            console_line("bus: a journal entry that cannot be read back: " + error);
    });
    std::string sentinels;
    for (const auto& [host, port] : settings_.redis.sentinels)
        sentinels += (sentinels.empty() ? "" : ",") + host + ":" + std::to_string(port);
    const std::string where = sentinels.empty() ? "Redis at " + settings_.redis.text()
                                                : "the Redis master \"" + settings_.redis.master +
                                                      "\" that the Sentinels at " + sentinels + " name";
    console_line("bus: room \"" + settings_.room + "\" on " + where + (settings_.redis.tls ? " over TLS" : "") +
                 " as " + (settings_.role == Role::Core ? "its core" : "a standby") + " (" + lease_id_ + ")");
}

bus::CoreLink::Events LiveServer::core_events() {
    return bus::CoreLink::Events{[](const std::string& line) { console_line(line); },
                                 [this](const std::string& why) { fenced(why); },
                                 [this](uint64_t count) { logged_through(count, true); },
                                 [this](bool refused, const std::string& why) {
                                     // As when Redis is away: what cannot be appended is not taken.
                                     if (!following_ && bus_->connected())
                                         pause_for_bus(refused, refused ? why : "Redis takes the room's entries again");
                                 }};
}

bool LiveServer::take_room() {
    core_link_ = std::make_unique<bus::CoreLink>(io_, bus_, settings_.room, lease_id_, core_events());
    std::optional<std::string> refused;
    bool done = false;
    core_link_->take(false, [&](bool ok, const std::string& why) {
        done = true;
        if (!ok) refused = why;
    });
    // Before the host starts: the loop runs for the lease alone.
    while (!done && io_.run_one()) {
    }
    if (refused) {
        console_line("wgserver: --role core: " + *refused);
        return false;
    }
    console_line("bus: the room's core, term " + std::to_string(core_link_->term()));
    return true;
}

void LiveServer::follow_room() {
    following_ = true;
    bus_reader_ = bus::RedisClient::create(io_, settings_.redis, bus_tls_);
    bus_reader_->start();
    follower_ = std::make_unique<bus::Follower>(
        io_, bus_reader_, bus_, settings_.room, lease_id_,
        bus::Follower::Events{[](const std::string& line) { console_line(line); },
                              [this](std::vector<bus::LogEntry> entries) { followed(std::move(entries)); },
                              [this] { take_over(); }, [this](const std::string& why) { stop_following(why); }});
    follower_->start();
    console_line("bus: following " + bus::RoomKeys(settings_.room).log + "; the room is taken over when " +
                 bus::RoomKeys(settings_.room).lease + " lapses");
}

bool LiveServer::begin_followed_journal(const journal::Entry& open) {
    if (const std::string* given = open.find(journal::field::GIVEN);
        given && *given != journal::given_options_text(settings_.module_options)) {
        console_line("wgserver: the room's core runs the module with other options from its command line (" + *given +
                     "); start the standby with the same ones");
        return false;
    }
    // The calls name channels: the host must have as many as the core's.
    if (const std::optional<int64_t> channels = open.number(journal::field::CHANNELS);
        channels && *channels != static_cast<int64_t>(settings_.max_connections)) {
        console_line("wgserver: the room's core has " + std::to_string(*channels) +
                     " channels; start the standby with --max-connections " + std::to_string(*channels));
        return false;
    }
    // The module draws from rand(): the core's seed gives the core's draws.
    std::srand(static_cast<unsigned>(open.number(journal::field::SEED).value_or(0)));
    // The module writes the sales log as it applies the entries: from where the core's log stood.
    const std::string sales_name = open.text(journal::field::SALES_LOG);
    const auto sales_size = static_cast<uintmax_t>(open.number(journal::field::SALES_SIZE).value_or(0));
    std::error_code ec;
    if (!sales_name.empty() && fs::exists(dir_ / sales_name, ec) && fs::file_size(dir_ / sales_name, ec) > sales_size)
        fs::resize_file(dir_ / sales_name, sales_size, ec);
    const fs::path folder = dir_ / journal::JOURNAL_FOLDER;
    fs::create_directories(folder, ec);
    const fs::path file = journal::next_journal_path(folder, std::time(nullptr));
    std::string error;
    std::unique_ptr<journal::JournalWriter> writer = journal::JournalWriter::create(file, error);
    if (!writer) {
        console_line("wgserver: journal: " + error);
        return false;
    }
    recorder_->set_writer(std::move(writer), 1, settings_.room);
    console_line("journal: " + (fs::path(journal::JOURNAL_FOLDER) / file.filename()).string() +
                 " (the room's log, followed)");
    return true;
}

std::string LiveServer::followed_entry_error(const bus::LogEntry& item) const {
    const journal::Entry& entry = item.entry;
    const std::string at = "entry " + item.id.text();
    const int64_t number = entry.number(journal::field::NUMBER).value_or(0);
    if (entry.text(journal::field::KIND) == journal::kind::OPEN) return {};
    if (followed_number_ == 0) return at + ": the log does not begin with a journal's first entry (open)";
    if (number != followed_number_ + 1)
        return at + ": its number " + std::to_string(number) + " does not follow " + std::to_string(followed_number_);
    std::string error;
    if (!journal::check_entry(entry, error)) return at + ": " + error;
    // A call made for an edge's event names its id in the edges' stream: MS-SEQ.
    if (const std::string* source = entry.find(journal::field::SOURCE);
        source &&
        (source->size() > 41 || source->find_first_not_of("0123456789-") != std::string::npos ||
         std::count(source->begin(), source->end(), '-') != 1 || source->front() == '-' || source->back() == '-'))
        return at + ": field i \"" + source->substr(0, 41) + "\" is no stream id";
    // The channel counts matched at the open: a channel past them is none of the core's.
    if (const std::optional<int64_t> channel = entry.number(journal::field::CHANNEL);
        channel && *channel >= static_cast<int64_t>(settings_.max_connections))
        return at + ": channel " + std::to_string(*channel) + " is past the room's " +
               std::to_string(settings_.max_connections);
    return {};
}

void LiveServer::followed(std::vector<bus::LogEntry> entries) {
    WG_ON_THREAD(host_thread_);
    std::vector<journal::Entry> calls;
    std::string refused;
    for (bus::LogEntry& item : entries) {
        journal::Entry& entry = item.entry;
        const std::string kind = entry.text(journal::field::KIND);
        if (kind == bus::TAKEOVER_KIND) continue;  // a fence, no journal entry
        if (!(refused = followed_entry_error(item)).empty()) break;
        if (kind == journal::kind::OPEN) {
            if (followed_number_ != 0) {
                console_line("wgserver: the room's log began again at " + item.id.text() +
                             " (a core started a new auction); start the standby again to follow it");
                std::_Exit(2);
            }
            if (!begin_followed_journal(entry)) std::_Exit(2);
        }
        followed_number_ = entry.number(journal::field::NUMBER).value_or(0);
        follow_seat(entry);
        followed_tick_ = std::max(followed_tick_, entry.number(journal::field::TICK).value_or(0));
        recorder_->writer()->add(entry);
        calls.push_back(std::move(entry));
    }
    if (!calls.empty()) {
        std::string error;
        bool applied = false;
        host_call([&] { applied = recorder_->replay(calls, followed_report_, error, false); });
        if (!applied) console_line("bus: " + error);
        if (followed_report_.differences > followed_differences_) {
            if (followed_differences_ == 0)
                console_line("bus: warning: a followed call sent other than the core's: " +
                             followed_report_.first_difference);
            followed_differences_ = followed_report_.differences;
        }
        // Written with the calls' entries, as the journal's policy says (host_call commits).
    }
    if (!refused.empty()) follower_->refuse(refused);
}

void LiveServer::stop_following(const std::string& why) {
    WG_ON_THREAD(host_thread_);
    console_line("bus: refused a log entry, not applied: " + why);
    // Exit 2: the log needs its operator, and a start again stops at the same entry.
    console_line("wgserver: this standby stops following " + bus::RoomKeys(settings_.room).log +
                 " and will not take the room over: what comes after a refused entry cannot be applied");
    std::string ignored;
    recorder_->commit(ignored);
    accounts_.finish_writes();
    std::_Exit(2);
}

void LiveServer::take_over() {
    console_line("bus: the room's lease is free (no core renews it); taking the room over");
    core_link_ = std::make_unique<bus::CoreLink>(io_, bus_, settings_.room, lease_id_, core_events());
    core_link_->take(true, [this](bool ok, const std::string& why) {
        if (!ok) {
            console_line("wgserver: the takeover failed: " + why);
            std::_Exit(2);
        }
        follower_->finish([this] { ask_edge_marks([this] { asio::post(io_, [this] { took_over(); }); }); });
    });
}

void LiveServer::took_over() {
    WG_ON_THREAD(host_thread_);
    follower_.reset();
    bus_reader_->stop();
    following_ = false;
    std::set<int16_t> kept;
    if (followed_number_ == 0) {
        // An empty log: the room begins here.
        if (!start_host()) std::_Exit(2);
    } else {
        // The clock goes on from the last moment the core journaled; each
        // pending timer keeps the time it had left.
        recorder_->set_next_number(followed_number_ + 1);
        kept = kept_on_edges();
        carry_on_after_replay(followed_tick_, followed_report_, kept);
    }
    console_line("bus: took the room over as its core, term " + std::to_string(core_link_->term()) + ": " +
                 std::to_string(followed_number_) + " entries followed, " + std::to_string(host_->pending_timers()) +
                 " timers pending");
    if (!open_doors()) std::_Exit(2);
    adopt_edge_sessions(kept);
    arm_host_timer();
}

void LiveServer::fenced(const std::string& why) {
    console_line("bus: fenced: " + why + "; this core stops, another carries the room on");
    std::string ignored;
    recorder_->commit(ignored);
    accounts_.finish_writes();
    std::_Exit(3);
}

void LiveServer::mail_after_log(const OutgoingMail& mail, std::string_view body, std::time_t when,
                                const std::string& unique) {
    mail_for_log_.push_back(MailForLog{mail, std::string(body), unique, when, core_link_->published()});
    // Inside the journal's commit: the notes join the entries it writes next.
    logged_through(core_link_->confirmed(), false);
}

void LiveServer::logged_through(uint64_t count, bool commit) {
    bool noted = false;
    while (!mail_for_log_.empty() && mail_for_log_.front().published <= count) {
        MailForLog held = std::move(mail_for_log_.front());
        mail_for_log_.pop_front();
        std::string error;
        mail_.deliver(held.mail, held.body, held.when, error, held.unique);
        // Noted only now: a mail the stop kept waiting for the log is the next start's to deliver.
        journal::Entry mailed;
        mailed.add(journal::field::KIND, journal::kind::MAILED);
        mailed.add(journal::field::TEXT, held.unique);
        recorder_->note(std::move(mailed));
        noted = true;
    }
    if (noted && commit && !in_host_call_) commit_journal();
}

void LiveServer::wait_for_log_at_stop() {
    WG_ON_THREAD(host_thread_);
    if (!core_link_ || mail_for_log_.empty()) return;
    const std::string count = std::to_string(mail_for_log_.size());
    console_line("bus: waiting up to " + std::to_string(STOP_LOG_WAIT.count()) +
                 " s for Redis to take the entries of " + count + " award mails");
    // No more events: the loop runs for the appends' answers alone.
    if (edge_hub_) edge_hub_->stop();
    io_.restart();
    const auto until = std::chrono::steady_clock::now() + STOP_LOG_WAIT;
    while (!mail_for_log_.empty() && std::chrono::steady_clock::now() < until)
        io_.run_for(std::chrono::milliseconds(100));
    settle_journal();
    if (!mail_for_log_.empty())
        console_line("bus: " + std::to_string(mail_for_log_.size()) +
                     " award mails not delivered, their entries not in the room's log; a core that carries the "
                     "auction on from the log delivers them");
}

}  // namespace wg::live
