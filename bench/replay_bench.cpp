// replay_bench: how fast kestrel-replay reads, checks, sums up and exports a
// long recording. The recording is made in memory by a controller in virtual
// time (tests/support/recording_builder.h): a game sending six-axis poses at
// 60 Hz to a prepared platform with the sample settings' speed limit and
// motion-timeout park, one output tick and one frame every 50 ms.
//
// Beside each figure its floor, measured in the same run: for reading, the
// CRC-32 over the file's bytes alone; for the check, the controller alone
// taking the same datagrams and ticks without a file or a comparison.
//
//   replay_bench [--minutes N] [--repeat N] [--check] [--save FILE]
//
// --check: exit 1 when check, info or an export runs below 1000 x real time.
// --save: also write the recording, to time kestrel-replay itself on it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "net/number_text.h"
#include "recording/replay.h"
#include "support/recording_builder.h"
#include "tools/replay/recording_run.h"
#include "tools/replay/replay_csv.h"
#include "tools/replay/replay_report.h"

namespace {

using namespace kestrel;
using namespace kestrel::tools;

// Speed is recorded time divided by wall time, so a 60-minute recording (3600 s) has to be
// processed in 3.6 s or less to meet this.
constexpr double TargetTimesRealTime = 1000;

// CPU time of the whole process, all threads together. The starting value has no meaning of its
// own, so callers use the difference of two readings.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timing {
    // The huge start values lose to the first real run in std::min. The two minima are kept apart,
    // so the best wall time and the best CPU time may come from different repeats. With no repeat
    // at all they would stay at 1e9, which the 1..20 range of --repeat rules out.
    double wall = 1e9, cpu = 1e9; // the best of the repeats
};

