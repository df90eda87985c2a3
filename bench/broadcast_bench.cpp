// What one auction broadcast costs in a real in-process host with the module
// linked in: an accepted bid, an auctioneer's call, and the end-of-auction
// summary of a full catalogue, to N room members, some of them client/server
// sessions. The front end only counts what reaches it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "gavry/chat/delivery.h"
#include "gavry/engine/catalogue.h"
#include "gavry/shell/startup.h"
#include "gavry/shell/text.h"
#include "wgserver/host/host_core.h"
#include "wgserver/script/virtual_clock.h"

namespace {

namespace fs = std::filesystem;

constexpr int16_t OPERATOR = 0;
constexpr int16_t BIDDER = 2;  // a typing user; odd channels are the client sessions when mixed
constexpr int LAST_CALL = 7;
constexpr int16_t HIGHEST_BID = 32000;

// Drops everything but counts it, so a run can check that each broadcast
// reached every member and report the bytes.
class CountingFrontend final : public wg::Frontend {
public:
    void text(int16_t, std::string_view text) override {
        ++texts;
        bytes += text.size();
    }
    void client(int16_t, std::string_view, std::string_view, std::string_view, std::string_view text) override {
        ++client_messages;
        bytes += text.size();
    }
    void client_reply(int16_t) override {}
    void chat(int16_t, std::string_view, std::string_view) override {}
    void csapp(std::string_view, int16_t, std::string_view, std::string_view) override {}
    void console(std::string_view title, std::string_view text) override {
        ++console_lines;
        if (title == wg::Host::WARNING_TITLE) {
            std::fprintf(stderr, "host warning: %.*s\n", static_cast<int>(text.size()), text.data());
            ++warnings;
        }
    }
    void mail(std::string_view, std::string_view, std::string_view, std::string_view) override {}
    void fatal(std::string_view text) override {
        std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(text.size()), text.data());
        std::abort();
    }
    void menu(int16_t, std::string_view) override {}

    void reset() { texts = client_messages = bytes = console_lines = warnings = 0; }

    uint64_t texts = 0;
    uint64_t client_messages = 0;
    uint64_t bytes = 0;
    uint64_t console_lines = 0;
    uint64_t warnings = 0;
};

// A host with `members` channels, every one a session in the auction room
// (the odd ones client/server sessions when `mixed`), the module started,
// hooked up and with the first item of an auction under the hammer.
class World {
public:
    World(int members, bool mixed) {
        wg::HostConfig config;
        config.channels = static_cast<int16_t>(members);
        host_ = std::make_unique<wg::Host>(config, frontend_, clock_);
        host_->register_teleconference();
        _INIT__GAVRY();
        run_next_timer();  // the hook-up
        for (int16_t channel = 0; channel < members; ++channel) {
            char user[HOST_USER_ID_SIZE];
            std::snprintf(user, sizeof user, channel == OPERATOR ? "Sysop" : "member%04d", channel);
            if (mixed && channel % 2 == 1) {
                ++client_members_;
                host_->logon(channel, user, wg::SessionOptions{HOST_FLAG_CLIENT, true, false});
            } else {
                ++text_members_;
                const uint32_t flags = channel == OPERATOR ? HOST_FLAG_OPERATOR : 0;
                host_->logon(channel, user, wg::SessionOptions{flags, true, false});
                host_->place(channel, wg::TELECONFERENCE_MODULE, AUCTION_CHANNEL);
            }
        }
        run_next_timer();  // the start-up cool-down ends
        host_->type(OPERATOR, "AUCTION START");
        run_next_timer();  // the first item goes up
        ready_ = auction_state.state == BIDDING && auction_state.item_index == 0;
        frontend_.reset();
    }

