// WebSocket room load generator: N page members in the auction room of
// wgserver's page endpoint (or N clients of a plain broadcast server), one
// sender, and the deliveries they see. The WebSocket counterpart of
// fanout_load, on Boost.Asio with a minimal WebSocket client of its own.
//
// Every server named with --target gets N receiving members and one sender.
// A "page" target is wgserver's /ws: each member logs on ({"type":"logon"}),
// is placed in the room, and hears the sender's {"type":"say"} lines as
// {"type":"text"} messages. A "ws" target relays every text message to every
// other client as it is. Then, in R interleaved rounds, each target in turn
// is measured for
//   closed: the sender keeps at most --window lines unanswered (a line is
//           answered when every member has it) for --seconds; deliveries/s
//           and the server's CPU time per delivery (from /proc/PID/stat);
//   rate:   --rate lines a second for --seconds; send-to-receipt latency of
//           every delivery (p50, p99, p99.9).
// Every delivered message is about 100 bytes of payload on either server.
// The members connect from many loopback addresses (40 each), the sender
// from 127.0.0.1.
// RSS per member is the server's VmRSS after the log-ons minus before, over N.
//
// Loopback only, bounded: N <= 20000, every phase has its deadline, and the
// whole run stops itself after --max-seconds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "load_common.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using load::die;
using load::MAX_WINDOW;
using load::now_ns;
using load::ProcSample;
using load::sample;
constexpr std::size_t MAX_LINES = 1 << 21;  // lines of one phase (the send-time table)
constexpr std::size_t PAYLOAD_BYTES = 100;  // a delivered message's payload

enum class Kind { Page, Ws };

struct Phase {
    std::atomic<bool> record{false};
    std::atomic<uint64_t> base{0};
    std::atomic<uint64_t> completed{0};
    std::atomic<uint64_t> late{0};
    std::vector<std::atomic<int>> slots = std::vector<std::atomic<int>>(MAX_WINDOW);
    std::vector<std::atomic<int64_t>> sent_at = std::vector<std::atomic<int64_t>>(MAX_LINES);
};

struct Target {
    std::size_t index = 0;
    int loops = 0;  // member threads with members of this target
    std::string name;
    Kind kind = Kind::Page;
    int port = 0;
    int pid = 0;
    std::string password;
    std::unique_ptr<Phase> phase = std::make_unique<Phase>();
    std::atomic<std::size_t> ready{0};
    std::atomic<std::size_t> gone{0};
    std::atomic<std::size_t> bytes{0};  // payload bytes delivered in the closed loops
    uint64_t next_seq = 1;
};

std::deque<Target> targets;

// One thread and its members.
struct Shard {
    asio::io_context io{1};
    std::vector<uint32_t> receivers;            // per target: this thread's members
    std::vector<std::vector<uint32_t>> counts;  // per target and window slot
    std::mutex latency_lock;
    std::vector<uint32_t> latencies;              // microseconds: a backlog may pass an hour's worth of them
    std::atomic<int64_t> last_message{0};         // when a member of this thread last heard anything
    std::vector<std::function<void()>> to_start;  // members not connected yet, in order
    std::size_t started = 0;
    std::thread thread;

    void start_next() {
        if (started < to_start.size()) to_start[started++]();
    }
};

// Members come from many loopback addresses, MEMBERS_PER_ADDRESS each: a
// server may limit the connections of one address (wgserver's page: 50).
constexpr std::size_t MEMBERS_PER_ADDRESS = 40;

asio::ip::address_v4 source_address(std::size_t member) {
    const std::size_t n = member / MEMBERS_PER_ADDRESS;  // 127.0.0.2 onwards; 127.0.0.1 is the sender's
    return asio::ip::address_v4((127u << 24) | static_cast<uint32_t>(((n / 250) << 8) | (2 + n % 250)));
}

uint64_t digits(std::string_view s) {
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') break;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    return v;
}

class Member : public std::enable_shared_from_this<Member> {
public:
    Member(Shard& shard, Target& t, std::string user, bool receiver, asio::ip::address_v4 source)
        : shard_(shard), t_(t), sock_(shard.io), user_(std::move(user)), receiver_(receiver), source_(source) {}

