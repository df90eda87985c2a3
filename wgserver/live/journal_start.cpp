// The live server and its journal: starting afresh into a new journal or
// carrying the last one's auction on, committing entries ahead of their
// output, and pausing the room while the journal cannot be written.
#include <algorithm>
#include <fstream>
#include <iterator>

#include <boost/asio/executor_work_guard.hpp>

#include "wgserver/live/live_server.h"
#include "wgserver/mail/mail_store.h"
#include "wgserver/net/console.h"
#include "wgserver/net/output_gate.h"

namespace wg::live {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr const char* PAUSED_LINE =
    "*** The auction's record cannot be written just now; lines are not taken until it can.\r\n";

constexpr const char* BUS_PAUSED_LINE =
    "*** The room's log cannot be reached just now; lines are not taken until it can.\r\n";

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t line_count(std::string_view text) {
    std::size_t lines = 0;
    for (const char ch : text) lines += ch == '\n';
    return lines;
}

// Whether a mail of that name reached the recipient's Maildir or the queue.
bool mail_stored(const fs::path& mail_root, const fs::path& queue_dir, const std::string& recipient,
                 const std::string& unique) {
    std::error_code ec;
    const fs::path box = mail_root / mailbox_folder_name(recipient);
    for (const char* sub : {"new", "cur"})
        for (const auto& item : fs::directory_iterator(box / sub, ec))
            if (item.path().filename().string().rfind(unique + ".", 0) == 0) return true;
    return fs::exists(queue_dir / (unique + ".mail"), ec);
}

}  // namespace

bool LiveServer::start_host() {
    if (!settings_.journal) {
        host_call([&] { recorder_->record(journal::start_entry()); });
        return true;
    }
    recorder_->set_file_digests([this] { return journal::input_digests(journal_origin_, dir_); });
    const fs::path folder = dir_ / journal::JOURNAL_FOLDER;
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string error;
    std::optional<journal::Unfinished> unfinished = journal::unfinished_journal(folder, dir_, error);
    if (!error.empty()) {
        console_line("wgserver: " + error);
        return false;
    }
    if (unfinished) return carry_on(std::move(*unfinished));
    const fs::path file = journal::next_journal_path(folder, std::time(nullptr));
    std::unique_ptr<journal::JournalWriter> writer = journal::JournalWriter::create(file, error);
    if (!writer) {
        console_line("wgserver: journal: " + error);
        return false;
    }
    recorder_->set_writer(std::move(writer), 1, journal::journal_stem(file));
    journal_origin_.seed = settings_.seed.value_or(0);
    journal_origin_.channels = static_cast<int>(settings_.max_connections);
    recorder_->note(journal::open_entry(journal_origin_, dir_));
    host_call([&] { recorder_->record(journal::start_entry()); });
    console_line("journal: " + (fs::path(journal::JOURNAL_FOLDER) / file.filename()).string());
    for (const std::string& name : journal::prune_journals(folder, settings_.journal_keep))
        console_line("journal: removed the old journal " + name + " (--journal-keep " +
                     std::to_string(settings_.journal_keep) + ")");
    return true;
}

