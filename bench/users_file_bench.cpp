// The user file at scale: reading it (linear in the accounts), and how long
// the event loop waits while accounts are registered, changed from another
// process and re-read, with the store in the live server's write-behind mode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "wgserver/accounts/accounts.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A yescrypt text of the right shape; no password opens it, none needs to.
const std::string HASH = "$y$j9T$AAAAAAAAAAAAAAAAAAAAA.$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// The directory name carries the process id and the file name the account count, so a process
// writes each size once and later calls get the same file back. It is shared between callers: one
// that changes accounts must work on a copy.
fs::path users_file_with(std::size_t accounts) {
    fs::path dir = fs::temp_directory_path() / ("wg_users_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / ("users-" + std::to_string(accounts) + ".txt");
    if (!fs::exists(file)) {
        std::ofstream out(file);
        out << "# wgserver user file\n";
        for (std::size_t i = 0; i < accounts; ++i)
            out << "user" << i << ":" << HASH << ":00000000:1:0" << (i % 10 == 0 ? ":term=ansi" : "") << "\n";
    }
    return file;
}

// The file is made before the loop, so its writing is not timed; an iteration covers the open and
// also the store's destruction at the end of the body.
void BM_OpenUsersFile(benchmark::State& state) {
    const fs::path file = users_file_with(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string error;
        auto store = wg::AccountStore::open(file, error);
        if (!store) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(store);
    }
    state.counters["accounts"] = static_cast<double>(state.range(0));
}
// Each size doubles the last, so a linear reader should take about twice as long at each step.
BENCHMARK(BM_OpenUsersFile)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Three seconds of a loop with a 1 ms ticker: registrations from the loop
// every 20 ms, `wgserver user`-style changes from another thread every
// 300 ms, the account watch's look every 250 ms. The ticker's lateness is
// the loop's stall.
void BM_EventLoopStall(benchmark::State& state) {
    const std::size_t accounts = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path source = users_file_with(accounts);
        // The run adds and changes accounts, so it works on a copy, overwritten each time to start
        // from the same accounts.
        const fs::path file = source.parent_path() / "live-users.txt";
        fs::copy_file(source, file, fs::copy_options::overwrite_existing);
        std::string error;
        auto store = wg::AccountStore::open(file, error);
        if (!store) {
            state.SkipWithError(error.c_str());
            return;
        }
        boost::asio::io_context io;
        std::atomic<int> outside_seen{0};
        // What the store hands to this function is posted to `io`, so it runs inside io.run() on
        // the loop's thread and shows up in the ticker's lateness.
        store->write_behind([&io](std::function<void()> f) { boost::asio::post(io, std::move(f)); },
                            wg::AccountStore::Events{
                                [&] { outside_seen += static_cast<int>(store->take_outside_changes().rights.size()); },
                                nullptr, nullptr, nullptr});
        state.ResumeTiming();

        Clock::duration worst{}, worst_call{};
        std::vector<double> lateness_ms;
        const auto end = Clock::now() + std::chrono::seconds(3);
        boost::asio::steady_timer ticker(io), registrar(io), looker(io);
        // Each tick is due 1 ms after the previous due time, not after the handler ran, so a stall
        // also counts against the ticks it held up: if the tick due at 10 ms runs at 60, it is 50
        // ms late and the one due at 11 is at least 49 late.
        std::function<void(Clock::time_point)> tick = [&](Clock::time_point due) {
            ticker.expires_at(due);
            ticker.async_wait([&, due](const boost::system::error_code&) {
                Clock::duration late = Clock::now() - due;
                worst = std::max(worst, late);
                lateness_ms.push_back(std::chrono::duration<double, std::milli>(late).count());
                if (Clock::now() < end)
                    tick(due + std::chrono::milliseconds(1));
                else
                    io.stop();
            });
        };
        int registered = 0;
        std::function<void()> register_one = [&] {
            registrar.expires_after(std::chrono::milliseconds(20));
            registrar.async_wait([&](const boost::system::error_code& ec) {
                if (ec) return;
                std::string err;
                auto t0 = Clock::now();
                // The number moves on only after a success, so a refused name is tried again. It
                // also picks the attribute below: "plain" after the first registration, "ansi"
                // after the second, so the value keeps changing.
                if (store->add_hashed("new" + std::to_string(registered), HASH, 0, true, false, err)) ++registered;
                store->set_attribute("user1", "term", registered % 2 ? "plain" : "ansi", err);
                worst_call = std::max(worst_call, Clock::now() - t0);
                register_one();
            });
        };
        std::function<void()> look = [&] {
            looker.expires_after(std::chrono::milliseconds(250));
            looker.async_wait([&](const boost::system::error_code& ec) {
                if (ec) return;
                store->look_for_changes();
                look();
            });
        };
        std::atomic<bool> done{false};
        // This thread shares only the file's path and `done` with the loop, never `store`. It
        // changes a new account each round: user100 gets 0, user101 gets 8.
        std::thread outside([&] {
            // Another process: its own store on the same file, as `wgserver user op` would be.
            std::string err;
            for (int i = 0; !done; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (auto other = wg::AccountStore::open(file, err))
                    other->set_flags("user" + std::to_string(100 + i), i % 2 ? 8u : 0u, err);
            }
        });
        // All three timers are armed before io.run(), which would return at once without work. The
        // ticker alone ends the run, through io.stop(), while the other two still wait.
        tick(Clock::now() + std::chrono::milliseconds(1));
        register_one();
        look();
        io.run();
        // Must come before the join, or the thread would never end; it may still finish its sleep
        // and one more change.
        done = true;
        outside.join();
        state.PauseTiming();
        std::sort(lateness_ms.begin(), lateness_ms.end());
        state.counters["max_stall_ms"] = std::chrono::duration<double, std::milli>(worst).count();
        // With 3000 samples this is index 2970; the index stays below the size for any non-empty
        // list.
        state.counters["p99_stall_ms"] = lateness_ms.empty() ? 0 : lateness_ms[lateness_ms.size() * 99 / 100];
        state.counters["max_change_call_ms"] = std::chrono::duration<double, std::milli>(worst_call).count();
        state.counters["registered"] = registered;
        state.counters["outside_changes_seen"] = outside_seen.load();
        // Done by hand because `io` is declared after `store` and would be destroyed first, while
        // the store still holds a function that posts to it.
        store.reset();  // writes what is still waiting
        state.ResumeTiming();
    }
}
// One iteration is enough, as the body runs for its own three seconds; real time is used because
// the loop mostly waits.
BENCHMARK(BM_EventLoopStall)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