    void start() {
        boost::system::error_code ec;
        sock_.open(tcp::v4(), ec);
        if (!ec) sock_.bind(tcp::endpoint(source_, 0), ec);
        if (ec) die(t_.name + ": bind to " + source_.to_string() + ": " + ec.message());
        sock_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<uint16_t>(t_.port)),
                            [self = shared_from_this()](boost::system::error_code ec) { self->connected(ec); });
    }
    // The sender's lines; from its own thread.
    void write(std::string text) {
        out_.push_back(std::move(text));
        if (!writing_) write_next();
    }
    bool logged_on() const { return logged_on_; }

private:
    // The client is this file's own, a few lines of RFC 6455 over a plain
    // socket, as lean per message as fanout_load's telnet client: a member
    // reads what has come into its thread's buffer and finds the frames in
    // it, where a WebSocket library's read per message cost the load
    // generator more than the page's server spent on it.
    void connected(boost::system::error_code ec) {
        if (ec) die(t_.name + ": connect: " + ec.message());
        sock_.set_option(tcp::no_delay(true));
        sock_.non_blocking(true);
        const std::string host = "127.0.0.1:" + std::to_string(t_.port);
        frames_ = "GET /ws HTTP/1.1\r\nHost: " + host +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://" +
                  host + "\r\n\r\n";
        writing_ = true;
        asio::async_write(sock_, asio::buffer(frames_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (ec) die(self->t_.name + ": handshake: " + ec.message());
                              self->writing_ = false;
                              if (!self->out_.empty()) self->write_next();
                          });
        read();
    }
    void upgraded() {
        upgraded_ = true;
        if (t_.kind == Kind::Ws)
            now_on();
        else
            write("{\"type\":\"logon\",\"user\":\"" + user_ + "\",\"password\":\"" + t_.password + "\"}");
    }
    void now_on() {
        logged_on_ = true;
        t_.ready.fetch_add(1);
        shard_.start_next();
    }
    void read() {
        sock_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return self->closed();
            // One buffer for the thread's members: read, then taken at once.
            thread_local std::vector<char> buffer(1 << 18);
            const std::size_t n = self->sock_.read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return self->read();
            if (ec) return self->closed();
            if (!self->take(std::string_view(buffer.data(), n))) return self->closed();
            self->read();
        });
    }
    // What came in: the answer to the upgrade, then the server's frames
    // (final, unmasked). False once the server has closed.
    bool take(std::string_view data) {
        if (!pending_.empty()) {
            pending_.append(data);
            data = pending_;
        }
        std::size_t used = 0;
        bool open = true;
        if (!upgraded_) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                if (pending_.empty()) pending_.assign(data);
                return true;
            }
            if (data.substr(0, data.find("\r\n")).find(" 101 ") == std::string_view::npos)
                die(t_.name + ": handshake: " + std::string(data.substr(0, data.find("\r\n"))));
            used = end + 4;
            upgraded();
        }
        while (open) {
            std::string_view rest = data.substr(used);
            if (rest.size() < 2) break;
            const auto b = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
            uint64_t length = b(1) & 0x7f;
            std::size_t header = 2;
            if (length == 126) {
                if (rest.size() < 4) break;
                length = (uint64_t{b(2)} << 8) | b(3);
                header = 4;
            } else if (length == 127) {
                if (rest.size() < 10) break;
                length = 0;
                for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | b(i);
                header = 10;
            }
            if (rest.size() - header < length) break;
            const std::string_view payload = rest.substr(header, static_cast<std::size_t>(length));
            const unsigned opcode = b(0) & 0x0f;
            if (opcode == 1 || opcode == 0) message(payload);
            if (opcode == 8) open = false;
            used += header + static_cast<std::size_t>(length);
        }
        if (pending_.empty()) {
            pending_.assign(data.substr(used));
        } else {
            pending_.erase(0, used);
        }
        return open;
    }
    void closed() {
        if (gone_) return;
        gone_ = true;
        if (receiver_) t_.gone.fetch_add(1);
        if (!logged_on_) die(t_.name + ": " + user_ + " closed before logging on");
    }
    void message(std::string_view text) {
        shard_.last_message.store(now_ns(), std::memory_order_relaxed);
        if (!logged_on_) {
            if (text.find("\"type\":\"welcome\"") != std::string::npos) now_on();
            if (text.find("\"type\":\"refused\"") != std::string::npos)
                die(t_.name + ": " + user_ + ": " + std::string(text));
            return;
        }
        if (!receiver_) return;
        std::size_t m = text.find("~M");
        if (m == std::string::npos) return;
        deliver(digits(text.substr(m + 2)), text.size());
    }
    void deliver(uint64_t seq, std::size_t bytes) {
        Phase& p = *t_.phase;
        const uint64_t base = p.base.load(std::memory_order_acquire);
        if (seq <= last_seq_ || seq < base || seq - base >= MAX_LINES) {
            p.late.fetch_add(1);
            return;
        }
        last_seq_ = seq;
        const uint64_t r = seq - base;
        if (p.record.load(std::memory_order_relaxed)) {
            int64_t sent = p.sent_at[r].load(std::memory_order_acquire);
            if (sent > 0) {
                std::lock_guard<std::mutex> hold(shard_.latency_lock);
                shard_.latencies.push_back(
                    static_cast<uint32_t>(std::min<int64_t>((now_ns() - sent) / 1000, UINT32_MAX)));
            }
        } else if (r == 0) {
            t_.bytes.fetch_add(bytes, std::memory_order_relaxed);
        }
        // Counted here first: one shared decrement per thread, not per member.
        uint32_t& mine = shard_.counts[t_.index][r % MAX_WINDOW];
        if (++mine < shard_.receivers[t_.index]) return;
        mine = 0;
        if (p.slots[r % MAX_WINDOW].fetch_sub(1, std::memory_order_acq_rel) == 1)
            p.completed.fetch_add(1, std::memory_order_acq_rel);
    }
    // Every line waiting goes out in one write, each in a frame of its own,
    // as fanout_load's sender sends its waiting lines in one send: a write
    // per message would hand the server one line a read, which no browser
    // room of many senders does.
    void write_next() {
        writing_ = true;
        frames_.clear();
        for (const std::string& text : out_) append_client_frame(frames_, text);
        out_.clear();
        asio::async_write(sock_, asio::buffer(frames_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              if (ec) die(self->t_.name + ": " + self->user_ + ": write: " + ec.message());
                              self->writing_ = false;
                              if (!self->out_.empty()) self->write_next();
                          });
    }
    // A client's text frame (RFC 6455): final, masked.
    void append_client_frame(std::string& out, const std::string& text) {
        out.push_back(static_cast<char>(0x81));
        const std::size_t n = text.size();
        if (n < 126) {
            out.push_back(static_cast<char>(0x80 | n));
        } else if (n < 65536) {
            out.push_back(static_cast<char>(0x80 | 126));
            out.push_back(static_cast<char>(n >> 8));
            out.push_back(static_cast<char>(n & 0xff));
        } else {
            out.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
        }
        mask_state_ = mask_state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        char mask[4];
        for (int i = 0; i < 4; ++i) mask[i] = static_cast<char>(mask_state_ >> (32 + 8 * i));
        out.append(mask, 4);
        for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    }

    Shard& shard_;
    Target& t_;
    tcp::socket sock_;
    std::string pending_;  // a frame not whole yet
    bool upgraded_ = false;
    std::deque<std::string> out_;
    std::string frames_;  // the write under way
    bool writing_ = false;
    uint64_t mask_state_ = 0x9e3779b97f4a7c15ULL;
    std::string user_;
    bool receiver_;
    asio::ip::address_v4 source_;
    bool logged_on_ = false;
    bool gone_ = false;
    uint64_t last_seq_ = 0;
};

