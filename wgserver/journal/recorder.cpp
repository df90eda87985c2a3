// The journal's recorder: each event an entry, applied, recorded and written.
#include "wgserver/journal/recorder.h"

#include <algorithm>
#include <iterator>

namespace wg::journal {

namespace {

// A line that may be the operators' RELOAD, which reads the module's files again.
bool mentions_reload(std::string_view line) {
    static constexpr std::string_view word = "reload";
    // Writing the bound as a sum keeps it from wrapping below zero: a line shorter than the word
    // never enters the loop. The match is a plain substring, so "preloaded" counts too, and such a
    // false hit only adds a digest field to the entry.
    for (std::size_t i = 0; i + word.size() <= line.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && (line[i + k] | 0x20) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

}  // namespace

Recorder::Recorder(Frontend& inner, const Clock* live_clock, int64_t ticks_per_second)
    : capture_(&inner), inner_(inner), clock_(live_clock, ticks_per_second) {}

// Built from the arguments alone, so a replay that passes the same values makes the same name
// again, and `replay` can match mail to its `mailed` entry by it. Moment 1700000000, stem "ab",
// entry 12, index 0 give "1700000000.Jab_12_0".
std::string journal_mail_name(std::string_view stem, int64_t entry, std::size_t index, std::time_t when) {
    return std::to_string(when) + ".J" + std::string(stem) + "_" + std::to_string(entry) + "_" + std::to_string(index);
}

std::string Recorder::mail_name(int64_t entry, std::time_t when, std::size_t index) const {
    return journal_mail_name(stem_, entry, index, when);
}

// The returned function holds `this`, so the recorder must outlive the host that uses it. The
// index in the call is counted up before the branches, which keeps the names the same whether the
// call runs live or in a replay. Replaying is tested first because a writer may already be set by
// then.
Deliverer Recorder::deliverer() {
    return [this](const OutgoingMail& mail, std::string_view body, std::time_t when, std::string&) {
        const std::string unique = mail_name(current_, when, mail_in_call_++);
        if (replaying_) {
            if (replay_mail_) replay_mail_->push_back(HeldMail{mail, std::string(body), unique, when, current_, 0});
        } else if (writer_) {
            held_.push_back(HeldMail{mail, std::string(body), unique, when, current_, 0});
        } else if (sender_) {
            sender_(mail, body, when, unique);
        }
        // Sent once its entry is on disk; the module goes on as for any mail sent.
        return Delivery::Delivered;
    };
}

void Recorder::attach(Host& host, std::filesystem::path module_path) {
    host_ = &host;
    module_path_ = std::move(module_path);
}

void Recorder::set_writer(std::unique_ptr<JournalWriter> writer, int64_t next_number, std::string stem) {
    writer_ = std::move(writer);
    next_number_ = next_number;
    stem_ = std::move(stem);
}

void Recorder::record(Entry entry) {
    // The number is taken before the call runs, since mail sent during the call carries it in its
    // name.
    current_ = next_number_++;
    mail_in_call_ = 0;
    Entry full;
    full.add_number(field::NUMBER, current_);
    for (Field& f : entry.fields) full.fields.push_back(std::move(f));
    // The moment goes into the entry before `apply`, which works from the entry's fields both here
    // and in a replay.
    full.add_number(field::TICK, clock_.now());
    full.add_number(field::WALL, clock_.wall_time());
    full.add_number(field::ZONE, clock_.utc_offset());
    if (!source_.empty()) full.add(field::SOURCE, source_);
    std::string error;
    // Drops whatever was captured between calls, so that the outputs taken below belong to this
    // call alone.
    capture_.take();
    // Points at a local, and only while the call runs: `end_in_call` finishes this same entry if
    // the process stops inside `apply`.
    in_call_ = &full;
    if (!apply(*host_, clock_, full, module_path_, true, error)) host_->warn("journal: " + error);
    in_call_ = nullptr;
    full.add_number(field::PENDING, static_cast<int64_t>(host_->pending_timers()));
    if (file_digests_ && full.text(field::KIND) == kind::TYPE && mentions_reload(full.text(field::LINE)))
        full.add(field::FILES, file_digests_());
    const std::vector<Output> outputs = capture_.take();
    if (!outputs.empty()) full.add(field::OUTPUTS, encode_outputs(outputs));
    add(full);
}

void Recorder::note(Entry entry) {
    Entry full;
    full.add_number(field::NUMBER, next_number_++);
    for (Field& f : entry.fields) full.fields.push_back(std::move(f));
    add(full);
}

// Clearing the pointer first makes a second call do nothing. The entry is only added here; the
// caller still has to commit it.
void Recorder::end_in_call() {
    if (!in_call_) return;
    Entry& full = *in_call_;
    in_call_ = nullptr;
    full.add_number(field::PENDING, static_cast<int64_t>(host_->pending_timers()));
    const std::vector<Output> outputs = capture_.take();
    if (!outputs.empty()) full.add(field::OUTPUTS, encode_outputs(outputs));
    add(full);
}

// The fatal report must be the last output. Outputs that do not decode, or an empty list, count as
// no fatal stop.
bool Recorder::ended_in_fatal(const Entry& entry) {
    const std::optional<std::vector<Output>> outputs = decode_outputs(entry.text(field::OUTPUTS));
    return outputs && !outputs->empty() && outputs->back().kind == Output::FATAL;
}

void Recorder::add(const Entry& entry) {
    if (!writer_) return;
    std::string bytes = frame(entry);
    // The end of this frame is the mark for all that waits on it. Held mail still at 0 was sent by
    // the call just recorded, so it takes this mark; mail of earlier entries keeps its own.
    const uint64_t ends_at = writer_->add_frame(bytes);
    for (HeldMail& held : held_)
        if (held.ends_at == 0) held.ends_at = ends_at;
    if (sink_) sink_frames_.emplace_back(ends_at, std::move(bytes));
}

bool Recorder::commit(std::string& error) {
    WG_ON_THREAD(host_thread_);
    if (!writer_) return true;
    if (!writer_->commit(sync != SyncPolicy::Off, error)) {
        ++epoch_;  // what the syncs asked for before would answer for is pending again
        return false;
    }
    // Reached under SyncPolicy::Off as well, where a successful write alone releases the mail and
    // the sink's frames.
    durable_to(writer_->size());
    return true;
}

void Recorder::durable_to(uint64_t size) {
    writer_->synced(size);
    while (!sink_frames_.empty() && sink_frames_.front().first <= size) {
        const std::string bytes = std::move(sink_frames_.front().second);
        // The frame leaves the queue before the sink runs, so the queue is already consistent if
        // the sink comes back into the recorder.
        sink_frames_.pop_front();
        if (sink_) sink_(bytes);
    }
    std::vector<HeldMail> sending;
    // Marks grow in the order of `held_`, so the mail to send is a prefix. With marks 140, 200 and
    // 0 and a size of 140, only the first goes; 0 means its entry is not added yet.
    auto first_held = std::find_if(held_.begin(), held_.end(),
                                   [size](const HeldMail& held) { return held.ends_at == 0 || held.ends_at > size; });
    sending.assign(std::make_move_iterator(held_.begin()), std::make_move_iterator(first_held));
    held_.erase(held_.begin(), first_held);
    for (const HeldMail& held : sending) {
        if (sender_ && !sender_(held.mail, held.body, held.when, held.unique)) continue;
        Entry mailed;
        mailed.add(field::KIND, kind::MAILED);
        mailed.add_number(field::ENTRY, held.entry);
        mailed.add(field::TEXT, held.unique);
        // This adds a new entry after the commit that released the mail, so it stays pending until
        // the next write. `pending()` can therefore be true right after a successful commit.
        note(std::move(mailed));
    }
}

void Recorder::compare(const Entry& entry, int64_t number, ReplayReport& report) {
    const std::vector<Output> sent = capture_.take();
    const std::optional<std::vector<Output>> recorded = decode_outputs(entry.text(field::OUTPUTS));
    if (recorded && *recorded == sent) return;
    // Each difference is counted, but only the first is described; later ones often just follow
    // from it.
    if (report.differences++ > 0) return;
    report.first_difference = "entry " + std::to_string(number) + " (" + entry.text(field::KIND) + "): ";
    // Finds the first output where the two lists part. If three were recorded and the call now
    // sends only the first two, the text gives the third as recorded and "nothing more" for now.
    std::size_t k = 0;
    const std::size_t have = recorded ? recorded->size() : 0;
    while (k < have && k < sent.size() && (*recorded)[k] == sent[k]) ++k;
    report.first_difference += "recorded " + (k < have ? describe((*recorded)[k]) : "nothing more") + "; now " +
                               (k < sent.size() ? describe(sent[k]) : "nothing more");
}

// Clearing the entry after the comparison means the call is counted once; asking again returns
// false.
bool Recorder::finish_fatal(ReplayReport& report) {
    if (!replaying_ || !replaying_entry_) return false;
    ++report.calls;
    compare(*replaying_entry_, replaying_entry_->number(field::NUMBER).value_or(0), report);
    replaying_entry_ = nullptr;
    return true;
}

void Recorder::start_sync_thread(SyncThread::Post to_host) {
    WG_ON_THREAD(host_thread_);
    sync_thread_ = std::make_unique<SyncThread>(std::move(to_host));
}

bool Recorder::write(std::string& error) {
    WG_ON_THREAD(host_thread_);
    return !writer_ || writer_->write(error);
}

void Recorder::sync_written(std::function<void(const std::string& error)> done) {
    WG_ON_THREAD(host_thread_);
    // With nothing to sync, `done` runs before this function returns, so a caller must be ready
    // for that.
    if (!writer_ || writer_->durable()) {
        done({});
        return;
    }
    // The size is fixed when the sync is asked for. If it is 500 now and 700 when the answer
    // comes, only mail and frames up to 500 are released.
    const uint64_t size = writer_->size();
    sync_thread_->sync(writer_->fd(), [this, size, epoch = epoch_, done = std::move(done)](const std::string& error) {
        WG_ON_THREAD(host_thread_);
        // A failure since the request has made this answer void, so it is dropped without calling
        // `done`.
        if (epoch != epoch_) return;
        if (!error.empty()) {
            ++epoch_;
            writer_->sync_failed();
            done("cannot sync " + writer_->path().string() + ": " + error);
            return;
        }
        // Comes before `done`, so the mail of these entries has been handed to the sender by the
        // time the caller hears of success.
        durable_to(size);
        done({});
    });
}

bool Recorder::replay(const std::vector<Entry>& entries, ReplayReport& report, std::string& error, bool final_stop) {
    replaying_ = true;
    capture_.set_inner(nullptr);
    std::vector<HeldMail> mail;
    replay_mail_ = &mail;
    bool ok = true;
    for (std::size_t i = 0; i < entries.size() && ok; ++i) {
        const Entry& entry = entries[i];
        // An entry without a number goes by its place, counted from 1.
        const int64_t number = entry.number(field::NUMBER).value_or(static_cast<int64_t>(i + 1));
        if (entry.text(field::KIND) == kind::MAILED) {
            // A `mailed` entry follows the call that sent the mail, so that mail is already in the
            // report when its note is met.
            for (ReplayReport::Mail& m : report.mail)
                if (m.unique == entry.text(field::TEXT)) m.noted = true;
            continue;
        }
        if (!is_call(entry)) continue;
        // Last means the very end of the journal: a stop followed by even a `mailed` entry is not
        // the final one.
        const bool last = i + 1 == entries.size();
        // The process ended inside it: what came of the calls before it is where the run stood.
        if (ended_in_fatal(entry) && !(final_stop && last)) continue;
        current_ = number;
        mail_in_call_ = 0;
        capture_.take();
        replaying_entry_ = &entry;
        if (!apply(*host_, clock_, entry, module_path_, final_stop && last, error)) {
            error = "entry " + std::to_string(number) + ": " + error;
            ok = false;
            break;
        }
        replaying_entry_ = nullptr;
        ++report.calls;
        compare(entry, number, report);
        for (HeldMail& held : mail)
            report.mail.push_back(ReplayReport::Mail{std::move(held.mail), std::move(held.body), std::move(held.unique),
                                                     held.when, false});
        mail.clear();
    }
    // The loop leaves by `break`, not `return`, so live output and mail handling are restored
    // after a failed entry too.
    replay_mail_ = nullptr;
    capture_.set_inner(&inner_);
    replaying_ = false;
    return ok;
}

}  // namespace wg::journal
