// The output cycle of the real console (kestrel-headless, a child process)
// as a frame receiver sees it, idle, under a flood of motion messages and on
// a PC whose every core is taken by busy processes (as when the game that the
// console launched runs beside it), next to a plain clock_nanosleep loop at
// normal priority that shows what an ordinary process gets.
//
//   run_in_netns.sh output_cycle_bench [--duration S] [--flood-rate N] [--busy-per-core N]
//       [--window PATH [--busy-gui-ms N]] [--phases LIST] [--warmup S] [--headless PATH]
//       [--json] [--json-file PATH] [--dump PATH] [--check] [--record] [--metrics]
//
// Each phase starts a fresh console (prepared, so every message reaches the
// six-leg solver), waits out the start and the prepare ramp, then measures
// `duration` seconds of frames on 0.0.0.0:7408. The reference sends to 7409
// for the whole run; each phase is compared with the reference frames of the
// same span. The busy phase's processes spin at normal priority from before
// the console starts to the end of the window; --busy-per-core 0 leaves the
// phase out, as --flood-rate 0 leaves out the flood. --window adds a phase
// with the real window (kestrel at PATH, on the display in DISPLAY) in place
// of kestrel-headless, its window's thread held busy --busy-gui-ms (default
// 500) once a second by its test hook. --phases picks among idle, flood,
// busy and window. --json prints JSON instead of text, --json-file writes it
// too, --dump writes every frame stamp and CPU freeze; --check makes a missed
// target a non-zero exit. --metrics runs each headless phase a second time
// right after it ("busy+metrics"), with the metrics file on, so that the two
// are measured in the same run and judged alike.
#include <QCoreApplication>
#include <QStringList>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_options.h"
#include "bench/frame_timing.h"

namespace {

using namespace kestrel::bench;

using Options = OutputCycleOptions;

std::string ExecutableDir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    return path.substr(0, path.rfind('/') + 1);
}

bool Wanted(const Options& o, const char* phase) {
    return ("," + o.Phases + ",").find("," + std::string(phase) + ",") != std::string::npos;
}

// A short prepare ramp (0.5 s) so the warm-up need not be long; everything
// else is the console's default.
constexpr char SettingsText[] =
    "[LocalNET]\nLocalPort=1030\n[PULSES]\nMaxSum=20000\nMinSum=0\n[RUNTIME]\nFULLTIME=1000\n";

// With --record: the black box on, its recordings in the state folder.
constexpr char RecorderText[] = "[RECORDER]\nKeepMegabytes=2000\n";

// metricsFolder not empty: kestrel.prom is written there every 10 s.
std::string WriteSettings(bool record, const std::string& metricsFolder = {}) {
    char path[] = "/tmp/kestrel-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {};
    std::string text = SettingsText;
    if (record) text += RecorderText;
    if (!metricsFolder.empty()) text += "[METRICS]\nTextfileDir=" + metricsFolder + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!ok) return {};
    return path;
}

// The windowed console reads its settings beside itself: a copy of it in a
// folder of its own, with the same settings as kestrel-headless.
std::string MakeWindowFolder(const std::string& window, bool record) {
    char path[] = "/tmp/kestrel-window-XXXXXX";
    if (::mkdtemp(path) == nullptr) return {};
    const std::filesystem::path dir = path;
    std::error_code error;
    std::filesystem::create_directory(dir / "Parameters", error);
    if (!error) std::filesystem::copy_file(window, dir / "kestrel", error);
    std::ofstream(dir / "Parameters" / "NetandMotorconfig.ini")
        << SettingsText << (record ? RecorderText : "");
    if (error || !std::filesystem::exists(dir / "Parameters" / "NetandMotorconfig.ini")) {
        std::filesystem::remove_all(dir, error);
        return {};
    }
    return dir;
}

pid_t StartConsole(const Options& o, const std::string& settings, double lifetimeS) {
    const std::string duration = std::to_string(lifetimeS);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    const char* args[] = {o.Headless.c_str(), "--prepare",      "--duration", duration.c_str(),
                          "--settings",       settings.c_str(), nullptr};
    ::execv(o.Headless.c_str(), const_cast<char* const*>(args));
    ::_exit(127);
}