// The text a sender sends so that each member receives PAYLOAD_BYTES.
std::string line_for(const Target& t, uint64_t seq) {
    std::string text = "~M" + std::to_string(seq) + " ";
    // wgserver wraps it: {"text":"s0: TEXT\r\n","type":"text"}, 33 bytes around it.
    const std::size_t around = t.kind == Kind::Page ? 33 : 0;
    if (PAYLOAD_BYTES > around + text.size()) text.append(PAYLOAD_BYTES - around - text.size(), 'x');
    if (t.kind == Kind::Page) return "{\"type\":\"say\",\"text\":\"" + text + "\"}";
    return text;
}

struct PhaseRun {
    uint64_t lines = 0;
    double seconds = 0;
    bool complete = true;
};

// One phase on one target: closed loop (rate 0) or at `rate` lines a second.
PhaseRun run_phase(asio::io_context& sender_io, const std::shared_ptr<Member>& from, Target& t, std::size_t window,
                   double seconds, double rate) {
    Phase& p = *t.phase;
    const uint64_t base = t.next_seq;
    p.base.store(base, std::memory_order_release);
    p.completed.store(0);
    p.record.store(rate > 0);
    uint64_t limit = MAX_LINES;
    if (rate > 0) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(rate * seconds) + 1);
    const int64_t start = now_ns();
    const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    uint64_t sent = 0;
    while (now_ns() < end && sent < limit) {
        const int64_t now = now_ns();
        std::vector<std::string> batch;
        while (sent < limit && sent - p.completed.load(std::memory_order_acquire) < (rate > 0 ? MAX_WINDOW : window) &&
               (rate <= 0 || start + static_cast<int64_t>(static_cast<double>(sent) * 1e9 / rate) <= now)) {
            p.slots[sent % MAX_WINDOW].store(t.loops, std::memory_order_release);
            p.sent_at[sent].store(now_ns(), std::memory_order_release);
            batch.push_back(line_for(t, base + sent));
            ++sent;
        }
        if (!batch.empty())
            asio::post(sender_io, [from, batch = std::move(batch)]() mutable {
                for (std::string& line : batch) from->write(std::move(line));
            });
        else
            std::this_thread::sleep_for(std::chrono::microseconds(rate > 0 ? 200 : 50));
    }
    const int64_t drain_end = now_ns() + 20'000'000'000LL;
    while (p.completed.load() < sent && now_ns() < drain_end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    PhaseRun run;
    run.lines = p.completed.load();
    run.complete = run.lines == sent;
    run.seconds = rate > 0 ? seconds : static_cast<double>(now_ns() - start) / 1e9;
    p.record.store(false);
    t.next_seq += sent + 1;
    return run;
}