// The best of `repeat` runs: other work on the machine only ever adds.
Timing Time(int repeat, const std::function<void()>& work) {
    Timing best;
    for (int i = 0; i < repeat; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        work();
        best.cpu = std::min(best.cpu, CpuSeconds() - cpu);
        best.wall = std::min(
            best.wall,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Gives message i of the game, 1/60 s apart. For i = 60, t is 1.0 and the text is
// x+0000y+0000z+0469u+0144v+0223w+0000, the casts cutting off the fractions.
std::string Pose(int i) {
    // Heave and pitch on two slow sines, roll on a faster one: every message
    // moves the platform, as a game's do.
    const double t = i / 60.0;
    char text[64];
    // %+05d writes the sign and pads with zeros to five characters. The largest amplitude is 600,
    // so each axis takes exactly six characters with its letter and the text is always 36 long,
    // well inside the buffer.
    std::snprintf(text, sizeof text, "x+0000y+0000z%+05du%+05dv%+05dw+0000",
                  static_cast<int>(600 * std::sin(t * 0.9)),
                  static_cast<int>(400 * std::sin(t * 0.37)),
                  static_cast<int>(300 * std::sin(t * 2.3)));
    return text;
}

// The port for the bare controller run. Timers do nothing because the recorded ticks call OnTimer
// directly, and frames are counted and dropped, so that run pays for no output.
class NullPort final : public ControllerPort {
  public:
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
    std::int64_t NowMs() const override { return nowMs; }
    void SendToController(std::span<const std::uint8_t>) override { ++frames; }
    void ShowInputs() override {}
    void Report(ControllerEvent) override {}
    // The controller's only clock here. It stands still until the replay loop sets it, which must
    // happen before each input is handed over.
    std::int64_t nowMs = 0;
    std::uint64_t frames = 0;
};

// Returns 2 so that a wrong command line can be told from a failed run, which exits with 1.
int Usage() {
    std::fputs("usage: replay_bench [--minutes 1..600] [--repeat 1..20] [--check] [--save FILE]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t minutes = 60, repeat = 3;
    bool check = false;
    std::string save;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--check") {
            check = true;
        } else if (a == "--save" && i + 1 < argc) {
            // An option that needs a value but comes last fails the i + 1 < argc test and ends in
            // Usage().
            save = argv[++i];
        } else if ((a == "--minutes" || a == "--repeat") && i + 1 < argc) {
            const auto n =
                a == "--minutes" ? ParseInteger(argv[++i], 1, 600) : ParseInteger(argv[++i], 1, 20);
            if (!n) return Usage();
            (a == "--minutes" ? minutes : repeat) = *n;
        } else {
            return Usage();
        }
    }
    double load[3] = {0, 0, 0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    // Only the game itself counts as recorded time. The 2.7 s before the first pose and the 5.1 s
    // after the last are processed too but not credited, so the speeds come out slightly low.
    const double seconds = static_cast<double>(minutes) * 60;
    // 60 messages a second: 216,000 for the default hour, and 2,160,000 for the longest run
    // allowed, which fits an int.
    const int messages = static_cast<int>(minutes * 60 * 60);

    // The recording.
    const double buildStart = CpuSeconds();
    std::vector<std::uint8_t> file;
    {
        test::RecordingBuilder b;
        b.Command(rec::Command::Start);
        b.Advance(100'000);
        b.Command(rec::Command::Prepare);
        b.Advance(2'600'000);
        const std::int64_t start = b.Now();
        for (int i = 0; i < messages; ++i) {
            b.Datagram(Pose(i));
            // Each due time is computed from the start, not from the previous message, so rounding
            // never adds up: 16,666, 33,333, 50,000 us, where adding 16,666 three times would give
            // 49,998. The 64-bit cast matters too, as the product would overflow an int after some
            // 2,147 messages.
            const std::int64_t next = start + (std::int64_t{i} + 1) * 1'000'000 / 60;
            b.Advance(next - b.Now());
        }
        b.Command(rec::Command::Fall);
        b.Advance(5'100'000);
        b.End(rec::Command::Close);
        file = b.File();
    }
    std::printf("replay_bench: %lld minutes of a 60 Hz six-axis game (%.1f MB, made in %.1f s); "
                "load average %.2f %.2f %.2f; best of %lld\n",
                static_cast<long long>(minutes), static_cast<double>(file.size()) / 1e6,
                CpuSeconds() - buildStart, load[0], load[1], load[2],
                static_cast<long long>(repeat));

    if (!save.empty()) {
        std::FILE* f = std::fopen(save.c_str(), "wb");
        // fclose belongs to the test because buffered bytes may reach the disk only then, so a
        // full disk can first show up there.
        if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size() ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "replay_bench: --save %s: %s\n", save.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    // Each repeat replaces this, and the last one loaded is what all the later stages work on.
    LoadedRun run;
    const Timing loadTime = Time(static_cast<int>(repeat), [&] {
        std::vector<RunPart> parts;
        parts.push_back({"bench-000.krec", file, ""});
        run = JoinRun(std::move(parts));
    });
    // Warnings count as failure as well: timings over a recording that was only partly accepted
    // would say nothing.
    if (!run.Usable() || !run.Warnings.empty()) {
        std::fprintf(stderr, "replay_bench: the recording does not read: %s\n", run.Error.c_str());
        return 1;
    }
    std::uint32_t crc = 0;
    const Timing crcTime = Time(static_cast<int>(repeat), [&] { crc ^= rec::Crc32(file); });

    rec::CheckResult result;
    const Timing checkTime = Time(static_cast<int>(repeat), [&] { result = CheckRun(run); });
    // Stops before the remaining timings. The fixed text "0 differ" in the check row relies on
    // this exit.
    if (!result.Ok()) {
        std::fprintf(stderr, "replay_bench: the check finds a difference:\n%s",
                     CheckText(run.Whole, result).Text.c_str());
        return 1;
    }
    // What `kestrel-replay check` does once the file is in memory.
    const Timing wholeCheckTime = Time(static_cast<int>(repeat), [&] {
        std::vector<RunPart> parts;
        parts.push_back({"bench-000.krec", file, ""});
        const LoadedRun fresh = JoinRun(std::move(parts));
        result = CheckRun(fresh);
    });
    // The floor of any replay: the same inputs straight into a controller.
    std::uint64_t bareFrames = 0;
    // Port and controller are new in each repeat, so no state carries over and every repeat does
    // the same work. Settings go in before the first input.
    const Timing bareTime = Time(static_cast<int>(repeat), [&] {
        NullPort port;
        Controller c(port);
        c.LoadSettings(rec::RecordedSettings(run.Whole.Head));
        for (const rec::Record& r : run.Whole.Records) {
            // Add first, then divide: an origin of 1,500 us and a record at 16,666 us give 18 ms,
            // while dividing each separately would give 17.
            port.nowMs = (run.Whole.Head.ClockOriginUs + r.T) / 1000;
            if (r.Kind == rec::RecordKind::Datagram)
                c.HandleMotionMessage(r.Payload.subspan(8 + 4 + 2 + 3));
            else if (r.Kind == rec::RecordKind::Tick)
                c.OnTimer(r.Payload[8]);
            else if (r.Kind == rec::RecordKind::Command)
                switch (static_cast<rec::Command>(r.Payload[8])) {
                case rec::Command::Start:
                    c.StartOutputCycle();
                    break;
                case rec::Command::Prepare:
                    c.OperatorPrepare();
                    break;
                case rec::Command::Fall:
                    c.OperatorFall();
                    break;
                // Other commands are passed over, as are records that are neither datagram, tick
                // nor command.
                default:
                    break;
                }
        }
        bareFrames = port.frames;
    });

    std::size_t infoBytes = 0;
    const Timing infoTime = Time(static_cast<int>(repeat),
                                 [&] { infoBytes = InfoText(run, MakeInfo(run.Whole)).size(); });
    std::uint64_t framesCsv = 0, eventsCsv = 0, frameRows = 0, eventRows = 0;
    // The totals are reset in each repeat so that they describe one export. The callback only adds
    // up sizes, which keeps disk speed out of the figure.
    const Timing framesTime = Time(static_cast<int>(repeat), [&] {
        framesCsv = 0;
        frameRows = WriteFramesCsv(run.Whole, [&](std::string_view piece) {
                        framesCsv += piece.size();
                        return true;
                    }).Rows;
    });
    const Timing eventsTime = Time(static_cast<int>(repeat), [&] {
        eventsCsv = 0;
        eventRows = WriteEventsCsv(run.Whole, [&](std::string_view piece) {
                        eventsCsv += piece.size();
                        return true;
                    }).Rows;
    });

    bool met = true;
    // Prints one line of the table: an hour handled in 2 s shows as 1800 x. Rows with target
    // false, the references and the plain read, can never clear met.
    const auto row = [&](const char* what, const Timing& t, const std::string& note, bool target) {
        const double times = seconds / t.wall;
        std::printf("  %-34s %8.3f s wall %8.3f s cpu %10.0f x real time%s  %s\n", what, t.wall,
                    t.cpu, times, target && times < TargetTimesRealTime ? " (below 1000 x)" : "",
                    note.c_str());
        if (target && times < TargetTimesRealTime) met = false;
    };
    char note[160];
    std::snprintf(note, sizeof note, "%zu records", run.Whole.Records.size());
    row("read and verify every record", loadTime, note, false);
    // The buffer is shared by all rows. Each row prints its note before returning, so it can be
    // overwritten for the next one.
    std::snprintf(note, sizeof note, "%08x", static_cast<unsigned>(crc));
    row("  reference: CRC-32 of the file", crcTime, note, false);
    std::snprintf(note, sizeof note, "%llu frames, 0 differ",
                  static_cast<unsigned long long>(result.Frames));
    row("check", checkTime, note, true);
    row("read, verify and check", wholeCheckTime, "", true);
    std::snprintf(note, sizeof note, "%llu frames", static_cast<unsigned long long>(bareFrames));
    row("  reference: the controller alone", bareTime, note, false);
    std::snprintf(note, sizeof note, "%zu bytes of text", infoBytes);
    row("info", infoTime, note, true);
    std::snprintf(note, sizeof note, "%llu rows, %.1f MB",
                  static_cast<unsigned long long>(frameRows), static_cast<double>(framesCsv) / 1e6);
    row("export --csv (frames)", framesTime, note, true);
    std::snprintf(note, sizeof note, "%llu rows, %.1f MB",
                  static_cast<unsigned long long>(eventRows), static_cast<double>(eventsCsv) / 1e6);
    row("export --events", eventsTime, note, true);
    // Without --check a slow stage is only marked in its row and the exit code stays 0.
    if (check && !met) {
        std::fputs("replay_bench: below the target of 1000 x real time\n", stderr);
        return 1;
    }
    return 0;
}
