// The journal's recorder: sits between a front end and the host core, turns
// each of the host's events into an entry, applies it, records what the call
// sent, and writes the entries out; mail waits until its entry is on disk.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/host/host_core.h"
#include "wgserver/journal/entry.h"
#include "wgserver/journal/events.h"
#include "wgserver/journal/journal_clock.h"
#include "wgserver/journal/journal_file.h"
#include "wgserver/journal/outputs.h"
#include "wgserver/mail/mailbox.h"

namespace wg::journal {

// always: every call's entry on disk before the call returns; batch: one
// sync for the calls made in a row (see Recorder::commit); off: written, not synced.
enum class SyncPolicy { Always, Batch, Off };

// Delivers a mail under a name of the journal's making (a delivery that finds
// that name taken has been made before).
using MailSender =
    std::function<void(const OutgoingMail& mail, std::string_view body, std::time_t when, const std::string& unique)>;

// What replaying a journal into a host found.
struct ReplayReport {
    std::size_t calls = 0;
    std::size_t differences = 0;
    std::string first_difference;  // "entry N: ..." when any
    struct Mail {
        OutgoingMail mail;
        std::string body, unique;
        std::time_t when = 0;
        bool noted = false;  // a `mailed` entry says it was delivered
    };
    std::vector<Mail> mail;  // every mail the journal's calls sent, in order
};

class Recorder {
public:
    // `live_clock` is read between calls; none when every call is replayed.
    Recorder(Frontend& inner, const Clock* live_clock, int64_t ticks_per_second);

    Frontend& frontend() { return capture_; }
    JournalClock& clock() { return clock_; }
    // The deliverer to give the host: mail waits for its entry's commit.
    Deliverer deliverer();
    void set_mail_sender(MailSender sender) { sender_ = std::move(sender); }
    void attach(Host& host, std::filesystem::path module_path);
    // The digests of the files the module reads ("NAME=SHA256" lines), for
    // an entry whose line may have made the module read them again (RELOAD).
    void set_file_digests(std::function<std::string()> digests) { file_digests_ = std::move(digests); }

    // Entries go to `writer` from now on, numbered from `next_number`;
    // `stem` names the journal in mail names. No writer: nothing is journaled.
    void set_writer(std::unique_ptr<JournalWriter> writer, int64_t next_number, std::string stem);
    JournalWriter* writer() { return writer_.get(); }
    SyncPolicy sync = SyncPolicy::Batch;

    // Applies the event's entry to the host at the live clock's moment and
    // journals it with what the call sent.
    void record(Entry entry);
    // An entry that is no call (open, mailed, resumed).
    void note(Entry entry);
    // Writes the entries recorded since the last commit (synced unless the
    // policy is off), then sends the mail they hold. False with `error` when
    // the journal cannot be written: the entries and their mail wait for the
    // next commit.
    bool commit(std::string& error);
    bool pending() const { return writer_ && writer_->pending(); }

    // Applies a journal's entries to the host with nothing passed on (no
    // output, no mail), comparing what each call sends with what it sent.
    // False with `error` for an entry that cannot be applied.
    // `final_stop`: a stop that ends the journal is made (else every stop is
    // passed over: the calls carry on after it).
    bool replay(const std::vector<Entry>& entries, ReplayReport& report, std::string& error, bool final_stop);

private:
    struct HeldMail {
        OutgoingMail mail;
        std::string body, unique;
        std::time_t when;
        int64_t entry;
    };
    std::string mail_name(int64_t entry, std::time_t when, std::size_t index) const;

    OutputCapture capture_;
    Frontend& inner_;
    JournalClock clock_;
    Host* host_ = nullptr;
    std::filesystem::path module_path_;
    std::unique_ptr<JournalWriter> writer_;
    std::string stem_;
    int64_t next_number_ = 1;
    int64_t current_ = 0;  // the entry whose call runs
    std::size_t mail_in_call_ = 0;
    bool replaying_ = false;
    std::vector<HeldMail> held_;  // recorded, waiting for the commit
    std::vector<HeldMail>* replay_mail_ = nullptr;
    MailSender sender_;
    std::function<std::string()> file_digests_;
};

// The unique part of a journaled mail's name, from the journal's stem, the
// entry's number, the mail's place in it and its moment.
std::string journal_mail_name(std::string_view stem, int64_t entry, std::size_t index, std::time_t when);

}  // namespace wg::journal
