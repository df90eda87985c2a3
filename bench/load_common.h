// What the room load generators share: their common flags, the watchdog and
// descriptor limit, the server's CPU and RSS from /proc, and the figures of a
// round (percentiles, medians over the rounds, the report lines).
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace load {

// The program's name, for its messages.
inline const char* program = "load";

inline int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

constexpr std::size_t MAX_MEMBERS = 20000;
constexpr std::size_t MAX_WINDOW = 4096;

// The flags both generators take.
struct Options {
    std::size_t members = 100;
    std::size_t threads = 4;
    std::size_t window = 64;
    double seconds = 4;
    double rate = 100;
    int rounds = 3;
    double max_seconds = 900;
    double logon_seconds = 300;
};

// Gives the next argument as a flag's value; none calls usage().
using Value = std::function<std::string()>;

// Reads argv: each flag goes to `own` (the program's flags, true when it took
// it) first, then to the shared ones; an unknown flag or a missing value calls
// `usage`. The shared values are clamped to their bounds afterwards.
template <typename Own>
void parse_args(int argc, char** argv, Options& o, Own own, void (*usage)()) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const Value value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (own(a, value)) continue;
        if (a == "--members")
            o.members = std::strtoul(value().c_str(), nullptr, 10);
        else if (a == "--threads")
            o.threads = std::strtoul(value().c_str(), nullptr, 10);
        else if (a == "--window")
            o.window = std::strtoul(value().c_str(), nullptr, 10);
        else if (a == "--seconds")
            o.seconds = std::atof(value().c_str());
        else if (a == "--rate")
            o.rate = std::atof(value().c_str());
        else if (a == "--rounds")
            o.rounds = std::atoi(value().c_str());
        else if (a == "--max-seconds")
            o.max_seconds = std::atof(value().c_str());
        else if (a == "--logon-seconds")
            o.logon_seconds = std::atof(value().c_str());
        else
            usage();
    }
    o.members = std::clamp<std::size_t>(o.members, 1, MAX_MEMBERS);
    o.threads = std::clamp<std::size_t>(o.threads, 1, 32);
    o.window = std::clamp<std::size_t>(o.window, 1, MAX_WINDOW / 2);
    o.seconds = std::clamp(o.seconds, 0.5, 30.0);
    o.rate = std::clamp(o.rate, 1.0, 10000.0);
    o.rounds = std::clamp(o.rounds, 1, 9);
}

// A --target's NAME:KIND:PORT:PID[:PASSWORD], split at the colons.
inline std::vector<std::string> target_fields(const std::string& spec) {
    std::vector<std::string> fields;
    std::stringstream ss(spec);
    for (std::string part; std::getline(ss, part, ':');) fields.push_back(part);
    return fields;
}

// Raises this process's descriptor limit to `need`; dies when it cannot.
inline void raise_descriptor_limit(rlim_t need) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < need) {
        lim.rlim_cur = std::min(need, lim.rlim_max);
        if (lim.rlim_cur < need) lim.rlim_max = lim.rlim_cur = need;  // root may raise the hard limit
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) die("descriptor limit below " + std::to_string(need));
    }
}

// The watchdog: whatever happens, the run ends after `max_seconds` (exit 3).
inline void start_watchdog(double max_seconds) {
    std::thread([max_seconds] {
        std::this_thread::sleep_for(std::chrono::duration<double>(max_seconds));
        std::fprintf(stderr, "%s: stopped after %.0f s\n", program, max_seconds);
        std::fflush(stderr);
        std::_Exit(3);
    }).detach();
}

// --- measuring ---------------------------------------------------------------

struct ProcSample {
    double cpu = 0;  // seconds, user + system
    long rss_kb = 0;
};

// The server's CPU time and resident set, from /proc; zeros without a pid.
inline ProcSample sample(int pid) {
    ProcSample s;
    if (pid <= 0) return s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> v;
        for (std::string f; fields >> f;) v.push_back(f);
        if (v.size() > 13) s.cpu = (std::stod(v[11]) + std::stod(v[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kb = std::atol(line.c_str() + 6);
    return s;
}

// The server's RSS per connection it took between the two samples.
inline double rss_per_connection(const ProcSample& before, const ProcSample& after, std::size_t connections) {
    return after.rss_kb > 0 ? static_cast<double>(after.rss_kb - before.rss_kb) / static_cast<double>(connections) : 0;
}

// The q-quantile of latencies counted `per_ms` to the millisecond, in milliseconds.
inline double percentile(std::vector<uint32_t>& v, double q, double per_ms) {
    if (v.empty()) return 0;
    std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k] / per_ms;
}

// One round of one target: the closed loop and the fixed rate.
struct Round {
    double closed = 0;  // deliveries per second
    double cpu_per_delivery = 0;
    double p50 = 0, p99 = 0, p999 = 0;  // milliseconds
    bool complete = true;

    // The fixed rate's latencies, counted `per_ms` to the millisecond.
    void latencies(std::vector<uint32_t>& all, double per_ms) {
        p50 = percentile(all, 0.50, per_ms);
        p99 = percentile(all, 0.99, per_ms);
        p999 = percentile(all, 0.999, per_ms);
    }
};

// The median of one figure over the rounds.
template <typename R, typename Field>
double median(const std::vector<R>& rounds, Field field) {
    std::vector<double> v;
    for (const R& r : rounds) v.push_back(field(r));
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The round's line on stderr; `extra` goes after the latencies ("; bids 3/s").
inline void print_round(int round, const std::string& name, const Round& r, double rate, const std::string& extra,
                        std::size_t dropped, uint64_t late) {
    std::fprintf(stderr,
                 "round %d %-9s closed %.0f deliveries/s, %.3f us CPU each; at %.0f/s p50 %.2f p99 %.2f "
                 "p99.9 %.2f ms%s; dropped %zu, out of order %lu%s\n",
                 round + 1, name.c_str(), r.closed, r.cpu_per_delivery * 1e6, rate, r.p50, r.p99, r.p999, extra.c_str(),
                 dropped, static_cast<unsigned long>(late), r.complete ? "" : ", INCOMPLETE");
}

// The start of a target's JSON line: its medians over the rounds, the RSS
// per member, the members dropped; the caller adds its own fields and "}".
template <typename R>
std::string summary_json(const std::string& name, std::size_t members, const std::vector<R>& rounds, double rss_kb,
                         std::size_t dropped) {
    bool complete = true;
    for (const R& r : rounds) complete = complete && r.complete;
    char text[512];
    std::snprintf(text, sizeof text,
                  "{\"target\":\"%s\",\"members\":%zu,\"closed\":%.0f,\"cpu_us\":%.4f,\"p50\":%.3f,\"p99\":%.3f,"
                  "\"p999\":%.3f,\"rss_kb\":%.2f,\"dropped\":%zu,\"complete\":%s",
                  name.c_str(), members, median(rounds, [](const Round& r) { return r.closed; }),
                  median(rounds, [](const Round& r) { return r.cpu_per_delivery * 1e6; }),
                  median(rounds, [](const Round& r) { return r.p50; }),
                  median(rounds, [](const Round& r) { return r.p99; }),
                  median(rounds, [](const Round& r) { return r.p999; }), rss_kb, dropped, complete ? "true" : "false");
    return text;
}

}  // namespace load
