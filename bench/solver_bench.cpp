// Time per call of each solver and of a whole datagram-to-positions step, and
// heap allocations per call, which must stay at zero: the message path runs
// tens of thousands of times a second on the thread that also sends frames.
//
//   solver_bench [--check] [Google Benchmark flags]
//
// Budgets, in CPU time per call: 200 ns for whatever runs the six-leg solve
// (the solve itself, through the controller, and the 36-byte pose datagram),
// 100 ns for the rest. --check exits non-zero when a call is over its budget
// or allocates.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "bench/budget_bench.h"
#include "core/controller.h"
#include "kinematics/direct_inputs.h"
#include "kinematics/six_actuator.h"
#include "kinematics/three_actuator.h"
#include "support/null_port.h"

namespace {

using namespace kestrel;

// ---- Inputs ----------------------------------------------------------------
// A table the size of a power of two, walked in order: the compiler cannot
// fold a constant input, and branch predictors see realistic variety.
constexpr std::size_t TableSize = 64;
constexpr std::size_t TableMask = TableSize - 1;

std::uint32_t NextRandom(std::uint32_t& s) {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// Mostly in range, with a few outside so the clamps take both branches.
std::int32_t RandomIn(std::uint32_t& s, std::int32_t lo, std::int32_t hi) {
    return lo + static_cast<std::int32_t>(NextRandom(s) % static_cast<std::uint32_t>(hi - lo + 1));
}

const std::array<MotionInputs, TableSize>& InputTable() {
    static const auto table = [] {
        std::array<MotionInputs, TableSize> t{};
        std::uint32_t s = 12345;
        for (auto& in : t) {
            in.HandleFront = RandomIn(s, -50, 1100);
            in.HandleBack = RandomIn(s, -50, 1100);
            in.HandleRight = RandomIn(s, -50, 1100);
            in.HandleLeft = RandomIn(s, -50, 1100);
            for (auto& v : in.ThreeAxis)
                v = RandomIn(s, -50, 1100);
            for (auto& v : in.SixAxis)
                v = RandomIn(s, -50, 1100);
            for (auto* v : {&in.PoseX, &in.PoseY, &in.PoseZ, &in.PoseU, &in.PoseV, &in.PoseW})
                *v = RandomIn(s, -1100, 1100);
        }
        return t;
    }();
    return table;
}

using Datagram = std::vector<std::uint8_t>;

// Six-axis pose: x y z u v w, each tag + sign + four digits = 36 bytes.
const std::array<Datagram, TableSize>& PoseDatagrams() {
    static const auto table = [] {
        std::array<Datagram, TableSize> t;
        std::uint32_t s = 777;
        for (auto& d : t) {
            char text[128]; // room for any int, though the values are bounded
            int v[6];
            for (int& x : v)
                x = RandomIn(s, -1024, 1024);
            std::snprintf(text, sizeof text, "x%c%04dy%c%04dz%c%04du%c%04dv%c%04dw%c%04d",
                          v[0] < 0 ? '-' : '+', std::abs(v[0]), v[1] < 0 ? '-' : '+',
                          std::abs(v[1]), v[2] < 0 ? '-' : '+', std::abs(v[2]),
                          v[3] < 0 ? '-' : '+', std::abs(v[3]), v[4] < 0 ? '-' : '+',
                          std::abs(v[4]), v[5] < 0 ? '-' : '+', std::abs(v[5]));
            d.assign(text, text + std::strlen(text));
        }
        return t;
    }();
    return table;
}

// Raw six-axis: a b c d e f, each tag + four digits (0..1999) = 30 bytes.
const std::array<Datagram, TableSize>& RawDatagrams() {
    static const auto table = [] {
        std::array<Datagram, TableSize> t;
        std::uint32_t s = 999;
        for (auto& d : t) {
            char text[128]; // room for any int, though the values are bounded
            int v[6];
            for (int& x : v)
                x = RandomIn(s, 0, 1999);
            std::snprintf(text, sizeof text, "a%04db%04dc%04dd%04de%04df%04d", v[0], v[1], v[2],
                          v[3], v[4], v[5]);
            d.assign(text, text + std::strlen(text));
        }
        return t;
    }();
    return table;
}

// A prepared controller with the default stroke, as after the operator's
// prepare ramp: every message reaches its solver.
struct PreparedController {
    test::NullPort Port;
    Controller Ctl{Port};
    PreparedController() {
        Ctl.OperatorPrepare();
        Ctl.OnTimer(kestrel::RampTimer); // lands: the gate is open, no ramp runs
    }
};

const Stroke DefaultStroke{0, 20000};

void SetAllocationCounter(benchmark::State& state, std::uint64_t before) {
    const std::uint64_t n = kestrel::bench::Allocations() - before;
    state.counters["allocs/iter"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
}

// ---- Solvers ---------------------------------------------------------------
// Each solver clamps its inputs in place, so every call starts from a copy of
// a table entry; the copy (76 bytes) is part of the measured time.

// One solver over the input table; the allocation counter brackets the loop.
template <typename Solve> void RunSolver(benchmark::State& state, Solve solve) {
    const auto& table = InputTable();
    ActuatorPulses out{};
    std::size_t i = 0;
    const std::uint64_t before = kestrel::bench::Allocations();
    for (auto _ : state) {
        MotionInputs in = table[i++ & TableMask];
        solve(in, out);
        benchmark::DoNotOptimize(out);
    }
    SetAllocationCounter(state, before);
}

void BM_ApplySixAxis(benchmark::State& state) {
    RunSolver(state,
              [](MotionInputs& in, ActuatorPulses& out) { ApplySixAxis(in, DefaultStroke, out); });
}
BENCHMARK(BM_ApplySixAxis);

void BM_ApplyThreeAxis(benchmark::State& state) {
    RunSolver(state, [](MotionInputs& in, ActuatorPulses& out) {
        ApplyThreeAxis(in, DefaultStroke, out);
    });
}
BENCHMARK(BM_ApplyThreeAxis);

void BM_SolveAttitude(benchmark::State& state) {
    RunSolver(state,
              [](MotionInputs& in, ActuatorPulses& out) { SolveAttitude(in, DefaultStroke, out); });
}
BENCHMARK(BM_SolveAttitude);

void BM_SolveHandle(benchmark::State& state) {
    RunSolver(state,
              [](MotionInputs& in, ActuatorPulses& out) { SolveHandle(in, DefaultStroke, out); });
}
BENCHMARK(BM_SolveHandle);

// Scaling and the six-leg solve together, as the controller does them: what
// one pose costs.
void BM_SolveSixActuatorPose(benchmark::State& state) {
    RunSolver(state, [](MotionInputs& in, ActuatorPulses& out) {
        benchmark::DoNotOptimize(ScalePoseInputs(in));
        SolveSixActuatorLegs(in, DefaultStroke, out);
    });
}
BENCHMARK(BM_SolveSixActuatorPose);

// The same through the controller: gate, stored pose and the shared positions.
void BM_ControllerSolveSixActuatorPose(benchmark::State& state) {
    const auto& table = InputTable();
    PreparedController pc;
    std::size_t i = 0;
    const std::uint64_t before = kestrel::bench::Allocations();
    for (auto _ : state) {
        pc.Ctl.SetInputs(table[i++ & TableMask]);
        pc.Ctl.SixAxisTest();
        benchmark::DoNotOptimize(pc.Ctl.CommandedPulses());
    }
    SetAllocationCounter(state, before);
}
BENCHMARK(BM_ControllerSolveSixActuatorPose);

// ---- Whole datagram to positions ---------------------------------------------

void RunParse(benchmark::State& state, const std::array<Datagram, TableSize>& table) {
    PreparedController pc;
    std::array<std::span<const std::uint8_t>, TableSize> spans;
    for (std::size_t k = 0; k < TableSize; ++k)
        spans[k] = table[k];
    std::size_t i = 0;
    const std::uint64_t before = kestrel::bench::Allocations();
    for (auto _ : state) {
        pc.Ctl.HandleMotionMessage(spans[i++ & TableMask]);
        benchmark::DoNotOptimize(pc.Ctl.CommandedPulses());
    }
    SetAllocationCounter(state, before);
    // A message the parser dropped would time nothing useful: make it loud.
    if (pc.Ctl.Effects().Effect1Counter == 0) state.SkipWithError("messages were dropped");
}

void BM_ParseMotionMessage_Pose36(benchmark::State& state) {
    RunParse(state, PoseDatagrams());
}
BENCHMARK(BM_ParseMotionMessage_Pose36);

void BM_ParseMotionMessage_Raw30(benchmark::State& state) {
    RunParse(state, RawDatagrams());
}
BENCHMARK(BM_ParseMotionMessage_Raw30);

// ---- Budgets -----------------------------------------------------------------

double BudgetNs(const std::string& name) {
    // Anything that runs the six-leg solve gets the solve's budget.
    if (name.find("SixActuatorPose") != std::string::npos ||
        name.find("Pose36") != std::string::npos)
        return 200.0;
    return 100.0;
}

// The console's table, plus a verdict per benchmark against its budget and
// the zero-allocation rule. With repetitions only the median is judged.
class BudgetReporter : public benchmark::ConsoleReporter {
  public:
    explicit BudgetReporter(OutputOptions o) : ConsoleReporter(o) {}
    int Failures = 0;
    int Judged = 0;
    std::vector<std::string> Verdicts;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            if (r.run_type == Run::RT_Iteration && r.repetitions > 1) continue;
            const std::string name = r.run_name.function_name;
            char line[256];
            if (r.error_occurred) {
                std::snprintf(line, sizeof line, "FAIL %-36s error: %s", name.c_str(),
                              r.error_message.c_str());
                ++Failures;
            } else {
                // CPU time: on a shared machine, real time also counts the
                // moments another program had the core.
                const double ns = r.GetAdjustedCPUTime() * kestrel::bench::NsPerUnit(r.time_unit);
                const double realNs =
                    r.GetAdjustedRealTime() * kestrel::bench::NsPerUnit(r.time_unit);
                const auto it = r.counters.find("allocs/iter");
                const double allocs = it == r.counters.end() ? -1 : it->second.value;
                const double budget = BudgetNs(name);
                const bool ok = ns < budget && allocs == 0;
                if (!ok) ++Failures;
                std::snprintf(line, sizeof line,
                              "%s %-36s cpu %6.1f ns (budget < %.0f; real %.1f)  %g allocs/call",
                              ok ? "ok  " : "FAIL", name.c_str(), ns, budget, realNs, allocs);
            }
            ++Judged;
            Verdicts.emplace_back(line);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    const bool check = kestrel::bench::TakeCheckFlag(argc, argv, args);
    int n = static_cast<int>(args.size());

    if (!kestrel::bench::AllocationsCounted("solver_bench")) return 2;

    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
    BudgetReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const auto& v : reporter.Verdicts)
        std::printf("%s\n", v.c_str());
    std::printf("%d of %d within budget with no allocation\n", reporter.Judged - reporter.Failures,
                reporter.Judged);
    return check && reporter.Failures > 0 ? 1 : 0;
}
