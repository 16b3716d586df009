// What taking an interlock reading costs the session's thread: one load of
// the mailbox's word and, when it is new, its five bits unpacked. Measured
// with nothing new (most output ticks), with a new reading each time, and
// with the reader's thread posting as fast as it can meanwhile (the module
// posts every 20 ms), so that the cost of sharing the cache line shows; the
// reader's own post beside them. Beside it, in the same run, the reference:
// one six-axis pose message handled by the controller (parse and six-leg
// solve), which the same thread does thousands of times a second. And the
// session's whole share of the common case, ConsoleSession taking a reading
// equal to the one it has (the module reads the same inputs every 20 ms),
// on a session off the network on virtual timers.
// allocs/iter counts heap allocations: there must be none. That there is no
// lock and no system call is in the code: one std::atomic<std::uint32_t>,
// always lock-free (a static_assert says so).
#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>

#include "bench/alloc_counter.h"
#include "core/controller.h"
#include "service/interlock_mailbox.h"
#include "session/console_session.h"
#include "support/null_port_controller.h"
#include "support/virtual_session_timers.h"

namespace {

using namespace kestrel;

constexpr std::string_view Pose = "x+0010y-0020z+0500u-0200v+0100w-0030";

void CountAllocations(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(bench::Allocations() - before), benchmark::Counter::kAvgIterations);
}

void BM_TakeNothingNew(benchmark::State& state) {
    InterlockMailbox box;
    box.Post({true, AllInterlocksClosed});
    InterlockMailbox::Sequence taken = InterlockMailbox::NothingTaken;
    benchmark::DoNotOptimize(box.Take(taken));
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(box.Take(taken));
    CountAllocations(state, before);
}
BENCHMARK(BM_TakeNothingNew);

// A post and a take in turn on one thread: the take always finds news.
void BM_PostAndTake(benchmark::State& state) {
    InterlockMailbox box;
    InterlockMailbox::Sequence taken = InterlockMailbox::NothingTaken;
    std::uint8_t bits = 0;
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state) {
        box.Post({true, static_cast<std::uint8_t>(++bits & AllInterlocksClosed)});
        benchmark::DoNotOptimize(box.Take(taken));
    }
    CountAllocations(state, before);
}
BENCHMARK(BM_PostAndTake);

void BM_TakeWhilePosted(benchmark::State& state) {
    InterlockMailbox box;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> posts{0};
    std::thread poster([&] {
        std::uint8_t bits = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            box.Post({true, static_cast<std::uint8_t>(++bits & AllInterlocksClosed)});
            posts.fetch_add(1, std::memory_order_relaxed);
        }
    });
    InterlockMailbox::Sequence taken = InterlockMailbox::NothingTaken;
    std::uint64_t news = 0;
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state)
        news += box.Take(taken) ? 1 : 0;
    CountAllocations(state, before);
    stop = true;
    poster.join();
    state.counters["new/iter"] =
        benchmark::Counter(static_cast<double>(news), benchmark::Counter::kAvgIterations);
    state.counters["posts"] = static_cast<double>(posts.load());
}
BENCHMARK(BM_TakeWhilePosted);

// The session's own turn on its wake or tick: take, compare with the
// reading the controller has, nothing to give it.
void BM_SessionTakesAnUnchangedReading(benchmark::State& state) {
    MotionSettings settings;
    settings.Interlocks.Enabled = true;
    settings.Interlocks.ModbusHost = "192.168.15.20";
    settings.Interlocks.Address = {0, 1, 2, 3};
    ConsoleSession::Options options;
    options.OpenEndpoints = false;
    options.Settings = settings;
    options.SendOverride = [](std::span<const std::uint8_t>) { return 0; };
    auto timers = std::make_unique<test::VirtualSessionTimers>();
    ConsoleSession session(std::move(options), std::move(timers));
    session.Start();
    InterlockMailbox& box = session.InterlockReadings();
    box.Post({true, AllInterlocksClosed});
    session.TakeInterlockReading(); // the controller has it from now on
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state) {
        box.Post({true, AllInterlocksClosed});
        session.TakeInterlockReading();
    }
    CountAllocations(state, before);
    session.Shutdown();
}
BENCHMARK(BM_SessionTakesAnUnchangedReading);

// The reference: one pose message through the prepared controller.
void BM_HandleOnePoseMessage(benchmark::State& state) {
    test::NullPortController c;
    c.Ctl.OperatorPrepare();
    const std::uint64_t before = bench::Allocations();
    for (auto _ : state)
        benchmark::DoNotOptimize(c.Ctl.HandleMotionMessage(test::Bytes(Pose)));
    CountAllocations(state, before);
}
BENCHMARK(BM_HandleOnePoseMessage);

} // namespace

int main(int argc, char** argv) {
    // The session's wake is watched by its event loop's notifier.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