// Processes that spin at normal priority until maxSeconds have passed or
// they are stopped: the game that takes every core. Returns their pids.
std::vector<pid_t> StartBusyProcesses(int count, double maxSeconds) {
    std::vector<pid_t> pids;
    const pid_t parent = ::getpid();
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) break;
        if (pid > 0) {
            pids.push_back(pid);
            continue;
        }
        // Child: system calls only from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        const std::int64_t end = MonotonicNs() + static_cast<std::int64_t>(maxSeconds * 1e9);
        volatile std::uint64_t spin = 0;
        while (MonotonicNs() < end)
            for (int k = 0; k < 100'000; ++k)
                spin = spin + 1;
        ::_exit(0);
    }
    return pids;
}

// Threads of a process that run with a real-time policy (SCHED_FIFO or
// SCHED_RR): 0 when the console was not permitted to ask for one.
int RealtimeThreads(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    int count = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // After the name: state is field 3, the scheduling policy field 41.
        for (int i = 3; i <= 41 && fields >> field; ++i)
            if (i == 41) count += field == "1" || field == "2";
    }
    ::closedir(d);
    return count;
}

// The windowed console from its folder, its window's thread held busy
// busyGuiMs once a second; it runs until it is stopped, or this process ends.
pid_t StartWindow(const Options& o, const std::string& folder) {
    const std::string busyMs = std::to_string(o.BusyGuiMs);
    const std::string program = folder + "/kestrel";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::setenv("KESTREL_TEST_BUSY_GUI_MS", busyMs.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const char* args[] = {program.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(args));
    ::_exit(127);
}

// CPU time of one thread of another process, in seconds.
double TaskCpuSeconds(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atoll(field.c_str());
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Time a thread of another process ran or waited for a CPU, in seconds
// (schedstat): what it asked for, however busy the machine was.
double TaskRunnableSeconds(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) +
                     "/schedstat");
    long long running = 0, waiting = 0;
    in >> running >> waiting;
    return static_cast<double>(running + waiting) / 1e9;
}

// VmRSS of a process, in kB; 0 when it cannot be read.
long ResidentKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

struct Phase {
    Phase(const char* n, bool f, int b = 0, bool w = false)
        : Name(n), Flood(f), BusyProcesses(b), Window(w) {}
    const char* Name;
    bool Metrics = false;            // the console writes kestrel.prom every 10 s
    std::uintmax_t MetricsBytes = 0; // its size at the end; 0: not written
    bool Flood;
    int BusyProcesses;             // spinning beside the console
    bool Window;                   // the windowed console, its window's thread kept busy
    double GuiCpuPercent = 0;      // of the main (window's) thread, over the window
    double GuiRunnablePercent = 0; // the same, running or waiting for a CPU
    CycleFigures Console;
    CycleFigures Reference;
    double ConsoleCpuPercent = 0;
    std::uint64_t Sent = 0;
    double SentPerSecond = 0;
    long long RcvbufErrors = 0;
    CpuTimes Machine; // over the window
    bool ConsoleAlive = true;
    int RealtimeThreads = 0; // of the console, at the window's start
    long RssAtWindowKb = 0;  // the console's resident memory when measuring starts
    long RssAtEndKb = 0;     // and when it ends: flat under a flood
    double WindowS = 0;      // span of `machine`
    // Busy and window phases: the CPU freezes seen, and what they explain
    // of the console's frames.
    bool FreezesWatched = false;
    std::string FreezeWatchError;
    FreezeAccount Freezes;
    std::vector<CpuFreeze> FreezeList; // for --dump
};

std::string FreezeJson(const FreezeAccount& z) {
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "{\"freezes\": %d, \"frozen_ms\": %.1f, \"longest_ms\": %.1f, "
                  "\"thaw_frames\": %d, \"lost_at_thaw\": %d, \"own_intervals\": %d, "
                  "\"own_dev_p99_ms\": %.4f, \"own_dev_max_ms\": %.4f}",
                  z.Freezes, z.FrozenMs, z.LongestMs, z.ThawFrames, z.LostAtThaw, z.OwnIntervals,
                  z.OwnP99DevMs, z.OwnMaxDevMs);
    return buf;
}

struct Target {
    std::string What;
    bool Met;
};