    ~World() {
        host_->stop();
        host_.reset();
        // The module's start-up allocations, made again by the next host.
        std::free(catalogue.item_array);
        catalogue.item_array = nullptr;
        catalogue.item_count = 0;
        std::free(channel_flags);
        channel_flags = nullptr;
    }

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The clock moves to the next timer and the host runs it.
    void run_next_timer() {
        const std::optional<int64_t> due = host_->next_timer_due();
        if (due) clock_.set(*due);
        host_->run_due_timers();
    }

    wg::Host& host() { return *host_; }
    CountingFrontend& frontend() { return frontend_; }
    bool ready() const { return ready_; }
    uint64_t text_members() const { return text_members_; }
    uint64_t client_members() const { return client_members_; }

private:
    wg::VirtualClock clock_;
    CountingFrontend frontend_;
    std::unique_ptr<wg::Host> host_;
    uint64_t text_members_ = 0;
    uint64_t client_members_ = 0;
    bool ready_ = false;
};

void report(benchmark::State& state, const World& world, CountingFrontend& frontend, int members) {
    const auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(frontend.bytes));
    state.counters["members"] = members;
    state.counters["clients"] = static_cast<double>(world.client_members());
    state.counters["B/bcast"] =
        benchmark::Counter(static_cast<double>(frontend.bytes), benchmark::Counter::kAvgIterations);
    state.counters["msgs/bcast"] = benchmark::Counter(static_cast<double>(frontend.texts + frontend.client_messages),
                                                      benchmark::Counter::kAvgIterations);
    // Seconds per member reached, shown with an SI prefix (n: nanoseconds).
    state.counters["s/member"] =
        benchmark::Counter(iterations * members, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

bool check(benchmark::State& state, const CountingFrontend& frontend, uint64_t texts_each,
           uint64_t client_messages_at_least) {
    const auto n = static_cast<uint64_t>(state.iterations());
    if (frontend.warnings != 0) {
        state.SkipWithError("the host warned during the run");
        return false;
    }
    if (frontend.texts != n * texts_each || frontend.client_messages < n * client_messages_at_least) {
        state.SkipWithError("a broadcast did not reach every member");
        return false;
    }
    return true;
}

// (a) One accepted bid typed in the room: the NEWBID broadcast to all members,
// and the bidder's own line end.
void BM_BidBroadcast(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    World world(members, state.range(1) != 0);
    if (!world.ready()) {
        state.SkipWithError("no item under the hammer");
        return;
    }
    CountingFrontend& frontend = world.frontend();
    wg::Host& host = world.host();
    char line[16] = "/bid ";
    const int16_t start_bid = auction_state.high_bid;
    int16_t amount = start_bid;
    for (auto _ : state) {
        if (amount >= HIGHEST_BID) {
            // Back to the starting bid, so bids can keep rising.
            auction_state.high_bid = start_bid;
            copy_field(auction_state.high_bidder, STARTING_BID);
            amount = start_bid;
        }
        ++amount;
        const auto end = std::to_chars(line + 5, line + sizeof line, amount).ptr;
        host.type(BIDDER, std::string_view(line, static_cast<std::size_t>(end - line)));
    }
    if (check(state, frontend, world.text_members() + 1, world.client_members())) {
        report(state, world, frontend, members);
    }
}

// (b) One tick of the auctioneer: a call (or patter) for the item, to the room.
void BM_CallTick(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    World world(members, state.range(1) != 0);
    if (!world.ready()) {
        state.SkipWithError("no item under the hammer");
        return;
    }
    CountingFrontend& frontend = world.frontend();
    for (auto _ : state) {
        // Calls one to seven over and over: the item is never sold or passed.
        if (auction_state.calls > LAST_CALL) auction_state.calls = 1;
        world.run_next_timer();
    }
    if (check(state, frontend, world.text_members(), world.client_members())) {
        report(state, world, frontend, members);
    }
}

// (c, d) The tick that closes an auction of a full catalogue, every item
// sold: the summary to the room (split into several client messages for
// client sessions), then the line end the closing tick sends on its own.
void BM_Summary(benchmark::State& state) {
    const int members = static_cast<int>(state.range(0));
    World world(members, state.range(1) != 0);
    if (!world.ready() || catalogue.item_count != MAX_ITEMS) {
        state.SkipWithError("no full catalogue under the hammer");
        return;
    }
    for (int16_t index = 0; index < catalogue.item_count; ++index) {
        AuctionItem& item = catalogue.item_array[index];
        char winner[HOST_USER_ID_SIZE];
        std::snprintf(winner, sizeof winner, "member%04d", 1 + index % (members - 1));
        copy_field(item.winner, winner);
        item.sold_price = static_cast<int16_t>(item.start_bid + 5 * (index % 40) + 5);
    }
    CountingFrontend& frontend = world.frontend();
    for (auto _ : state) {
        // The last item was just dealt with: the next tick finds none left.
        auction_state.state = NEXT_ITEM;
        auction_state.item_index = static_cast<int16_t>(catalogue.item_count - 1);
        world.run_next_timer();
    }
    if (auction_state.state != CLOSED) {
        state.SkipWithError("the auction did not close");
        return;
    }
    // Each closing tick: the summary and the lone line end, one text each; a
    // client session gets the summary in parts, then the line end.
    if (check(state, frontend, 2 * world.text_members(), 3 * world.client_members())) {
        report(state, world, frontend, members);
        if (world.client_members() != 0) {
            state.counters["parts/client"] =
                static_cast<double>(frontend.client_messages) /
                    (static_cast<double>(state.iterations()) * static_cast<double>(world.client_members())) -
                1.0;
        }
    }
}

void member_counts(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"members", "mixed"});
    for (const int mixed : {0, 1}) {
        for (const int members : {10, 100, 1000}) bench->Args({members, mixed});
    }
    bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_BidBroadcast)->Apply(member_counts);
