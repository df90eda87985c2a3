// The journal's recorder: each event an entry, applied, recorded and written.
#include "wgserver/journal/recorder.h"

namespace wg::journal {

namespace {

// A line that may be the operators' RELOAD, which reads the module's files again.
bool mentions_reload(std::string_view line) {
    static constexpr std::string_view word = "reload";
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

std::string journal_mail_name(std::string_view stem, int64_t entry, std::size_t index, std::time_t when) {
    return std::to_string(when) + ".J" + std::string(stem) + "_" + std::to_string(entry) + "_" + std::to_string(index);
}

std::string Recorder::mail_name(int64_t entry, std::time_t when, std::size_t index) const {
    return journal_mail_name(stem_, entry, index, when);
}

Deliverer Recorder::deliverer() {
    return [this](const OutgoingMail& mail, std::string_view body, std::time_t when, std::string&) {
        const std::string unique = mail_name(current_, when, mail_in_call_++);
        if (replaying_) {
            if (replay_mail_) replay_mail_->push_back(HeldMail{mail, std::string(body), unique, when, current_});
        } else if (writer_) {
            held_.push_back(HeldMail{mail, std::string(body), unique, when, current_});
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
    current_ = next_number_++;
    mail_in_call_ = 0;
    Entry full;
    full.add_number(field::NUMBER, current_);
    for (Field& f : entry.fields) full.fields.push_back(std::move(f));
    full.add_number(field::TICK, clock_.now());
    full.add_number(field::WALL, clock_.wall_time());
    full.add_number(field::ZONE, clock_.utc_offset());
    std::string error;
    capture_.take();
    if (!apply(*host_, clock_, full, module_path_, true, error)) host_->warn("journal: " + error);
    full.add_number(field::PENDING, static_cast<int64_t>(host_->pending_timers()));
    if (file_digests_ && full.text(field::KIND) == kind::TYPE && mentions_reload(full.text(field::LINE)))
        full.add(field::FILES, file_digests_());
    const std::vector<Output> outputs = capture_.take();
    if (!outputs.empty()) full.add(field::OUTPUTS, encode_outputs(outputs));
    if (writer_) writer_->add(full);
}

void Recorder::note(Entry entry) {
    Entry full;
    full.add_number(field::NUMBER, next_number_++);
    for (Field& f : entry.fields) full.fields.push_back(std::move(f));
    if (writer_) writer_->add(full);
}

bool Recorder::commit(std::string& error) {
    if (!writer_) return true;
    if (writer_->pending() && !writer_->commit(sync != SyncPolicy::Off, error)) return false;
    std::vector<HeldMail> sending;
    sending.swap(held_);
    for (const HeldMail& held : sending) {
        if (sender_) sender_(held.mail, held.body, held.when, held.unique);
        Entry mailed;
        mailed.add(field::KIND, kind::MAILED);
        mailed.add_number(field::ENTRY, held.entry);
        mailed.add(field::TEXT, held.unique);
        note(std::move(mailed));
    }
    return true;
}

bool Recorder::replay(const std::vector<Entry>& entries, ReplayReport& report, std::string& error, bool final_stop) {
    replaying_ = true;
    capture_.set_inner(nullptr);
    std::vector<HeldMail> mail;
    replay_mail_ = &mail;
    bool ok = true;
    for (std::size_t i = 0; i < entries.size() && ok; ++i) {
        const Entry& entry = entries[i];
        const int64_t number = entry.number(field::NUMBER).value_or(static_cast<int64_t>(i + 1));
        if (entry.text(field::KIND) == kind::MAILED) {
            for (ReplayReport::Mail& m : report.mail)
                if (m.unique == entry.text(field::TEXT)) m.noted = true;
            continue;
        }
        if (!is_call(entry)) continue;
        current_ = number;
        mail_in_call_ = 0;
        capture_.take();
        if (!apply(*host_, clock_, entry, module_path_, final_stop && i + 1 == entries.size(), error)) {
            error = "entry " + std::to_string(number) + ": " + error;
            ok = false;
            break;
        }
        ++report.calls;
        const std::vector<Output> sent = capture_.take();
        const std::optional<std::vector<Output>> recorded = decode_outputs(entry.text(field::OUTPUTS));
        if (!recorded || *recorded != sent) {
            if (report.differences++ == 0) {
                report.first_difference = "entry " + std::to_string(number) + " (" + entry.text(field::KIND) + "): ";
                std::size_t k = 0;
                const std::size_t have = recorded ? recorded->size() : 0;
                while (k < have && k < sent.size() && (*recorded)[k] == sent[k]) ++k;
                report.first_difference += "recorded " + (k < have ? describe((*recorded)[k]) : "nothing more") +
                                           "; now " + (k < sent.size() ? describe(sent[k]) : "nothing more");
            }
        }
        for (HeldMail& held : mail)
            report.mail.push_back(ReplayReport::Mail{std::move(held.mail), std::move(held.body), std::move(held.unique),
                                                     held.when, false});
        mail.clear();
    }
    replay_mail_ = nullptr;
    capture_.set_inner(&inner_);
    replaying_ = false;
    return ok;
}

}  // namespace wg::journal
