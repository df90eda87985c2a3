// What fanning one broadcast out to 1000 connections' output queues costs:
// the text is made once and each queue takes a reference, so the cost per
// member should not grow with the text's size. The same queues holding a copy
// per member are measured beside it for comparison.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "wgserver/net/output_queue.h"

namespace {

constexpr std::size_t MEMBERS = 1000;
constexpr std::size_t QUEUE_LIMIT = 262144;  // the live server's default --max-queue

std::string broadcast_text(std::size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() < size) text += "*** New bid! member0042 bids 150. ***\r\n";
    text.resize(size);
    return text;
}

// One broadcast (or `batch` of them) queued to every member, then every
// queue drained as the live server does: one send of everything that waits.
void BM_SharedFanOut(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto batch = static_cast<std::size_t>(state.range(1));
    const std::string text = broadcast_text(size);
    std::vector<wg::live::OutputQueue> queues(MEMBERS, wg::live::OutputQueue(QUEUE_LIMIT));
    std::size_t buffers_written = 0;
    for (auto _ : state) {
        for (std::size_t b = 0; b < batch; ++b) {
            const auto shared = std::make_shared<const std::string>(text);  // once per broadcast
            for (auto& queue : queues) {
                if (!queue.push(shared)) state.SkipWithError("a queue passed its limit");
            }
        }
        for (auto& queue : queues) {
            const std::string_view bytes = queue.start_write();
            buffers_written += batch;
            benchmark::DoNotOptimize(bytes.data());
            queue.finish_write(bytes.size());
        }
    }
    if (buffers_written != static_cast<std::size_t>(state.iterations()) * MEMBERS * batch) {
        state.SkipWithError("a queued text was not written");
    }
    const auto deliveries = static_cast<double>(state.iterations()) * MEMBERS * static_cast<double>(batch);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch));  // broadcasts
    state.SetBytesProcessed(static_cast<int64_t>(deliveries) * static_cast<int64_t>(size));
    state.counters["s/member"] =
        benchmark::Counter(deliveries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// For comparison: the same queues, each member given its own copy of the text.
void BM_CopyPerMember(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto batch = static_cast<std::size_t>(state.range(1));
    const std::string text = broadcast_text(size);
    std::vector<wg::live::OutputQueue> queues(MEMBERS, wg::live::OutputQueue(QUEUE_LIMIT));
    std::size_t buffers_written = 0;
    for (auto _ : state) {
        for (std::size_t b = 0; b < batch; ++b) {
            for (auto& queue : queues) {
                if (!queue.push(std::make_shared<const std::string>(text))) {
                    state.SkipWithError("a queue passed its limit");
                }
            }
        }
        for (auto& queue : queues) {
            const std::string_view bytes = queue.start_write();
            buffers_written += batch;
            benchmark::DoNotOptimize(bytes.data());
            queue.finish_write(bytes.size());
        }
    }
    if (buffers_written != static_cast<std::size_t>(state.iterations()) * MEMBERS * batch) {
        state.SkipWithError("a queued text was not written");
    }
    const auto deliveries = static_cast<double>(state.iterations()) * MEMBERS * static_cast<double>(batch);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(batch));
    state.SetBytesProcessed(static_cast<int64_t>(deliveries) * static_cast<int64_t>(size));
    state.counters["s/member"] =
        benchmark::Counter(deliveries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"bytes", "batch"});
    for (const int batch : {1, 8}) {
        for (const int bytes : {64, 1024, 16384}) bench->Args({bytes, batch});
    }
    bench->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_SharedFanOut)->Apply(sizes);
BENCHMARK(BM_CopyPerMember)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