bool LiveServer::carry_on(journal::Unfinished unfinished) {
    const std::string name = (fs::path(journal::JOURNAL_FOLDER) / unfinished.file.filename()).string();
    const std::vector<journal::Entry>& entries = unfinished.read.entries;
    if (unfinished.read.torn())
        console_line("journal: " + name + ": the last " +
                     std::to_string(unfinished.read.file_size - unfinished.read.whole_size) +
                     " bytes are a write the stop cut short; the journal ends at entry " +
                     std::to_string(entries.size()));
    const journal::Entry& open = entries.front();
    // The module answers the options the settings give as the run did, or the replay goes another way.
    if (const std::string* given = open.find(journal::field::GIVEN);
        given && *given != journal::given_options_text(settings_.module_options)) {
        std::string ran = *given;
        std::replace(ran.begin(), ran.end(), '\n', ';');
        console_line("wgserver: " + name +
                     ": entry 1: its auction ran with other module options from the command "
                     "line (" +
                     ran + "); start with the same ones (--absentee-bids) to carry it on");
        return false;
    }
    // The module draws from rand(): the same seed gives the same draws.
    std::srand(static_cast<unsigned>(open.number(journal::field::SEED).value_or(0)));
    // The module writes the sales log itself: what it wrote since the journal
    // began is written again by the replay, so the log ends as the journal says.
    const std::string sales_name = open.text(journal::field::SALES_LOG);
    const fs::path sales = dir_ / sales_name;
    const auto sales_size = static_cast<std::size_t>(open.number(journal::field::SALES_SIZE).value_or(0));
    std::string sales_before;
    std::error_code ec;
    if (!sales_name.empty()) {
        sales_before = read_file(sales);
        if (sales_before.size() >= sales_size)
            fs::resize_file(sales, sales_size, ec);
        else
            console_line("journal: the sales log " + sales_name + " holds " + std::to_string(sales_before.size()) +
                         " bytes, fewer than the " + std::to_string(sales_size) +
                         " it held when the journal began (cut by hand?): the sales of this journal are written "
                         "after them again; what was cut from before it began is not in the journal");
    }
    std::string error;
    std::unique_ptr<journal::JournalWriter> writer =
        journal::JournalWriter::append_to(unfinished.file, unfinished.read.whole_size, error);
    if (!writer) {
        console_line("wgserver: journal: " + error);
        return false;
    }
    const int64_t last = entries.back().number(journal::field::NUMBER).value_or(0);
    recorder_->set_writer(std::move(writer), last + 1, journal::journal_stem(unfinished.file));
    // The room's log carries the whole journal, the calls before this start too.
    if (core_link_)
        for (const journal::Entry& entry : entries) core_link_->publish(entry);
    journal::ReplayReport report;
    bool replayed = false;
    host_call([&] { replayed = recorder_->replay(entries, report, error, false); });
    if (!replayed) {
        console_line("wgserver: " + name + ": " + error);
        return false;
    }
    if (report.differences > 0)
        console_line("journal: warning: " + name + ": " + std::to_string(report.differences) +
                     " calls sent other than the journal says; the first: " + report.first_difference);
    if (!sales_name.empty()) {
        // What the log held past the journal's start, and what the replay wrote there.
        const std::size_t from = std::min(sales_before.size(), sales_size);
        const std::string after = read_file(sales);
        const std::string_view was = std::string_view(sales_before).substr(from);
        const std::string_view now = std::string_view(after).substr(std::min(after.size(), from));
        if (was != now)
            console_line("journal: mended the sales log " + sales_name +
                         " from the journal (it wins): " + std::to_string(line_count(was)) +
                         " lines since the journal began were there, " + std::to_string(line_count(now)) + " are now");
    }
    // The clock goes on from the last moment of the journal.
    int64_t last_tick = 0;
    for (const journal::Entry& entry : entries)
        last_tick = std::max(last_tick, entry.number(journal::field::TICK).value_or(0));
    carry_on_after_replay(last_tick, report);
    console_line("journal: carried on the auction of " + name + ": " + std::to_string(report.calls) +
                 " calls replayed, " + std::to_string(host_->pending_timers()) + " timers pending");
    return true;
}

void LiveServer::carry_on_after_replay(int64_t last_tick, const journal::ReplayReport& report,
                                       const std::set<int16_t>& kept) {
    WG_ON_THREAD(host_thread_);
    clock_.carry_on_from(last_tick);
    // Mail of a sale on disk that the stop kept from its delivery.
    deliver_held_back(report);
    journal::Entry resumed;
    resumed.add(journal::field::KIND, journal::kind::RESUMED);
    recorder_->note(std::move(resumed));
    // Those who were on have lost their connections (but those an edge
    // carries on): each leaves, as at a hang-up, and logs on again to come back.
    host_call([&] {
        for (int16_t channel = 0; channel < host_->sessions().count(); ++channel)
            if (host_->sessions().active(channel) && !kept.count(channel))
                recorder_->record(journal::logoff_entry(channel));
    });
    commit_journal();
    resumed_ = true;
}

