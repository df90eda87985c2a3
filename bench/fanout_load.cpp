// Room fan-out load generator: N members in one room of a chat server on
// loopback, one sender, and the deliveries they see. Speaks the live server's
// telnet and IRC, so that the same run measures wgserver and IRC servers.
//
// Every server named with --target gets N receiving members, one sender and
// (telnet) one operator who bids. Then, in R interleaved rounds, each target
// in turn is measured for
//   closed: the sender keeps at most --window lines unanswered (a line is
//           answered when every member has it) for --seconds; deliveries/s
//           and the server's CPU time per delivery (from /proc/PID/stat);
//   rate:   --rate lines a second for --seconds; send-to-receipt latency of
//           every delivery (p50, p99, p99.9);
//   bids:   (telnet) the operator bids one more each time, --window bids
//           unanswered, for --bid-seconds; accepted bids whose NEWBID every
//           member received, per second.
// RSS per member is the server's VmRSS after the log-ons minus before, over N.
// Each member also checks that it sees the sender's lines in order.
//
// With --burst B, each target then gets a log-on burst instead of the rounds:
// the latency of --rate bids (telnet) or lines (IRC) a second as the members
// hear them, first for --seconds alone, then while B more users connect at
// once and log on (telnet: to the menu; IRC: to the welcome), until all have;
// the time the burst took, and the latencies beside each other.
//
// Loopback only, bounded: N <= 20000, every phase has its deadline, and the
// whole run stops itself after --max-seconds.
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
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
#include <vector>

#include "load_common.h"