BENCHMARK(BM_CallTick)->Apply(member_counts);
BENCHMARK(BM_Summary)->Apply(member_counts);

// The project's configuration with a full catalogue of 179 items.
void write_data_dir(const fs::path& directory) {
    const fs::path source = fs::path(GAVELRY_SOURCE_DIR) / "data";
    for (const char* name : {"gavryMSG.MCV", "gavry.MDF", "GALTELE.MDF"}) {
        fs::copy_file(source / name, directory / name);
    }
    static constexpr const char* DESCRIPTIONS[] = {
        "Oak writing desk, two drawers, brass pulls",
        "Hand-knit wool afghan, blue and cream, about 5 by 6 feet",
        "Brass ship's lantern, working, wick included",
        "Box of 50 paperback westerns",
        "Vintage 14.4k modem, boxed, with manual and cables",
        "Cast-iron skillet, 12 inch, seasoned",
        "Framed print of a lighthouse at dusk",
        "Set of six crystal wine glasses",
    };
    static constexpr const char* CONTACTS[] = {"Sysop", "MaryK", "old_tom", "Jenny_B"};
    std::ofstream items(directory / "gavryITEMS.txt");
    for (int i = 0; i < MAX_ITEMS; ++i) {
        items << 101 + i << ',' << 5 + 5 * (i % 20) << ',' << CONTACTS[i % 4] << ',' << DESCRIPTIONS[i % 8] << ", lot "
              << i + 1 << '\n';
    }
}

// The module opens its files by name: the whole run works in a temporary
// directory, made before the benchmarks run and removed at exit.
class WorkingDirectory {
public:
    WorkingDirectory() {
        char directory[] = "/tmp/gavry-broadcast-bench-XXXXXX";
        if (mkdtemp(directory) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        directory_ = directory;
        previous_ = fs::current_path();
        write_data_dir(directory_);
        fs::current_path(directory_);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(directory_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path directory_;
    fs::path previous_;
};

const WorkingDirectory working_directory;

}  // namespace

BENCHMARK_MAIN();
