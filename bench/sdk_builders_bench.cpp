// Messages a second from each builder of the game-side C kit
// (sdk/c/kestrel_motion.h), on one core, beside two references measured in
// the same run: snprintf writing the same six-axis pose, as games wrote
// messages by hand before the kit, and a plain 36-byte copy, the floor.
//
//   sdk_builders_bench [--check] [Google Benchmark flags]
//
// Target: at least 10 million messages a second (100 ns CPU time a message)
// from every builder, and no heap allocation. --check exits non-zero when a
// builder misses it. Before timing, every message of the input table is
// handed to the console's own parser: a builder that wrote something the
// console drops would be timed for nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench/budget_bench.h"
#include "kestrel_motion.h"
#include "net/motion_message.h"

namespace {

// ---- Inputs ----------------------------------------------------------------
// 64 sets of six values walked in order, so that no input is a constant the
// compiler could fold; a quarter lie outside every range, INT_MIN and
// INT_MAX among them, so the clamps take both branches.
constexpr std::size_t TableSize = 64;
constexpr std::size_t TableMask = TableSize - 1;
using Inputs = std::array<int, 6>;

const std::array<Inputs, TableSize>& InputTable() {
    static const auto table = [] {
        std::array<Inputs, TableSize> t{};
        std::uint32_t s = 4242;
        auto next = [&s] {
            s = s * 1664525u + 1013904223u;
            return s >> 8;
        };
        for (auto& in : t) {
            for (int& v : in) {
                const std::uint32_t r = next();
                if (r % 4 != 0)
                    v = static_cast<int>(next() % 2048) - 1024;
                else if (r % 8 == 0)
                    v = r % 16 == 0 ? INT_MIN : INT_MAX;
                else
                    v = static_cast<int>(next() % 40000) - 20000;
            }
        }
        return t;
    }();
    return table;
}

void SetAllocationCounter(benchmark::State& state, std::uint64_t before) {
    const std::uint64_t n = kestrel::bench::Allocations() - before;
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
}

// One builder over the table; the buffer is handed to the optimiser as
// read after every call, so every byte is really written.
template <typename Build> void RunBuilder(benchmark::State& state, Build build) {
    const auto& table = InputTable();
    char out[KESTREL_MESSAGE_MAX];
    std::size_t i = 0;
    const std::uint64_t before = kestrel::bench::Allocations();
    for (auto _ : state) {
        const int n = build(out, table[i++ & TableMask]);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    // Before the items counter: adding it to the state's counters allocates.
    SetAllocationCounter(state, before);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

int SixPose(char* o, const Inputs& v) {
    return kestrel_six_pose(o, v[0], v[1], v[2], v[3], v[4], v[5]);
}
int ThreePose(char* o, const Inputs& v) {
    return kestrel_three_pose(o, v[0], v[1], v[2]);
}
int SixAxis(char* o, const Inputs& v) {
    return kestrel_six_axis(o, v[0], v[1], v[2], v[3], v[4], v[5]);
}
int ThreeAxis(char* o, const Inputs& v) {
    return kestrel_three_axis(o, v[0], v[1], v[2]);
}
int Handle(char* o, const Inputs& v) {
    return kestrel_handle(o, v[0], v[1], v[2], v[3]);
}
int Run(char* o, const Inputs&) {
    return kestrel_run(o);
}
int Stop(char* o, const Inputs&) {
    return kestrel_stop(o);
}

// The hand-written way: clamp, then snprintf with a sign and %04d a field.
int SnprintfSixPose(char* o, const Inputs& in) {
    int v[6];
    for (std::size_t k = 0; k < 6; ++k)
        v[k] = std::clamp(in[k], -9999, 9999);
    auto sign = [](int x) { return x < 0 ? '-' : '+'; };
    return std::snprintf(o, KESTREL_MESSAGE_MAX, "x%c%04dy%c%04dz%c%04du%c%04dv%c%04dw%c%04d",
                         sign(v[0]), std::abs(v[0]), sign(v[1]), std::abs(v[1]), sign(v[2]),
                         std::abs(v[2]), sign(v[3]), std::abs(v[3]), sign(v[4]), std::abs(v[4]),
                         sign(v[5]), std::abs(v[5]));
}

int CopySixPose(char* o, const Inputs&) {
    static constexpr char text[] = "x+0010y-0020z+0500u-0200v+0100w-0030";
    std::memcpy(o, text, sizeof text);
    return 36;
}

using BuildFunction = int (*)(char*, const Inputs&);

// The builder as a template argument: a direct call the compiler may
// inline, as in a game, not a call through a pointer.
template <BuildFunction Build> void Bench(benchmark::State& state) {
    RunBuilder(state, Build);
}

struct Builder {
    const char* Name;
    BuildFunction Build;
    void (*Bench)(benchmark::State&);
    kestrel::MessageKind Kind;
};

constexpr std::array<Builder, 9> Builders{{
    {"BM_SixPose", SixPose, Bench<SixPose>, kestrel::MessageKind::SixAxisPose},
    {"BM_ThreePose", ThreePose, Bench<ThreePose>, kestrel::MessageKind::ThreeAxisPose},
    {"BM_SixAxis", SixAxis, Bench<SixAxis>, kestrel::MessageKind::SixAxis},
    {"BM_ThreeAxis", ThreeAxis, Bench<ThreeAxis>, kestrel::MessageKind::ThreeAxis},
    {"BM_Handle", Handle, Bench<Handle>, kestrel::MessageKind::Handle},
    {"BM_Run", Run, Bench<Run>, kestrel::MessageKind::Run},
    {"BM_Stop", Stop, Bench<Stop>, kestrel::MessageKind::Stop},
    {"BM_Reference_SnprintfSixPose", SnprintfSixPose, Bench<SnprintfSixPose>,
     kestrel::MessageKind::SixAxisPose},
    {"BM_Reference_Copy36", CopySixPose, Bench<CopySixPose>, kestrel::MessageKind::SixAxisPose},
}};

// Every table entry through every builder, into the console's parser.
bool BuildersWriteMessages() {
    for (const Builder& b : Builders) {
        for (const Inputs& in : InputTable()) {
            char out[KESTREL_MESSAGE_MAX];
            const int n = b.Build(out, in);
            const auto bytes =
                std::span(reinterpret_cast<const std::uint8_t*>(out), static_cast<std::size_t>(n));
            if (kestrel::ParseMotionMessage(bytes).Kind != b.Kind) {
                std::fprintf(stderr,
                             "sdk_builders_bench: %s wrote \"%.*s\", which the console drops\n",
                             b.Name, n, out);
                return false;
            }
        }
    }
    return true;
}

constexpr double TargetPerSecond = 10e6;

// The console's table, then one verdict a builder: messages a second from
// the CPU time, against the target. With repetitions only the median is
// judged. The references are shown, not judged.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    explicit RateReporter(OutputOptions o) : ConsoleReporter(o) {}
    int Failures = 0;
    int Judged = 0;
    std::vector<std::string> Verdicts;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            if (r.run_type == Run::RT_Iteration && r.repetitions > 1) continue;
            const std::string name = r.run_name.function_name;
            const bool reference = name.find("Reference") != std::string::npos;
            const double ns = r.GetAdjustedCPUTime() * kestrel::bench::NsPerUnit(r.time_unit);
            const double perSecond = ns > 0 ? 1e9 / ns : 0;
            const auto it = r.counters.find("allocs/iter");
            const double allocs = it == r.counters.end() ? -1 : it->second.value;
            const bool ok =
                !r.error_occurred && allocs == 0 && (reference || perSecond >= TargetPerSecond);
            char line[256];
            std::snprintf(
                line, sizeof line, "%s %-30s %7.1f million messages/s (%5.1f ns)%s  %g allocs",
                reference ? "ref "
                : ok      ? "ok  "
                          : "FAIL",
                name.c_str(), perSecond / 1e6, ns, reference ? "" : "  target >= 10", allocs);
            Verdicts.emplace_back(line);
            if (reference) continue;
            ++Judged;
            if (!ok) ++Failures;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    const bool check = kestrel::bench::TakeCheckFlag(argc, argv, args);
    int n = static_cast<int>(args.size());

    if (!kestrel::bench::AllocationsCounted("sdk_builders_bench")) return 2;
    if (!BuildersWriteMessages()) return 2;

    for (const Builder& b : Builders)
        benchmark::RegisterBenchmark(b.Name, b.Bench);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    RateReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const auto& v : reporter.Verdicts)
        std::printf("%s\n", v.c_str());
    std::printf("%d of %d builders at 10 million messages a second or more, with no allocation\n",
                reporter.Judged - reporter.Failures, reporter.Judged);
    return check && reporter.Failures > 0 ? 1 : 0;
}
