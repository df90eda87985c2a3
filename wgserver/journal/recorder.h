// The journal's recorder: sits between a front end and the host core, turns
// each of the host's events into an entry, applies it, records what the call
// sent, and writes the entries out; mail waits until its entry is on disk.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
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
#include "wgserver/journal/sync_thread.h"
#include "wgserver/mail/mailbox.h"

namespace wg::journal {

// always: every call's entry on disk before the call returns; batch: one
// sync for the calls made in a row (Recorder::commit, or write() and
// sync_written() with the sync on its own thread); off: written, not synced.
enum class SyncPolicy { Always, Batch, Off };

// Delivers a mail under a name of the journal's making (a delivery that finds
// that name taken has been made before). True: delivered, and the journal
// notes it; false: held for later, and noted by whoever delivers it (a mail
// the journal does not note is delivered by the next start).
using MailSender =
    std::function<bool(const OutgoingMail& mail, std::string_view body, std::time_t when, const std::string& unique)>;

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
    // The process ends inside a call (a fatal stop): the call's entry, with
    // what it sent until then, joins the pending ones, for a last commit.
    void end_in_call();
    // Whether the entry's call ended in a fatal stop.
    static bool ended_in_fatal(const Entry& entry);
    // Writes the entries recorded since the last commit (synced unless the
    // policy is off), then sends the mail they hold. False with `error` when
    // the journal cannot be written: the entries and their mail wait for the
    // next commit.
    bool commit(std::string& error);
    bool pending() const { return writer_ && writer_->pending(); }
    // Nothing pending and nothing written that is not on the disk yet.
    bool settled() const { return !writer_ || (!writer_->pending() && writer_->durable()); }

    // The sync off the host thread: `to_host` runs a function on this
    // (the host's) thread; from then on write() and sync_written() may be used.
    void start_sync_thread(SyncThread::Post to_host);
    // Writes the entries recorded since the last write, not synced; false
    // with `error` as commit().
    bool write(std::string& error);
    // Everything written goes to the disk on the sync thread; then, on this
    // thread, the mail of those entries is sent and `done` runs with the
    // error, if any (the entries are pending again, for the next write).
    // After a failure, the answers of the syncs asked for before it never come.
    void sync_written(std::function<void(const std::string& error)> done);
    // A committed entry's bytes (its frame), handed on once it is on the
    // disk, in order, on this thread: for those who carry the room on.
    void set_durable_sink(std::function<void(std::string_view frame)> sink) { sink_ = std::move(sink); }
    // Entries from now on are numbered from `next_number` (a journal carried
    // on past entries written by another process).
    void set_next_number(int64_t next_number) { next_number_ = next_number; }
    // The number of the last entry recorded or noted (0: none yet).
    int64_t last_number() const { return next_number_ - 1; }
    // Calls recorded from now on name the event they were made for (its id
    // in the edges' stream); empty: none.
    void set_source(std::string source) { source_ = std::move(source); }
    // The part of mail names that says whose journal it is: the same for
    // every host that applies the journal's entries.
    void set_mail_stem(std::string stem) { stem_ = std::move(stem); }

    // Applies a journal's entries to the host with nothing passed on (no
    // output, no mail), comparing what each call sends with what it sent.
    // False with `error` for an entry that cannot be applied.
    // `final_stop`: a stop that ends the journal is made (else every stop is
    // passed over: the calls carry on after it).
    // A call that ended in a fatal stop is made only when it ends the journal
    // and `final_stop` is set (the process then ends inside it, through the
    // host's exit cleanup, where `finish_fatal` compares what it sent).
    bool replay(const std::vector<Entry>& entries, ReplayReport& report, std::string& error, bool final_stop);
    // In the exit cleanup of a replay: the call the process ends in (a fatal
    // stop) compared into `report`; false when no call runs.
    bool finish_fatal(ReplayReport& report);

private:
    struct HeldMail {
        OutgoingMail mail;
        std::string body, unique;
        std::time_t when;
        int64_t entry;
        uint64_t ends_at = 0;  // the journal's size at the end of its entry; 0: not added yet
    };
    std::string mail_name(int64_t entry, std::time_t when, std::size_t index) const;
    // Everything up to `size` is on the disk: the mail it holds is sent.
    void durable_to(uint64_t size);
    void add(const Entry& entry);

    OutputCapture capture_;
    Frontend& inner_;
    JournalClock clock_;
    Host* host_ = nullptr;
    std::filesystem::path module_path_;
    std::unique_ptr<JournalWriter> writer_;
    std::string stem_;
    int64_t next_number_ = 1;
    std::string source_;
    int64_t current_ = 0;       // the entry whose call runs
    Entry* in_call_ = nullptr;  // its entry, while it runs live
    std::size_t mail_in_call_ = 0;
    bool replaying_ = false;
    std::vector<HeldMail> held_;  // recorded, waiting for the commit
    std::vector<HeldMail>* replay_mail_ = nullptr;
    const Entry* replaying_entry_ = nullptr;
    void compare(const Entry& entry, int64_t number, ReplayReport& report);
    MailSender sender_;
    std::function<std::string()> file_digests_;
    std::function<void(std::string_view frame)> sink_;
    // The sink's frames not yet on the disk, each with the journal's size at its end.
    std::deque<std::pair<uint64_t, std::string>> sink_frames_;
    uint64_t epoch_ = 0;  // a failure makes the answers of older syncs moot
    // Last: its thread ends (its queued syncs made) before the writer closes their file.
    std::unique_ptr<SyncThread> sync_thread_;
    [[no_unique_address]] live::SequenceChecker host_thread_;
};

// The unique part of a journaled mail's name, from the journal's stem, the
// entry's number, the mail's place in it and its moment.
std::string journal_mail_name(std::string_view stem, int64_t entry, std::size_t index, std::time_t when);

}  // namespace wg::journal