namespace {

using load::die;
using load::MAX_MEMBERS;
using load::MAX_WINDOW;
using load::now_ns;
using load::ProcSample;
using load::sample;

enum class Proto { Telnet, Irc };

constexpr std::size_t MAX_LINES = 1 << 21;  // lines of one phase (the send-time table)
constexpr int LINE_BYTES = 100;             // a delivered chat line, CR LF included

struct Step {
    std::string expect;  // empty: at once
    std::string send;
};

// What one phase of one target shares between the sender and the members.
struct Phase {
    std::atomic<int> kind{0};            // 0 none, 1 chat line, 2 bid
    std::atomic<bool> record{false};     // keep latencies
    std::atomic<uint64_t> base{0};       // sequence number of the phase's first line
    std::atomic<uint64_t> completed{0};  // lines every member has
    std::atomic<uint64_t> late{0};       // deliveries out of order or of an old phase
    // For each line in flight, the number of member threads that have not yet delivered it to all
    // their members. The sender sets it to Target::loops before the line goes out, and the thread
    // that brings it to zero completes the line.
    std::vector<std::atomic<int>> slots = std::vector<std::atomic<int>>(MAX_WINDOW);
    // Send time by line number within the phase. It is not a ring like the slots: 2097152 entries
    // of eight bytes, 16 MiB for each target.
    std::vector<std::atomic<int64_t>> sent_at = std::vector<std::atomic<int64_t>>(MAX_LINES);
};

struct Target {
    std::size_t index = 0;
    int loops = 0;  // member threads with members of this target
    std::string name;
    Proto proto = Proto::Telnet;
    int port = 0;
    std::vector<int> ports;  // the members' ports in turn (the edges of one room); the sender's is the first
    int pid = 0;
    std::string password;
    std::unique_ptr<Phase> phase = std::make_unique<Phase>();
    std::atomic<std::size_t> ready{0};        // members logged on and in the room
    std::atomic<std::size_t> gone{0};         // members whose connection closed
    std::atomic<int> blocks{0};               // "Now on the block" seen by the operator
    std::atomic<std::size_t> burst_ready{0};  // burst members logged on
    std::atomic<std::size_t> burst_gone{0};   // burst members whose connection closed
    uint64_t next_seq = 1;
    int next_bid = 1000;
};

struct Conn {
    int fd = -1;
    Target* target = nullptr;
    bool receiver = false;
    bool is_operator = false;
    std::vector<Step> steps;
    std::size_t step = 0;
    std::string in;
    std::size_t scanned = 0;
    std::string out;
    bool want_out = false;
    bool closed = false;
    bool connecting = false;  // a connect still in progress (burst members)
    bool burst = false;       // one of the log-on burst: counted in Target::burst_ready
    int port = 0;             // a receiving member's, dealt from Target::ports
    uint64_t last_seq = 0;    // the last chat line seen
    uint64_t last_bid = 0;    // the last bid seen (amounts, a sequence of their own)
    std::string irc_prefix;   // the sender's own prefix, from its JOIN
};

// A deque, because connections keep pointers to their Target while more are being added, and
// because a Target holds atomics and so cannot be moved as a growing vector would require.
std::deque<Target> targets;
std::atomic<bool> stop_all{false};

// --- connections -------------------------------------------------------------

int connect_to(int port) {
    // The socket connects while still blocking, so a refused connection is reported here and ends
    // the run. It turns non-blocking only afterwards, as the loops need.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        die("connect to port " + std::to_string(port) + ": " + std::strerror(errno));
    // Without TCP_NODELAY small lines could be held back until earlier ones are acknowledged, and
    // that wait would show up as server latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A connect that does not wait: a burst overflows the server's listen queue,
// and a waiting connect would hold up the thread's other members.
int connect_nonblocking(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) die(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
        die("connect to port " + std::to_string(port) + ": " + std::strerror(errno));
    return fd;
}

// The burst's log-on: to the menu (telnet) or the welcome (IRC), no join.
std::vector<Step> burst_steps(const std::string& user, Proto proto, const std::string& password) {
    if (proto == Proto::Telnet)
        return {{"User id: ", user + "\r\n"}, {"Password: ", password + "\r\n"}, {"Choice: ", ""}};
    return {{"", "NICK " + user + "\r\nUSER " + user + " 0 * :bench\r\n"}, {" 001 ", ""}};
}

// The conversation that takes a user from a fresh connection into the auction room. All telnet
// users of a target share its password. On telnet the server speaks first; on IRC the first step
// expects nothing, so the client does. 001 is the IRC welcome and 366 ends the list of names that
// follows a join.
std::vector<Step> logon_steps(const Target& t, const std::string& user, bool join) {
    std::vector<Step> s;
    if (t.proto == Proto::Telnet) {
        s.push_back({"User id: ", user + "\r\n"});
        s.push_back({"Password: ", t.password + "\r\n"});
        s.push_back({"Choice: ", "T\r\n"});
        s.push_back({"/help lists its commands.", "/join auction\r\n"});
        if (join) s.push_back({" in auction", ""});
    } else {
        s.push_back({"", "NICK " + user + "\r\nUSER " + user + " 0 * :bench\r\n"});
        s.push_back({" 001 ", "JOIN #auction\r\n"});
        if (join) s.push_back({" 366 ", ""});
    }
    return s;
}

// Reads the leading decimal number and stops at the first other character, so the padding or
// carriage return after it does no harm: "1005\r" gives 1005. Text without a leading digit gives
// 0, which deliver() counts as late.
uint64_t digits(std::string_view s) {
    uint64_t v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') break;
        v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    return v;
}

class Loop {
public:
    Loop() {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        if (ep_ < 0) die("epoll_create1");
    }
    void add(Conn* c) {
        epoll_event ev{};
        ev.events = c->connecting ? EPOLLIN | EPOLLOUT : EPOLLIN;
        c->want_out = c->connecting;
        ev.data.ptr = c;
        if (::epoll_ctl(ep_, EPOLL_CTL_ADD, c->fd, &ev) != 0) die("epoll_ctl");
        conns_.push_back(c);
        if (!c->connecting) advance(c);
    }
    // Waits at most timeout_ms and handles what came.
    void run_once(int timeout_ms) {
        epoll_event evs[256];
        int n = ::epoll_wait(ep_, evs, 256, timeout_ms);
        for (int i = 0; i < n; ++i) {
            Conn* c = static_cast<Conn*>(evs[i].data.ptr);
            if (c->connecting) {
                if (!(evs[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) continue;
                int error = 0;
                socklen_t size = sizeof error;
                ::getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0) die(std::string("burst connect: ") + std::strerror(error));
                c->connecting = false;
                advance(c);
            }
            if (evs[i].events & EPOLLOUT) flush(c);
            if (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read_all(c);
        }
    }
    void send(Conn* c, const std::string& bytes) {
        if (c->closed) return;
        if (c->out.empty()) {
            ssize_t w = ::send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (w == static_cast<ssize_t>(bytes.size())) return;
            if (w < 0 && errno != EAGAIN) {
                close(c);
                return;
            }
            c->out.assign(bytes, w < 0 ? 0 : static_cast<std::size_t>(w), std::string::npos);
        } else {
            c->out += bytes;
        }
        watch_out(c, true);
    }
    bool logged_on(const Conn* c) const { return c->step >= c->steps.size(); }

private:
    void watch_out(Conn* c, bool on) {
        if (c->want_out == on) return;
        c->want_out = on;
        epoll_event ev{};
        ev.events = on ? EPOLLIN | EPOLLOUT : EPOLLIN;
        ev.data.ptr = c;
        ::epoll_ctl(ep_, EPOLL_CTL_MOD, c->fd, &ev);
    }
    void flush(Conn* c) {
        while (!c->out.empty()) {
            ssize_t w = ::send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EAGAIN) return;
                close(c);
                return;
            }
            c->out.erase(0, static_cast<std::size_t>(w));
        }
        watch_out(c, false);
    }
    void close(Conn* c) {
        if (c->closed) return;
        c->closed = true;
        ::epoll_ctl(ep_, EPOLL_CTL_DEL, c->fd, nullptr);
        ::close(c->fd);
        if (c->receiver) c->target->gone.fetch_add(1);
        if (c->burst) c->target->burst_gone.fetch_add(1);
    }
    void read_all(Conn* c) {
        char buf[65536];
        for (;;) {
            ssize_t r = ::recv(c->fd, buf, sizeof buf, 0);
            if (r > 0) {
                c->in.append(buf, static_cast<std::size_t>(r));
                if (static_cast<std::size_t>(r) < sizeof buf) break;
                continue;
            }
            if (r < 0 && errno == EAGAIN) break;
            close(c);
            return;
        }
        if (!logged_on(c)) advance(c);
        if (logged_on(c)) lines(c);
    }
    // Runs the log-on conversation as far as the input allows.
    void advance(Conn* c) {
        while (c->step < c->steps.size()) {
            const Step& s = c->steps[c->step];
            std::size_t end = 0;
            if (!s.expect.empty()) {
                std::size_t at = c->in.find(s.expect);
                if (at == std::string::npos) {
                    // Keep only what could still begin the expected text.
                    if (c->in.size() > 4096) c->in.erase(0, c->in.size() - 4096);
                    return;
                }
                end = at + s.expect.size();
            }
            // The sender's IRC prefix, as the server sends it to the others.
            if (c->target->proto == Proto::Irc && s.expect == " 366 ") {
                std::size_t j = c->in.find(" JOIN ");
                if (j != std::string::npos && j < end) {
                    std::size_t from = c->in.rfind('\n', j);
                    from = from == std::string::npos ? 0 : from + 1;
                    if (c->in[from] == ':') c->irc_prefix = c->in.substr(from, j - from);
                }
            }
            c->in.erase(0, end);
            c->scanned = 0;
            if (!s.send.empty()) send(c, s.send);
            ++c->step;
            if (c->step == c->steps.size() && c->burst)
                c->target->burst_ready.fetch_add(1);
            else if (c->step == c->steps.size())
                c->target->ready.fetch_add(1);
        }
    }
    void lines(Conn* c) {
        std::size_t start = 0;
        for (;;) {
            std::size_t nl = c->in.find('\n', c->scanned);
            if (nl == std::string::npos) break;
            line(c, std::string_view(c->in).substr(start, nl - start));
            start = nl + 1;
            c->scanned = start;
        }
        c->in.erase(0, start);
        c->scanned = c->in.size();
    }
    void line(Conn* c, std::string_view l) {
        Target& t = *c->target;
        if (t.proto == Proto::Irc && l.substr(0, 5) == "PING ") {
            std::string pong = "PONG " + std::string(l.substr(5));
            if (!pong.empty() && pong.back() == '\r') pong.pop_back();
            send(c, pong + "\r\n");
            return;
        }
        if (c->is_operator) {
            if (l.find("Now on the block") != std::string_view::npos) t.blocks.fetch_add(1);
            return;
        }
        if (!c->receiver) return;
        Phase& p = *t.phase;
        uint64_t seq = 0;
        std::size_t m = l.find("~M");
        if (m != std::string_view::npos) {
            seq = digits(l.substr(m + 2));
        } else if (std::size_t b = l.find("New bid! "); b != std::string_view::npos) {
            std::size_t at = l.find(" bids ", b);
            if (at == std::string_view::npos) return;
            seq = digits(l.substr(at + 6));
        } else {
            return;
        }
        deliver(t, p, seq, m != std::string_view::npos ? c->last_seq : c->last_bid);
    }
    void deliver(const Target& t, Phase& p, uint64_t seq, uint64_t& last) {
        const uint64_t base = p.base.load(std::memory_order_acquire);
        if (seq <= last || seq < base || seq - base >= MAX_LINES) {
            p.late.fetch_add(1);
            return;
        }
        last = seq;
        const uint64_t r = seq - base;
        if (p.record.load(std::memory_order_relaxed)) {
            int64_t sent = p.sent_at[r].load(std::memory_order_acquire);
            if (sent > 0) latencies.push_back(static_cast<uint32_t>(std::min<int64_t>(now_ns() - sent, UINT32_MAX)));
        }
        // Counted here first: one shared decrement per thread, not per member.
        uint32_t& mine = counts[t.index][r % MAX_WINDOW];
        if (++mine < receivers[t.index]) return;
        mine = 0;
        if (p.slots[r % MAX_WINDOW].fetch_sub(1, std::memory_order_acq_rel) == 1)
            p.completed.fetch_add(1, std::memory_order_acq_rel);
    }

public:
    std::vector<uint32_t> latencies;            // nanoseconds, this loop's deliveries
    std::vector<uint32_t> receivers;            // per target: this loop's members
    std::vector<std::vector<uint32_t>> counts;  // per target and window slot

private:
    int ep_;
    std::vector<Conn*> conns_;
};

// --- the member threads ------------------------------------------------------

struct Worker {
    Loop loop;
    std::vector<Conn*> todo;  // to connect, in order
    std::size_t started = 0;
    std::thread thread;
    // The loop's latencies handed over after each pass, under the lock. The
    // loop runs without it: a worker holding it across its passes, taking it
    // again at once, could keep the collecting thread waiting for ever.
    std::mutex latency_lock;
    std::vector<uint32_t> latencies;
    std::atomic<bool> stop{false};
};

void worker_main(Worker* w, std::size_t in_flight) {
    while (!stop_all.load() && !w->stop.load()) {
        // Bounded log-ons in flight: the servers see a steady stream, not a burst.
        std::size_t pending = 0;
        if (w->started < w->todo.size())
            for (std::size_t i = 0; i < w->started; ++i)
                if (!w->loop.logged_on(w->todo[i]) && !w->todo[i]->closed) ++pending;
        while (w->started < w->todo.size() && pending < in_flight) {
            Conn* c = w->todo[w->started++];
            if (c->burst) {
                c->fd = connect_nonblocking(c->port ? c->port : c->target->port);
                c->connecting = true;
            } else {
                c->fd = connect_to(c->port ? c->port : c->target->port);
            }
            w->loop.add(c);
            ++pending;
        }
        w->loop.run_once(5);
        if (w->loop.latencies.empty()) continue;
        std::lock_guard<std::mutex> hold(w->latency_lock);
        w->latencies.insert(w->latencies.end(), w->loop.latencies.begin(), w->loop.latencies.end());
        w->loop.latencies.clear();
    }
}

// --- measuring ---------------------------------------------------------------

struct Options : load::Options {
    double bid_seconds = 1;
    std::string strace_dir;  // one more closed loop per target under strace -c
    std::string smaps_dir;   // the servers' /proc/PID/smaps before and after the log-ons
    std::size_t burst = 0;   // log-ons of the burst; 0: the rounds instead
};

struct Result : load::Round {
    double bids = 0;  // accepted bids per second
    std::size_t dropped = 0;
    uint64_t late = 0;
};

// The loop of the senders and operators of all targets, run by the main thread. It has no thread
// of its own: input is read and queued output sent only while pump() is called, so each wait in
// main has to pump.
class Sender {
public:
    explicit Sender(std::vector<Conn*> conns) : conns_(std::move(conns)) {}
    Loop loop;
    void pump(int ms) { loop.run_once(ms); }
    void add(Conn* c) {
        c->fd = connect_to(c->target->port);
        loop.add(c);
    }

private:
    std::vector<Conn*> conns_;
};

std::string chat_line(const Target& t, const Conn& sender, uint64_t seq) {
    std::string text = "~M" + std::to_string(seq) + " ";
    // Padded so that every member receives a line of LINE_BYTES.
    std::size_t prefix = t.proto == Proto::Telnet
                             ? std::string("s0: ").size()
                             : sender.irc_prefix.size() + std::string(" PRIVMSG #auction :").size();
    std::size_t want = LINE_BYTES - 2 > prefix + text.size() ? LINE_BYTES - 2 - prefix - text.size() : 1;
    text.append(want, 'x');
    if (t.proto == Proto::Telnet) return text + "\r\n";
    return "PRIVMSG #auction :" + text + "\r\n";
}

// One phase on one target: closed loop (rate 0) or at `rate` lines a second.
// Returns the lines that every member received and the time taken.
struct PhaseRun {
    uint64_t lines = 0;
    double seconds = 0;
    bool complete = true;
};

PhaseRun run_phase(Sender& s, Target& t, Conn* from, int kind, std::size_t window, double seconds, double rate,
                   const std::function<bool()>& until = nullptr) {
    Phase& p = *t.phase;
    const uint64_t base = kind == 2 ? static_cast<uint64_t>(t.next_bid) : t.next_seq;
    p.base.store(base, std::memory_order_release);
    p.completed.store(0);
    p.record.store(rate > 0);
    p.kind.store(kind);
    uint64_t limit = MAX_LINES;
    if (kind == 2) limit = std::min<uint64_t>(limit, 32000 - static_cast<uint64_t>(t.next_bid));
    if (rate > 0) limit = std::min<uint64_t>(limit, static_cast<uint64_t>(rate * seconds) + 1);
    const int64_t start = now_ns();
    const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
    uint64_t sent = 0;
    while (!stop_all.load()) {
        const int64_t now = now_ns();
        if (now >= end || sent >= limit || (until && until())) break;
        std::string batch;
        if (rate > 0) {
            while (sent < limit && start + static_cast<int64_t>(static_cast<double>(sent) * 1e9 / rate) <= now &&
                   sent - p.completed.load(std::memory_order_acquire) < MAX_WINDOW) {
                p.slots[sent % MAX_WINDOW].store(t.loops, std::memory_order_release);
                p.sent_at[sent].store(now_ns(), std::memory_order_release);
                batch += kind == 2 ? "/bid " + std::to_string(base + sent) + "\r\n" : chat_line(t, *from, base + sent);
                ++sent;
            }
        } else {
            while (sent < limit && sent - p.completed.load(std::memory_order_acquire) < window) {
                p.slots[sent % MAX_WINDOW].store(t.loops, std::memory_order_release);
                p.sent_at[sent].store(now_ns(), std::memory_order_release);
                batch += kind == 2 ? "/bid " + std::to_string(base + sent) + "\r\n" : chat_line(t, *from, base + sent);
                ++sent;
            }
        }
        if (!batch.empty()) s.loop.send(from, batch);
        s.pump(0);
        if (batch.empty()) std::this_thread::sleep_for(std::chrono::microseconds(rate > 0 ? 200 : 50));
    }
    // Everything sent must arrive; a member that never gets its lines was dropped.
    const int64_t drain_end = now_ns() + 20'000'000'000LL;
    while (p.completed.load() < sent && now_ns() < drain_end && !stop_all.load()) s.pump(1);
    PhaseRun run;
    run.lines = p.completed.load();
    run.complete = run.lines == sent;
    run.seconds = static_cast<double>(now_ns() - start) / 1e9;
    if (rate > 0 && !until) run.seconds = seconds;
    p.kind.store(0);
    p.record.store(false);
    if (kind == 2)
        t.next_bid += static_cast<int>(sent);
    else
        t.next_seq += sent + 1;
    return run;
}

// Latencies are counted in nanoseconds.
double percentile(std::vector<uint32_t>& v, double q) { return load::percentile(v, q, 1e6); }

// A copy of the server's memory map with each mapping's RSS, to see where
// the log-ons' memory went (heap arenas, stacks, the main heap).
void keep_smaps(const std::string& dir, const Target& t, const char* when) {
    if (dir.empty()) return;
    std::ifstream in("/proc/" + std::to_string(t.pid) + "/smaps");
    std::ofstream out(dir + "/" + t.name + "." + when + ".smaps");
    out << in.rdbuf();
}

void usage() {
    std::fprintf(stderr,
                 "usage: fanout_load --target NAME:telnet|irc:PORT[,PORT...]:PID[:PASSWORD] ... [--members N]\n"
                 "       [--threads T] [--window W] [--seconds S] [--rate R] [--bid-seconds S] [--rounds R]\n"
                 "       [--max-seconds S] [--logon-seconds S] [--burst B] [--smaps-dir DIR]\n"
                 "       fanout_load --hash PASSWORD   (a users-file hash, cheap to check)\n"
                 "       fanout_load --hash-yescrypt PASSWORD   (one as the server makes them)\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    load::program = "fanout_load";
    Options o;
    auto own = [&](const std::string& a, const load::Value& value) {
        if (a == "--hash") {
            // sha256-crypt at its fewest rounds: thousands of members log on in
            // seconds. The server accepts any crypt(3) hash; this is for benchmarks only.
            std::string pw = value();
            struct crypt_data data {};
            const char* h = crypt_r(pw.c_str(), "$5$rounds=1000$fanoutbench$", &data);
            if (!h || h[0] == '*') die("crypt failed");
            std::printf("%s\n", h);
            std::exit(0);
        }
        if (a == "--hash-yescrypt") {
            // What the server itself makes: the cost of a real log-on.
            std::string pw = value();
            char setting[CRYPT_GENSALT_OUTPUT_SIZE];
            if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) die("crypt_gensalt failed");
            struct crypt_data data {};
            const char* h = crypt_r(pw.c_str(), setting, &data);
            if (!h || h[0] == '*') die("crypt failed");
            std::printf("%s\n", h);
            std::exit(0);
        }
        if (a == "--target") {
            std::vector<std::string> f = load::target_fields(value());
            if (f.size() < 4) usage();
            Target& t = targets.emplace_back();
            t.index = targets.size() - 1;
            t.name = f[0];
            t.proto = f[1] == "irc" ? Proto::Irc : Proto::Telnet;
            // PORT, or PORT,PORT,...: one room behind several ports, its members dealt over them.
            std::stringstream ports(f[2]);
            for (std::string p; std::getline(ports, p, ',');) t.ports.push_back(std::atoi(p.c_str()));
            if (t.ports.empty()) usage();
            t.port = t.ports[0];
            t.pid = std::atoi(f[3].c_str());
            if (f.size() > 4) t.password = f[4];
        } else if (a == "--bid-seconds")
            o.bid_seconds = std::atof(value().c_str());
        else if (a == "--strace-dir")
            o.strace_dir = value();
        else if (a == "--smaps-dir")
            o.smaps_dir = value();
        else if (a == "--burst")
            o.burst = std::strtoul(value().c_str(), nullptr, 10);
        else
            return false;
        return true;
    };
    load::parse_args(argc, argv, o, own, usage);
    if (targets.empty()) usage();
    o.bid_seconds = std::clamp(o.bid_seconds, 0.2, 5.0);
    o.burst = std::min(o.burst, MAX_MEMBERS);

    // Every target's members, the senders and this process's own descriptors.
    load::raise_descriptor_limit((o.members + o.burst + 8) * targets.size() + 256);
    load::start_watchdog(o.max_seconds);

    std::vector<std::unique_ptr<Conn>> all;
    std::vector<std::unique_ptr<Worker>> workers;
    for (std::size_t i = 0; i < o.threads; ++i) workers.push_back(std::make_unique<Worker>());
    Sender sender({});
    std::vector<Conn*> senders, operators;
    std::vector<ProcSample> before(targets.size()), after(targets.size());

    for (std::size_t ti = 0; ti < targets.size(); ++ti) {
        Target& t = targets[ti];
        before[ti] = sample(t.pid);
        keep_smaps(o.smaps_dir, t, "before");
        auto s = std::make_unique<Conn>();
        s->target = &t;
        s->steps = logon_steps(t, "s0", true);
        senders.push_back(s.get());
        sender.add(s.get());
        all.push_back(std::move(s));
        if (t.proto == Proto::Telnet) {
            auto op = std::make_unique<Conn>();
            op->target = &t;
            op->is_operator = true;
            op->steps = logon_steps(t, "op", true);
            operators.push_back(op.get());
            sender.add(op.get());
            all.push_back(std::move(op));
        } else {
            operators.push_back(nullptr);
        }
        for (std::size_t m = 0; m < o.members; ++m) {
            auto c = std::make_unique<Conn>();
            c->target = &t;
            c->receiver = true;
            c->steps = logon_steps(t, "u" + std::to_string(m), true);
            c->port = t.ports[m % t.ports.size()];
            workers[m % o.threads]->todo.push_back(c.get());
            all.push_back(std::move(c));
        }
    }
    for (auto& w : workers) {
        w->loop.receivers.assign(targets.size(), 0);
        w->loop.counts.assign(targets.size(), std::vector<uint32_t>(MAX_WINDOW, 0));
        for (Conn* c : w->todo) ++w->loop.receivers[c->target->index];
        for (Target& t : targets)
            if (w->loop.receivers[t.index] > 0) ++t.loops;
    }
    const int64_t logon_start = now_ns();
    for (auto& w : workers) w->thread = std::thread(worker_main, w.get(), 64 / o.threads + 4);
    const std::size_t extra_per_target = 1;  // the sender; the operator counts too on telnet
    for (std::size_t ti = 0; ti < targets.size(); ++ti) {
        Target& t = targets[ti];
        std::size_t want = o.members + extra_per_target + (t.proto == Proto::Telnet ? 1 : 0);
        while (t.ready.load() < want) {
            sender.pump(5);
            if (now_ns() - logon_start > static_cast<int64_t>(o.logon_seconds * 1e9))
                die(t.name + ": only " + std::to_string(t.ready.load()) + " of " + std::to_string(want) +
                    " logged on in time");
        }
    }
    std::fprintf(stderr, "fanout_load: %zu members on each of %zu servers in %.1f s\n", o.members, targets.size(),
                 static_cast<double>(now_ns() - logon_start) / 1e9);
    // The joins' own traffic dies down before anything is measured.
    for (int i = 0; i < 400; ++i) sender.pump(5);
    for (std::size_t ti = 0; ti < targets.size(); ++ti) {
        after[ti] = sample(targets[ti].pid);
        keep_smaps(o.smaps_dir, targets[ti], "after");
    }

    // The auction must be open: a lot on the block. Asked again every few
    // seconds: just after start-up the auction cools down once before it may open.
    auto open_auction = [&](std::size_t ti) {
        Target& t = targets[ti];
        const int64_t wait_end = now_ns() + 40'000'000'000LL;
        int64_t ask_at = 0;
        while (t.blocks.load() == 0 && now_ns() < wait_end) {
            if (now_ns() >= ask_at) {
                sender.loop.send(operators[ti], "AUCTION START\r\n");
                ask_at = now_ns() + 4'000'000'000LL;
            }
            sender.pump(5);
        }
    };
    auto collect_latencies = [&] {
        std::vector<uint32_t> all_lat;
        for (auto& w : workers) {
            std::lock_guard<std::mutex> hold(w->latency_lock);
            all_lat.insert(all_lat.end(), w->latencies.begin(), w->latencies.end());
            w->latencies.clear();
        }
        return all_lat;
    };

    if (o.burst > 0) {
        // One burst a target, the others idle meanwhile. The burst's members
        // have threads of their own, so that the room's are not held up.
        for (std::size_t ti = 0; ti < targets.size(); ++ti) {
            Target& t = targets[ti];
            Conn* from = operators[ti] ? operators[ti] : senders[ti];
            const int kind = operators[ti] ? 2 : 1;
            if (operators[ti]) open_auction(ti);
            collect_latencies();
            PhaseRun alone = run_phase(sender, t, from, kind, o.window, o.seconds, o.rate);
            std::vector<uint32_t> quiet = collect_latencies();
            std::vector<std::unique_ptr<Worker>> burst_workers;
            for (std::size_t i = 0; i < o.threads; ++i) burst_workers.push_back(std::make_unique<Worker>());
            for (std::size_t b = 0; b < o.burst; ++b) {
                auto c = std::make_unique<Conn>();
                c->target = &t;
                c->burst = true;
                c->steps = burst_steps("b" + std::to_string(b), t.proto, t.password);
                burst_workers[b % o.threads]->todo.push_back(c.get());
                all.push_back(std::move(c));
            }
            const ProcSample cpu0 = sample(t.pid);
            const int64_t burst_start = now_ns();
            for (auto& w : burst_workers) w->thread = std::thread(worker_main, w.get(), o.burst);
            auto burst_over = [&] { return t.burst_ready.load() + t.burst_gone.load() >= o.burst; };
            PhaseRun during = run_phase(sender, t, from, kind, o.window, o.logon_seconds, o.rate, burst_over);
            while (!burst_over() && now_ns() - burst_start < static_cast<int64_t>(o.logon_seconds * 1e9))
                sender.pump(5);
            const double took = static_cast<double>(now_ns() - burst_start) / 1e9;
            const ProcSample cpu1 = sample(t.pid);
            std::vector<uint32_t> busy = collect_latencies();
            std::fprintf(stderr,
                         "burst %-9s %zu log-ons in %.1f s (%zu closed); %s at %.0f/s: alone p50 %.2f p99 %.2f "
                         "ms, during the burst p50 %.2f p99 %.2f ms; server CPU %.1f s\n",
                         t.name.c_str(), t.burst_ready.load(), took, t.burst_gone.load(), kind == 2 ? "bids" : "lines",
                         o.rate, percentile(quiet, 0.5), percentile(quiet, 0.99), percentile(busy, 0.5),
                         percentile(busy, 0.99), cpu1.cpu - cpu0.cpu);
            std::printf(
                "{\"target\":\"%s\",\"members\":%zu,\"burst\":%zu,\"burst_ready\":%zu,\"burst_closed\":%zu,"
                "\"burst_seconds\":%.2f,\"burst_cpu\":%.2f,\"alone_p50\":%.3f,\"alone_p99\":%.3f,"
                "\"burst_p50\":%.3f,\"burst_p99\":%.3f,\"burst_p999\":%.3f,\"complete\":%s,"
                "\"dropped\":%zu}\n",
                t.name.c_str(), o.members, o.burst, t.burst_ready.load(), t.burst_gone.load(), took,
                cpu1.cpu - cpu0.cpu, percentile(quiet, 0.5), percentile(quiet, 0.99), percentile(busy, 0.5),
                percentile(busy, 0.99), percentile(busy, 0.999),
                alone.complete && during.complete && burst_over() ? "true" : "false", t.gone.load());
            std::fflush(stdout);
            for (auto& w : burst_workers) {
                w->stop.store(true);
                w->thread.join();
            }
        }
        stop_all.store(true);
        for (auto& w : workers) w->thread.join();
        for (auto& c : all)
            if (c->fd >= 0 && !c->closed) ::close(c->fd);
        return 0;
    }

    std::vector<std::vector<Result>> results(targets.size());
    for (int round = 0; round < o.rounds; ++round) {
        for (std::size_t ti = 0; ti < targets.size(); ++ti) {
            Target& t = targets[ti];
            Result r;
            ProcSample c0 = sample(t.pid);
            PhaseRun closed = run_phase(sender, t, senders[ti], 1, o.window, o.seconds, 0);
            ProcSample c1 = sample(t.pid);
            double deliveries = static_cast<double>(closed.lines) * static_cast<double>(o.members);
            r.closed = deliveries / closed.seconds;
            r.cpu_per_delivery = deliveries > 0 ? (c1.cpu - c0.cpu) / deliveries : 0;
            r.complete = closed.complete;
            collect_latencies();
            PhaseRun fixed = run_phase(sender, t, senders[ti], 1, o.window, o.seconds, o.rate);
            std::vector<uint32_t> lat = collect_latencies();
            r.complete = r.complete && fixed.complete;
            r.latencies(lat, 1e6);  // nanoseconds
            if (Conn* op = operators[ti]) {
                open_auction(ti);
                PhaseRun bids = run_phase(sender, t, op, 2, o.window, o.bid_seconds, 0);
                r.bids = static_cast<double>(bids.lines) / bids.seconds;
                if (!bids.complete)
                    std::fprintf(stderr, "%s: bids: %lu of those sent reached every member; lots seen %d\n",
                                 t.name.c_str(), static_cast<unsigned long>(bids.lines), t.blocks.load());
                r.complete = r.complete && bids.complete;
                collect_latencies();
            }
            r.dropped = t.gone.load();
            r.late = t.phase->late.exchange(0);
            char bids[48];
            std::snprintf(bids, sizeof bids, "; bids %.0f/s", r.bids);
            load::print_round(round, t.name, r, o.rate, bids, r.dropped, r.late);
            results[ti].push_back(r);
        }
    }

    // System calls per delivery, counted apart: strace slows the server down.
    std::vector<double> per_send(targets.size(), 0), per_read(targets.size(), 0);
    for (std::size_t ti = 0; !o.strace_dir.empty() && ti < targets.size(); ++ti) {
        Target& t = targets[ti];
        const std::string file = o.strace_dir + "/" + t.name + ".strace";
        pid_t tracer = ::fork();
        if (tracer == 0) {
            const std::string pid = std::to_string(t.pid);
            ::execlp("strace", "strace", "-c", "-f", "-q", "-o", file.c_str(), "-p", pid.c_str(), nullptr);
            std::_Exit(127);
        }
        for (int i = 0; i < 200; ++i) sender.pump(5);  // attached to every thread
        PhaseRun traced = run_phase(sender, t, senders[ti], 1, o.window, o.seconds, 0);
        ::kill(tracer, SIGINT);
        int status = 0;
        ::waitpid(tracer, &status, 0);
        std::ifstream in(file);
        std::string line;
        double sends = 0, reads = 0;
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::vector<std::string> col;
            for (std::string w; f >> w;) col.push_back(w);
            if (col.size() < 5) continue;
            const std::string& name = col.back();
            // calls is the fourth column; an errors column may stand before the name.
            const double calls = std::atof(col[3].c_str());
            if (name == "sendmsg" || name == "sendto" || name == "write" || name == "writev" || name == "send")
                sends += calls;
            if (name == "recvmsg" || name == "recvfrom" || name == "read" || name == "readv" || name == "recv")
                reads += calls;
        }
        const double deliveries = static_cast<double>(traced.lines) * static_cast<double>(o.members);
        per_send[ti] = sends > 0 ? deliveries / sends : 0;
        per_read[ti] = reads > 0 ? static_cast<double>(traced.lines) / reads : 0;
        std::fprintf(stderr, "strace %-9s %.0f deliveries in %.0f send calls (%.1f each); %.0f lines in %.0f reads\n",
                     t.name.c_str(), deliveries, sends, per_send[ti], static_cast<double>(traced.lines), reads);
    }

    // One JSON line per target: medians over the rounds.
    for (std::size_t ti = 0; ti < targets.size(); ++ti) {
        const double rss = load::rss_per_connection(before[ti], after[ti], o.members + 2);
        std::printf("%s,\"bids\":%.0f,\"per_send\":%.2f}\n",
                    load::summary_json(targets[ti].name, o.members, results[ti], rss, targets[ti].gone.load()).c_str(),
                    load::median(results[ti], [](const Result& r) { return r.bids; }), per_send[ti]);
    }
    std::fflush(stdout);
    stop_all.store(true);
    for (auto& w : workers) w->thread.join();
    for (auto& c : all)
        if (c->fd >= 0 && !c->closed) ::close(c->fd);
    return 0;
}