struct Options : load::Options {
    std::size_t in_flight = 64;
};

void usage() {
    std::fprintf(stderr,
                 "usage: ws_load --target NAME:page|ws:PORT:PID[:PASSWORD] ... [--members N] [--threads T]\n"
                 "       [--window W] [--seconds S] [--rate R] [--rounds R] [--in-flight N]\n"
                 "       [--max-seconds S] [--logon-seconds S]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    load::program = "ws_load";
    Options o;
    auto own = [&](const std::string& a, const load::Value& value) {
        if (a == "--target") {
            std::vector<std::string> f = load::target_fields(value());
            if (f.size() < 4 || (f[1] != "page" && f[1] != "ws")) usage();
            Target& t = targets.emplace_back();
            t.index = targets.size() - 1;
            t.name = f[0];
            t.kind = f[1] == "page" ? Kind::Page : Kind::Ws;
            t.port = std::atoi(f[2].c_str());
            t.pid = std::atoi(f[3].c_str());
            if (f.size() > 4) t.password = f[4];
            return true;
        }
        if (a == "--in-flight") {
            o.in_flight = std::strtoul(value().c_str(), nullptr, 10);
            return true;
        }
        return false;
    };
    load::parse_args(argc, argv, o, own, usage);
    if (targets.empty()) usage();
    o.in_flight = std::clamp<std::size_t>(o.in_flight, o.threads, 4096);

    load::raise_descriptor_limit((o.members + 8) * targets.size() + 256);
    load::start_watchdog(o.max_seconds);

    std::vector<std::unique_ptr<Shard>> shards;
    for (std::size_t i = 0; i < o.threads; ++i) shards.push_back(std::make_unique<Shard>());
    Shard sender_shard;
    auto guard = asio::make_work_guard(sender_shard.io);
    std::vector<std::shared_ptr<Member>> senders;
    std::vector<ProcSample> before(targets.size()), after(targets.size());
    for (Target& t : targets) {
        before[t.index] = sample(t.pid);
        senders.push_back(std::make_shared<Member>(sender_shard, t, "s0", false, asio::ip::address_v4::loopback()));
        for (std::size_t m = 0; m < o.members; ++m) {
            Shard& s = *shards[m % o.threads];
            auto member = std::make_shared<Member>(s, t, "u" + std::to_string(m), true, source_address(m));
            s.to_start.push_back([member] { member->start(); });
        }
    }
    for (auto& s : shards) {
        s->receivers.assign(targets.size(), 0);
        s->counts.assign(targets.size(), std::vector<uint32_t>(MAX_WINDOW, 0));
    }
    for (Target& t : targets)
        for (std::size_t m = 0; m < o.members; ++m) ++shards[m % o.threads]->receivers[t.index];
    for (Target& t : targets)
        for (auto& s : shards)
            if (s->receivers[t.index] > 0) ++t.loops;

    const int64_t logon_start = now_ns();
    for (auto& s : senders) s->start();
    sender_shard.thread = std::thread([&] { sender_shard.io.run(); });
    // Bounded log-ons in flight: each thread starts its share, and one more as each is on.
    for (auto& s : shards) {
        auto work = std::make_shared<asio::executor_work_guard<asio::io_context::executor_type>>(s->io.get_executor());
        for (std::size_t i = 0; i < o.in_flight / o.threads; ++i)
            asio::post(s->io, [sh = s.get()] { sh->start_next(); });
        s->thread = std::thread([sh = s.get(), work] { sh->io.run(); });
    }
    for (Target& t : targets) {
        while (t.ready.load() < o.members + 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (now_ns() - logon_start > static_cast<int64_t>(o.logon_seconds * 1e9))
                die(t.name + ": only " + std::to_string(t.ready.load()) + " of " + std::to_string(o.members + 1) +
                    " on in time");
        }
    }
    const double logon_took = static_cast<double>(now_ns() - logon_start) / 1e9;
    std::fprintf(stderr, "ws_load: %zu members on each of %zu servers in %.1f s\n", o.members, targets.size(),
                 logon_took);
    // The joins' own traffic dies down before anything is measured: the page
    // tells every member who is in the room at each join, and what the server
    // has queued must have arrived (a second without a message, at most the
    // log-on deadline).
    const int64_t settle_start = now_ns();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int64_t last = 0;
        for (auto& s : shards) last = std::max(last, s->last_message.load(std::memory_order_relaxed));
        if (now_ns() - last > 1'000'000'000LL) break;
        if (now_ns() - logon_start > static_cast<int64_t>(o.logon_seconds * 1e9)) die("the room never went quiet");
    }
    const double settle_took = std::max(0.0, static_cast<double>(now_ns() - settle_start) / 1e9 - 1.0);
    std::fprintf(stderr, "ws_load: the room went quiet %.1f s later\n", settle_took);
    for (Target& t : targets) after[t.index] = sample(t.pid);

    auto collect_latencies = [&] {
        std::vector<uint32_t> all;
        for (auto& s : shards) {
            std::lock_guard<std::mutex> hold(s->latency_lock);
            all.insert(all.end(), s->latencies.begin(), s->latencies.end());
            s->latencies.clear();
        }
        return all;
    };
    std::vector<std::vector<load::Round>> results(targets.size());
    std::vector<double> payload(targets.size(), 0);
    for (int round = 0; round < o.rounds; ++round) {
        for (Target& t : targets) {
            load::Round r;
            t.bytes.store(0);
            ProcSample c0 = sample(t.pid);
            PhaseRun closed = run_phase(sender_shard.io, senders[t.index], t, o.window, o.seconds, 0);
            ProcSample c1 = sample(t.pid);
            const double deliveries = static_cast<double>(closed.lines) * static_cast<double>(o.members);
            payload[t.index] = static_cast<double>(t.bytes.load()) / static_cast<double>(o.members);
            r.closed = deliveries / closed.seconds;
            r.cpu_per_delivery = deliveries > 0 ? (c1.cpu - c0.cpu) / deliveries : 0;
            collect_latencies();
            PhaseRun fixed = run_phase(sender_shard.io, senders[t.index], t, o.window, o.seconds, o.rate);
            std::vector<uint32_t> lat = collect_latencies();
            r.complete = closed.complete && fixed.complete;
            r.latencies(lat, 1e3);  // microseconds
            load::print_round(round, t.name, r, o.rate, "", t.gone.load(), t.phase->late.exchange(0));
            results[t.index].push_back(r);
        }
    }
    // One JSON line per target: medians over the rounds.
    for (Target& t : targets) {
        const double rss = load::rss_per_connection(before[t.index], after[t.index], o.members + 1);
        std::printf("%s,\"payload\":%.0f,\"logon_s\":%.1f,\"settle_s\":%.1f}\n",
                    load::summary_json(t.name, o.members, results[t.index], rss, t.gone.load()).c_str(),
                    payload[t.index], logon_took, settle_took);
    }
    std::fflush(stdout);
    // The connections go with the process: closing 2N WebSockets politely measures nothing.
    std::_Exit(0);
}
