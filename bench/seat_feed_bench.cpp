// What handing the seat's figures over costs the session's thread, once a
// frame: SeatFigures::OnPositionFrame counts the frame, puts its gap into
// the ring and copies every counter into the sequence lock. Measured alone
// and with a reader on another thread taking snapshots as fast as it can
// (the metrics writer takes one every 10 s, the notifier ten a second), so
// that the cost of sharing the cache lines shows. Beside it, in the same
// run, the reference: one six-axis pose message handled by the controller
// (parse and six-leg solve), which the same thread does thousands of times
// a second. allocs/iter counts heap allocations: there must be none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "bench/alloc_counter.h"
#include "core/controller.h"
#include "session/seat_figures.h"
#include "support/null_port_controller.h"

namespace {

using namespace kestrel;

constexpr std::string_view Pose = "x+0010y-0020z+0500u-0200v+0100w-0030";

using test::Bytes;
using test::NullPortController;

void CountAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}

void FramesHandedOver(benchmark::State& state, bool withReader) {
    NullPortController c;
    c.Ctl.OperatorPrepare();
    SeatFigures figures;
    const SessionStatistics statistics;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> reads{0};
    std::thread reader;
    if (withReader)
        reader = std::thread([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                benchmark::DoNotOptimize(figures.Feed().Read());
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    std::int64_t nowUs = 1'000'000;
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state) {
        nowUs += 50'000;
        figures.OnPositionFrame(nowUs, 0,
                                {.Control = c.Ctl, .Statistics = statistics, .LinkUp = true});
    }
    CountAllocations(state, before);
    stop = true;
    if (reader.joinable()) reader.join();
    if (withReader) state.counters["reads"] = static_cast<double>(reads.load());
}

void BM_FrameHandedOver(benchmark::State& state) {
    FramesHandedOver(state, false);
}
BENCHMARK(BM_FrameHandedOver);

void BM_FrameHandedOverWhileRead(benchmark::State& state) {
    FramesHandedOver(state, true);
}
BENCHMARK(BM_FrameHandedOverWhileRead);

// A message's own share: one count and a time, which the diagnostics and
// the metrics both read.
void BM_MessageCounted(benchmark::State& state) {
    SessionStatistics statistics;
    std::int64_t nowUs = 0;
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state)
        statistics.NoteMessage(MessageKind::SixAxisPose, {}, ++nowUs);
    CountAllocations(state, before);
}
BENCHMARK(BM_MessageCounted);

// The reference: one pose message through the prepared controller.
void BM_HandleOnePoseMessage(benchmark::State& state) {
    NullPortController c;
    c.Ctl.OperatorPrepare();
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(c.Ctl.HandleMotionMessage(Bytes(Pose)));
    CountAllocations(state, before);
}
BENCHMARK(BM_HandleOnePoseMessage);

} // namespace

BENCHMARK_MAIN();