void LiveServer::deliver_held_back(const journal::ReplayReport& report) {
    for (const journal::ReplayReport::Mail& mail : report.mail) {
        if (mail.noted || mail_stored(mail_.mail_root(), mail_.queue_dir(), mail.mail.to, mail.unique)) continue;
        std::string mail_error;
        mail_.deliver(mail.mail, mail.body, mail.when, mail_error, mail.unique);
        console_line("journal: delivered the award mail for \"" + mail.mail.to + "\" that the stop held back");
        journal::Entry mailed;
        mailed.add(journal::field::KIND, journal::kind::MAILED);
        mailed.add(journal::field::TEXT, mail.unique);
        recorder_->note(std::move(mailed));
    }
}

void LiveServer::pause_for_bus(bool paused, const std::string& why) {
    if (paused == bus_paused_) return;
    bus_paused_ = paused;
    if (paused) {
        // Connected: Redis is there but refuses the appends.
        console_line("bus: " + why + "; the room takes no lines and the auction's clock waits until Redis " +
                     (bus_->connected() ? "takes the room's entries again" : "is back"));
        tell_everyone(BUS_PAUSED_LINE);
    } else {
        console_line("bus: " + (why.empty() ? std::string("Redis is back") : why) + "; the room takes lines again");
        tell_everyone("*** The room's log is reached again; lines are taken again.\r\n");
    }
    arm_host_timer();
}

void LiveServer::commit_journal() {
    std::string error;
    if (!sync_thread_used_) {
        // The sync on this thread: the output the loop's own connections
        // write goes as soon as the calls are done, after this.
        if (recorder_->commit(error) && (!recorder_->writer() || recorder_->writer()->reserve(error))) {
            journal_written();
        } else {
            journal_failed(error);
        }
        return;
    }
    // The entries are written here and synced on the sync thread while this
    // loop goes on; what the calls sent waits in the gate until they are on disk.
    if (recorder_->pending()) {
        if (!recorder_->write(error)) {
            journal_failed(error);
            return;
        }
        const uint64_t ticket = asio::use_service<OutputGate>(io_).begin();
        // The loop runs until the answer is in, though a stop left it nothing else to do.
        recorder_->sync_written([this, ticket, work = asio::make_work_guard(io_)](const std::string& sync_error) {
            if (!sync_error.empty()) {
                journal_failed(sync_error);
                return;
            }
            asio::use_service<OutputGate>(io_).done(ticket);
            // Mail sent once its entry was on disk is noted in an entry of its own.
            if (recorder_->pending() || journal_paused_) commit_journal();
        });
    }
    if (recorder_->writer() && !recorder_->writer()->reserve(error)) {
        journal_failed(error);
        return;
    }
    if (recorder_->settled()) journal_written();
}

void LiveServer::settle_journal() {
    std::string ignored;
    recorder_->commit(ignored);
    // Whatever waited for a sync goes now that everything is on disk.
    if (recorder_->settled()) asio::use_service<OutputGate>(io_).done_all();
}

void LiveServer::journal_written() {
    if (!journal_paused_) return;
    journal_paused_ = false;
    journal_retry_timer_.cancel();
    console_line("journal: written again; the room takes lines again");
    tell_everyone("*** The auction's record is written again; lines are taken again.\r\n");
    arm_host_timer();
}

void LiveServer::journal_failed(const std::string& error) {
    if (journal_paused_) return;
    journal_paused_ = true;
    console_line("journal: " + error +
                 "; the room takes no lines and the auction's clock waits until it can be written");
    tell_everyone(PAUSED_LINE);
    arm_host_timer();
    retry_journal();
}

void LiveServer::retry_journal() {
    journal_retry_timer_.expires_after(std::chrono::seconds(1));
    journal_retry_timer_.async_wait([this](const boost::system::error_code& ec) {
        if (ec || !journal_paused_) return;
        commit_journal();
        if (journal_paused_) retry_journal();
    });
}

bool LiveServer::taking_lines(int16_t channel) {
    if (!journal_paused_ && !bus_paused_) return true;
    tell(channel, journal_paused_ ? PAUSED_LINE : BUS_PAUSED_LINE);
    return false;
}

}  // namespace wg::live
