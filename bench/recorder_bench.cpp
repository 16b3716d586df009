// What the black box costs the session's thread per record: encoding the
// record into a buffer on the stack and copying it into the ring, with a
// reader draining the ring in another thread as the recorder's writer does.
// Beside it, the work the same datagram costs without any recording (parse,
// solve), as the reference of the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string_view>
#include <thread>

#include "core/controller.h"
#include "recording/recording.h"
#include "session/recorder.h"
#include "support/null_port_controller.h"

namespace {

using namespace kestrel;

constexpr std::string_view Pose = "x+0010y-0020z+0500u-0200v+0100w-0030";

using test::Bytes;
using test::NullPortController;

// A ring drained as fast as it fills, the records thrown away.
struct DrainedRing {
    RecordRing Ring{8u << 20};
    std::atomic<bool> Stop{false};
    std::thread Reader{[this] {
        std::vector<std::uint8_t> sink;
        sink.reserve(16u << 20);
        while (!Stop.load(std::memory_order_relaxed)) {
            sink.clear();
            Ring.PopAll(sink);
        }
    }};
    ~DrainedRing() {
        Stop = true;
        Reader.join();
    }
};

void BM_RecordDatagram(benchmark::State& state) {
    DrainedRing d;
    std::uint64_t refused = 0;
    std::int64_t t = 0;
    for (auto _ : state) {
        std::array<std::uint8_t, 512> buf;
        const std::size_t n =
            rec::PutDatagram(buf, ++t, 0x7F000001, 40000, rec::DatagramFate::Handled,
                             MessageKind::SixAxisPose, 0, Bytes(Pose));
        refused += !d.Ring.TryPush(std::span(buf).first(n), 1u << 20);
    }
    state.counters["not_kept"] = static_cast<double>(refused);
}
BENCHMARK(BM_RecordDatagram);

void BM_RecordFrame(benchmark::State& state) {
    DrainedRing d;
    NullPortController c;
    const PositionFrame frame = BuildPositionFrame({1, 2, 3, 4, 5, 6}, 50, {});
    std::int64_t t = 0;
    for (auto _ : state) {
        std::array<std::uint8_t, 160> buf;
        const std::size_t n =
            rec::PutFrame(buf, ++t, rec::FrameType::Position, frame, rec::FactsOf(c.Ctl, 0));
        benchmark::DoNotOptimize(d.Ring.TryPush(std::span(buf).first(n), 0));
    }
}
BENCHMARK(BM_RecordFrame);

// The reference: what the same datagram costs the session with no recorder.
void BM_HandleDatagramWithoutRecording(benchmark::State& state) {
    NullPortController c;
    c.Ctl.OperatorPrepare();
    for (auto _ : state)
        benchmark::DoNotOptimize(c.Ctl.HandleMotionMessage(Bytes(Pose)));
}
BENCHMARK(BM_HandleDatagramWithoutRecording);

} // namespace

BENCHMARK_MAIN();