bool RunPhase(const Options& o, const std::string& settings, const std::string& windowFolder,
              const FrameLog& log, Phase& p) {
    const int frames = static_cast<int>(std::llround(o.DurationS * 1e9 / FramePeriodNs));
    const double lifetime = o.WarmupS + o.DurationS + 5; // the console quits by itself after this
    const auto snmpBefore = ReadUdpCounters();
    // The busy processes are there before the console, as a game that is
    // already running, and end with the window at the latest.
    const std::vector<pid_t> busy =
        StartBusyProcesses(p.BusyProcesses, o.WarmupS + o.DurationS + 1.0);
    // A fully busy virtual machine has its CPUs frozen by the hypervisor now
    // and then; the watch tells those frames apart from the console's own.
    std::optional<CpuFreezeWatch> watch;
    if (!busy.empty() || p.Window) {
        watch.emplace(o.WarmupS + o.DurationS + 2.0);
        p.FreezesWatched = watch->Start(p.FreezeWatchError);
        if (!p.FreezesWatched) watch.reset();
    }
    const std::int64_t spawnReal = RealtimeNs();
    const std::int64_t spawnMono = MonotonicNs();
    const pid_t console =
        p.Window ? StartWindow(o, windowFolder) : StartConsole(o, settings, lifetime);
    if (console < 0) {
        for (pid_t b : busy)
            StopChild(b);
        return false;
    }

    std::optional<MessageSender> flood;
    if (p.Flood && o.FloodRate > 0) {
        // From half a second before the window to half a second after it.
        SleepUntilMonotonic(spawnMono + static_cast<std::int64_t>((o.WarmupS - 0.5) * 1e9));
        flood.emplace(
            MessageSender::Options{
                .RatePerSecond = o.FloodRate,
                .MaxSeconds = o.DurationS + 1.0,
                .MaxMessages = static_cast<std::uint64_t>(o.FloodRate * (o.DurationS + 1.0)) + 1,
            },
            PoseMessages(256));
        std::string error;
        if (!flood->Start(error)) std::fprintf(stderr, "flood: %s\n", error.c_str());
    }
    const std::int64_t windowMono = spawnMono + static_cast<std::int64_t>(o.WarmupS * 1e9);
    SleepUntilMonotonic(windowMono);
    const double cpuAtWindow = ProcessCpuSeconds(console);
    const double guiAtWindow = TaskCpuSeconds(console, console);
    const double guiRunnableAtWindow = TaskRunnableSeconds(console, console);
    const CpuTimes machineAtWindow = ReadCpuTimes();
    p.RealtimeThreads = RealtimeThreads(console);
    p.RssAtWindowKb = ResidentKb(console);
    SleepUntilMonotonic(windowMono + static_cast<std::int64_t>((o.DurationS + 0.3) * 1e9));
    const double cpuAtEnd = ProcessCpuSeconds(console);
    p.RssAtEndKb = ResidentKb(console);
    p.GuiCpuPercent =
        100.0 * (TaskCpuSeconds(console, console) - guiAtWindow) / (o.DurationS + 0.3);
    p.GuiRunnablePercent =
        100.0 * (TaskRunnableSeconds(console, console) - guiRunnableAtWindow) / (o.DurationS + 0.3);
    p.Machine = ReadCpuTimes() - machineAtWindow;
    p.WindowS = o.DurationS + 0.3;
    for (pid_t b : busy)
        StopChild(b);
    if (watch) watch->Stop();
    p.ConsoleAlive = ::waitpid(console, nullptr, WNOHANG) == 0;
    StopChild(console);
    if (flood) {
        flood->Stop();
        p.Sent = flood->Sent();
        p.SentPerSecond =
            flood->ActiveSeconds() > 0 ? static_cast<double>(p.Sent) / flood->ActiveSeconds() : 0;
    }
    const auto snmpAfter = ReadUdpCounters();
    p.RcvbufErrors = snmpAfter.at("RcvbufErrors") - snmpBefore.at("RcvbufErrors");
    // CPU over the window, as a share of one core.
    p.ConsoleCpuPercent = 100.0 * (cpuAtEnd - cpuAtWindow) / (o.DurationS + 0.3);

    const std::int64_t begin = spawnReal + static_cast<std::int64_t>(o.WarmupS * 1e9);
    p.Console = AnalyzeWindow(log.Arrivals(ConsoleFramePort), begin, frames);
    // The reference over the span that the console's window actually took.
    const auto consoleStamps = log.Arrivals(ConsoleFramePort);
    std::int64_t anchor = begin;
    for (std::int64_t t : consoleStamps)
        if (t >= begin) {
            anchor = t;
            break;
        }
    p.Reference =
        AnalyzeWindow(log.Arrivals(ReferenceFramePort), anchor - FramePeriodNs / 2, frames);
    if (watch) {
        p.FreezeList = watch->Freezes();
        p.Freezes = AccountForFreezes(consoleStamps, p.Console, p.FreezeList);
    }
    return true;
}

std::vector<Target> Judge(const std::vector<const Phase*>& ran, const Options& o) {
    std::vector<Target> t;
    char buf[240];
    // Idle and flood: against the reference, whose stalls are the machine's.
    auto againstReference = [&](const Phase& p, double p99Limit) {
        const CycleFigures& c = p.Console;
        const int shared = std::min(c.Lost, LossesSharedWithReference(c, p.Reference));
        std::snprintf(buf, sizeof buf,
                      "%s: no frame lost but in stalls the reference shared (%d lost, %d shared; "
                      "%d/%d, %d doubled)",
                      p.Name, c.Lost, shared, c.Received, c.Expected, c.Duplicates);
        t.push_back({buf, c.Lost - shared == 0 && c.Duplicates == 0});
        std::snprintf(buf, sizeof buf, "%s: median |interval-50| %.3f <= 0.100 ms", p.Name,
                      c.MedianDevMs);
        t.push_back({buf, c.MedianDevMs <= 0.1});
        std::snprintf(buf, sizeof buf, "%s: p99 |interval-50| %.3f <= %.3f ms", p.Name, c.P99DevMs,
                      p99Limit);
        t.push_back({buf, c.P99DevMs <= p99Limit});
        std::snprintf(buf, sizeof buf, "%s: drift %+.3f ms within +-1 ms (over %.0f s)", p.Name,
                      c.DriftMs, c.ElapsedS);
        t.push_back({buf, std::fabs(c.DriftMs) <= 1.0});
    };
    // Busy and window: absolute limits, with no allowance for the
    // reference's stalls (on a busy PC the reference stalls all the time,
    // and the console must not). What a frozen CPU did is set apart: no
    // program can send from a CPU that the hypervisor holds.
    auto absolute = [&](const Phase& p, double p99Limit, double maxLimit) {
        const CycleFigures& c = p.Console;
        const FreezeAccount& z = p.Freezes;
        std::snprintf(buf, sizeof buf,
                      "%s: no frame lost but as a frozen CPU came back (%d lost, %d so; %d/%d, "
                      "%d doubled)",
                      p.Name, c.Lost, z.LostAtThaw, c.Received, c.Expected, c.Duplicates);
        t.push_back({buf, c.Lost - z.LostAtThaw == 0 && c.Duplicates == 0});
        std::snprintf(buf, sizeof buf, "%s: median |interval-50| %.3f <= 0.100 ms", p.Name,
                      c.MedianDevMs);
        t.push_back({buf, c.MedianDevMs <= 0.1});
        const char* basis = p.FreezesWatched ? "frames at a thaw set apart" : "no freeze watch";
        const double p99 = p.FreezesWatched ? z.OwnP99DevMs : c.P99DevMs;
        std::snprintf(buf, sizeof buf,
                      "%s: p99 |interval-50| %.3f <= %.3f ms (%s; all intervals: %.3f)", p.Name,
                      p99, p99Limit, basis, c.P99DevMs);
        t.push_back({buf, p99 <= p99Limit});
        if (maxLimit > 0) {
            const double max = p.FreezesWatched ? z.OwnMaxDevMs : c.MaxDevMs;
            std::snprintf(buf, sizeof buf,
                          "%s: max |interval-50| %.3f <= %.3f ms (%s; all intervals: %.3f)", p.Name,
                          max, maxLimit, basis, c.MaxDevMs);
            t.push_back({buf, max <= maxLimit});
        }
    };
    for (const Phase* p : ran) {
        if (p->Window) {
            absolute(*p, 5.0, 20.0);
            // Otherwise the phase did not show what it is for. On a loaded
            // machine the thread waits for a CPU for part of its busy spell,
            // which holds the window just the same.
            const double expected = o.BusyGuiMs / 10.0;
            std::snprintf(buf, sizeof buf,
                          "window: its thread was held busy (running or waiting for a CPU "
                          "%.0f%% of the time, the hook asks %.0f%%)",
                          p->GuiRunnablePercent, expected);
            t.push_back({buf, p->GuiRunnablePercent >= 0.8 * expected});
        } else if (p->BusyProcesses > 0) {
            absolute(*p, 2.5, 0);
            const double cpus = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
            const double held = p->Machine.Busy / p->WindowS;
            std::snprintf(buf, sizeof buf, "%s: %d processes held the CPUs (%.2f of %.0f busy)",
                          p->Name, p->BusyProcesses, held, cpus);
            t.push_back({buf, held >= 0.9 * cpus});
        } else if (p->Flood) {
            againstReference(*p, p->Reference.P99DevMs + 1.0);
            std::snprintf(buf, sizeof buf, "flood: at least 20000 messages/s sent (%.0f)",
                          p->SentPerSecond);
            t.push_back({buf, p->SentPerSecond >= 20'000});
        } else {
            againstReference(*p, 1.5 * p->Reference.P99DevMs + 0.2);
        }
    }
    return t;
}
} // namespace

int main(int argc, char** argv) {
    const QStringList arguments = ArgumentList(argc, argv);
    const auto parsed = ParseOutputCycleArgs(arguments, ExecutableDir() + "kestrel-headless");
    if (const auto code = EndsAtTheCommandLine(parsed, "output_cycle_bench", KESTREL_VERSION,
                                               &OutputCycleHelpText, argc, argv))
        return *code;
    const Options& o = *parsed.Options;
    std::string why;
    if (!InsidePrivateNamespace(why)) {
        std::fprintf(stderr, "output_cycle_bench: refusing to run: %s\n", why.c_str());
        return 77;
    }
    const int busyCount =
        o.BusyPerCore * static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    Phase idle("idle", false);
    Phase flood("flood", true);
    Phase busy("busy", false, busyCount);
    Phase window("window", false, 0, true);
    Phase idleMetrics("idle+metrics", false);
    Phase floodMetrics("flood+metrics", true);
    Phase busyMetrics("busy+metrics", false, busyCount);
    for (Phase* p : {&idleMetrics, &floodMetrics, &busyMetrics})
        p->Metrics = true;
    std::vector<Phase*> phases;
    const auto add = [&](Phase& p, Phase& withMetrics) {
        phases.push_back(&p);
        if (o.Metrics) phases.push_back(&withMetrics);
    };
    if (Wanted(o, "idle")) add(idle, idleMetrics);
    if (Wanted(o, "flood") && o.FloodRate > 0) add(flood, floodMetrics);
    if (Wanted(o, "busy") && busyCount > 0) add(busy, busyMetrics);
    if (Wanted(o, "window") && !o.Window.empty()) phases.push_back(&window);
    if (phases.empty()) {
        std::fprintf(stderr, "output_cycle_bench: no phase to run\n");
        return 2;
    }
    const bool headlessRuns =
        std::any_of(phases.begin(), phases.end(), [](const Phase* p) { return !p->Window; });
    if (headlessRuns && ::access(o.Headless.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "output_cycle_bench: no console at %s\n", o.Headless.c_str());
        return 2;
    }
    std::string windowFolder;
    if (!o.Window.empty() && Wanted(o, "window")) {
        if (std::getenv("DISPLAY") == nullptr) {
            std::fprintf(stderr, "output_cycle_bench: the window phase needs a display "
                                 "(DISPLAY), e.g. bench/busy_window.sh\n");
            return 2;
        }
        windowFolder = MakeWindowFolder(o.Window, o.Record);
        if (windowFolder.empty()) {
            std::fprintf(stderr, "output_cycle_bench: cannot copy %s into a folder of its own\n",
                         o.Window.c_str());
            return 2;
        }
    }
    std::string metricsFolder;
    if (o.Metrics) {
        char folder[] = "/tmp/kestrel-bench-metrics-XXXXXX";
        if (::mkdtemp(folder) != nullptr) metricsFolder = folder;
    }
    const std::string settings = WriteSettings(o.Record);
    const std::string metricsSettings =
        metricsFolder.empty() ? std::string() : WriteSettings(o.Record, metricsFolder);
    if (settings.empty() || (o.Metrics && metricsSettings.empty())) {
        std::fprintf(stderr, "output_cycle_bench: cannot write a settings file\n");
        return 2;
    }
    auto removeFiles = [&] {
        ::unlink(settings.c_str());
        std::error_code ignoredToo;
        if (!metricsSettings.empty()) ::unlink(metricsSettings.c_str());
        if (!metricsFolder.empty()) std::filesystem::remove_all(metricsFolder, ignoredToo);
        std::error_code ignored;
        if (!windowFolder.empty()) std::filesystem::remove_all(windowFolder, ignored);
    };
    const std::string loadBefore = LoadAverage();

    // The reference first, before any thread exists in this process.
    const double total = static_cast<double>(phases.size()) * (o.WarmupS + o.DurationS + 4) + 10;
    const pid_t reference = StartReferenceSender(ReferenceFramePort, total);
    FrameLog log({ConsoleFramePort, ReferenceFramePort});
    std::string error;
    if (reference < 0 || !log.Start(error)) {
        std::fprintf(stderr, "output_cycle_bench: %s\n",
                     reference < 0 ? "fork failed" : error.c_str());
        StopChild(reference);
        removeFiles();
        return 2;
    }

    bool ok = true;
    std::vector<const Phase*> ran;
    for (Phase* p : phases) {
        ok = RunPhase(o, p->Metrics ? metricsSettings : settings, windowFolder, log, *p);
        // The file of exit: written as the console closed, at the phase's end.
        std::error_code noFile;
        if (p->Metrics) {
            const auto bytes = std::filesystem::file_size(metricsFolder + "/kestrel.prom", noFile);
            p->MetricsBytes = noFile ? 0 : bytes;
            std::filesystem::remove(metricsFolder + "/kestrel.prom", noFile);
        }
        if (!ok) break;
        ran.push_back(p);
    }
    log.Stop();
    if (!o.Dump.empty()) {
        bool dumped = log.Dump(o.Dump);
        // The freezes beside the stamps: "freeze CPU FROM TO".
        std::ofstream out(o.Dump, std::ios::app);
        for (const Phase* p : ran)
            for (const CpuFreeze& z : p->FreezeList)
                out << "freeze " << z.Cpu << ' ' << z.From << ' ' << z.To << '\n';
        dumped = dumped && static_cast<bool>(out);
        if (!dumped) std::fprintf(stderr, "cannot write %s\n", o.Dump.c_str());
    }
    StopChild(reference);
    removeFiles();
    if (!ok) {
        std::fprintf(stderr, "output_cycle_bench: could not start the console\n");
        return 2;
    }
    const std::string loadAfter = LoadAverage();
    const auto targets = Judge(ran, o);
    int missed = 0;
    for (const auto& t : targets)
        missed += !t.Met;

    // The JSON summary on stdout instead of the text, or into a file beside it.
    FILE* jf = o.Json ? stdout : nullptr;
    if (!o.JsonFile.empty()) jf = std::fopen(o.JsonFile.c_str(), "w");
    if (!o.JsonFile.empty() && jf == nullptr)
        std::fprintf(stderr, "cannot write %s\n", o.JsonFile.c_str());
    if (jf != nullptr) {
        std::fprintf(jf,
                     "{\n  \"duration_s\": %.1f, \"flood_rate\": %.0f, \"busy_processes\": %d, "
                     "\"loadavg_before\": \"%s\", \"loadavg_after\": \"%s\",\n",
                     o.DurationS, o.FloodRate, busyCount, loadBefore.c_str(), loadAfter.c_str());
        for (const Phase* p : ran)
            std::fprintf(
                jf,
                "  \"%s\": {\"console\": %s,\n    \"reference\": %s,\n    "
                "\"console_cpu_percent\": %.2f, \"console_realtime_threads\": %d, "
                "\"machine\": %s, \"console_alive\": %s, \"sent\": %llu, \"sent_per_s\": %.0f, "
                "\"rcvbuf_errors\": %lld, \"main_thread_cpu_percent\": %.2f, "
                "\"main_thread_runnable_percent\": %.2f, \"rss_kb\": [%ld, %ld]%s},\n",
                p->Name, FiguresJson(p->Console).c_str(), FiguresJson(p->Reference).c_str(),
                p->ConsoleCpuPercent, p->RealtimeThreads, CpuJson(p->Machine, p->WindowS).c_str(),
                p->ConsoleAlive ? "true" : "false", static_cast<unsigned long long>(p->Sent),
                p->SentPerSecond, p->RcvbufErrors, p->GuiCpuPercent, p->GuiRunnablePercent,
                p->RssAtWindowKb, p->RssAtEndKb,
                p->FreezesWatched ? (",\n    \"cpu_freezes\": " + FreezeJson(p->Freezes)).c_str()
                                  : "");
        std::fprintf(jf, "  \"targets\": [\n");
        for (std::size_t i = 0; i < targets.size(); ++i)
            std::fprintf(jf, "    {\"target\": \"%s\", \"met\": %s}%s\n", targets[i].What.c_str(),
                         targets[i].Met ? "true" : "false", i + 1 < targets.size() ? "," : "");
        std::fprintf(jf, "  ],\n  \"missed\": %d\n}\n", missed);
        if (jf != stdout) std::fclose(jf);
    }
    if (!o.Json) {
        std::printf("load average before: %s  after: %s\n", loadBefore.c_str(), loadAfter.c_str());
        for (const Phase* p : ran) {
            std::printf("console %-8s: %s  cpu %.2f%%, %d real-time thread(s), resident %ld -> "
                        "%ld kB%s%s\n",
                        p->Name, FormatFigures(p->Console).c_str(), p->ConsoleCpuPercent,
                        p->RealtimeThreads, p->RssAtWindowKb, p->RssAtEndKb,
                        o.Record ? ", recording" : "",
                        p->ConsoleAlive ? "" : "  (console ended early)");
            std::printf("reference %-6s: %s\n", p->Name, FormatFigures(p->Reference).c_str());
            std::printf("during %-9s: %s\n", p->Name, FormatCpu(p->Machine, p->WindowS).c_str());
            if (p->Flood)
                std::printf(
                    "flood           : %llu pose messages, %.0f/s, %lld receive-buffer drops\n",
                    static_cast<unsigned long long>(p->Sent), p->SentPerSecond, p->RcvbufErrors);
            if (p->BusyProcesses > 0)
                std::printf("busy            : %d processes spinning at normal priority\n",
                            p->BusyProcesses);
            if (p->Metrics)
                std::printf("metrics         : kestrel.prom written every 10 s (%ju bytes at "
                            "the end%s)\n",
                            p->MetricsBytes, p->MetricsBytes == 0 ? ": NOT WRITTEN" : "");
            if (p->Window)
                std::printf("window          : held busy %d ms a second by the test hook, its "
                            "thread ran %.0f%% of the time and waited for a CPU %.0f%%\n",
                            o.BusyGuiMs, p->GuiCpuPercent,
                            p->GuiRunnablePercent - p->GuiCpuPercent);
            if (p->BusyProcesses > 0 || p->Window) {
                const FreezeAccount& z = p->Freezes;
                if (p->FreezesWatched)
                    std::printf("CPU freezes     : %d (%.0f ms in all, longest %.1f ms); console "
                                "frames sent as a CPU came back %d, lost before them %d;\n"
                                "                  the other %d intervals: p99 %.3f max %.3f ms\n",
                                z.Freezes, z.FrozenMs, z.LongestMs, z.ThawFrames, z.LostAtThaw,
                                z.OwnIntervals, z.OwnP99DevMs, z.OwnMaxDevMs);
                else
                    std::printf("CPU freezes     : not watched (%s)\n",
                                p->FreezeWatchError.c_str());
            }
        }
        for (const auto& t : targets)
            std::printf("%s %s\n", t.Met ? "met   " : "MISSED", t.What.c_str());
    }
    return o.Check && missed > 0 ? 1 : 0;
}
