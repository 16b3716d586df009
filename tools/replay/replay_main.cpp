// kestrel-replay: reads the console's black box. See --help.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/ini_reader.h"
#include "core/settings.h"
#include "recording/replay.h"
#include "service/file_locations.h"
#include "tools/monotonic_clock.h"
#include "tools/replay/recording_run.h"
#include "tools/replay/replay_csv.h"
#include "tools/replay/replay_list.h"
#include "tools/replay/replay_options.h"
#include "tools/replay/replay_plot.h"
#include "tools/replay/replay_report.h"
#include "tools/replay/replay_send.h"
#include "tools/udp_socket.h"

namespace {

using namespace kestrel::tools;
namespace rec = kestrel::rec;

void Say(const std::string& text) {
    std::fprintf(stderr, "kestrel-replay: %s\n", text.c_str());
}

// Where the console beside this program records: its settings' [RECORDER]
// Folder, else the state folder's.
std::string ConsoleRecordingFolder() {
    std::string text;
    if (std::FILE* f = std::fopen(kestrel::ParametersFile("NetandMotorconfig.ini").c_str(), "rb")) {
        char buf[4096];
        std::size_t n = 0;
        while (text.size() < kestrel::MaxIniFileBytes &&
               (n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    const kestrel::MotionSettings s = kestrel::ParseMotionSettings(text);
    return s.RecorderFolder.empty() ? kestrel::DefaultStateFolder() + "/recordings"
                                    : s.RecorderFolder;
}

int List(std::string folder) {
    while (folder.size() > 1 && folder.ends_with('/'))
        folder.pop_back();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        Say(rec::PrintableText(folder) + ": " + std::strerror(errno));
        return 1;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() > std::strlen(rec::FileExtension) && name.ends_with(rec::FileExtension))
            names.push_back(std::string(folder).append("/").append(name));
    }
    ::closedir(dir);
    if (names.empty()) {
        Say("no recordings in " + rec::PrintableText(folder));
        return 0;
    }
    std::vector<ListEntry> entries;
    for (const std::vector<std::string>& parts : GroupRuns(std::move(names))) {
        const LoadedRun run = LoadRun(parts.front());
        entries.push_back(ListEntryOf(parts, run, parts.front().substr(folder.size() + 1)));
    }
    // By start; what could not be read at the end, in name order.
    std::stable_sort(entries.begin(), entries.end(), [](const ListEntry& a, const ListEntry& b) {
        if ((a.StartUnixUs == 0) != (b.StartUnixUs == 0)) return b.StartUnixUs == 0;
        return a.StartUnixUs < b.StartUnixUs;
    });
    bool problem = false;
    for (const ListEntry& e : entries) {
        std::printf("%s\n", e.Line.c_str());
        problem = problem || e.Problem;
    }
    return problem ? 1 : 0;
}

int Info(const LoadedRun& run) {
    const std::string text = InfoText(run, MakeInfo(run.Whole));
    std::fputs(text.c_str(), stdout);
    return 0;
}

int Check(const LoadedRun& run) {
    const CheckStart start = CheckStartOf(run);
    if (!start.Possible) {
        Say(start.Why);
        return 1;
    }
    if (!start.Note.empty()) Say(start.Note);
    const CheckVerdict v = CheckText(run.Whole, CheckRun(run));
    std::fputs(v.Text.c_str(), stdout);
    return v.Ok ? 0 : 1;
}

// Writes one CSV file; "-" is standard output.
bool WriteCsv(const std::string& path, const char* what,
              CsvCount (*write)(const rec::Recording&, const CsvSink&), const LoadedRun& run) {
    const bool toStdout = path == "-";
    std::FILE* f = toStdout ? stdout : std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        Say(path + ": " + std::strerror(errno));
        return false;
    }
    int error = 0;
    const CsvCount n = write(run.Whole, [&](std::string_view piece) {
        if (std::fwrite(piece.data(), 1, piece.size(), f) == piece.size()) return true;
        error = errno;
        return false;
    });
    if (std::fflush(f) != 0 && error == 0) error = errno;
    if (!toStdout && std::fclose(f) != 0 && error == 0) error = errno;
    if (!n.Complete || error != 0) {
        Say(path + ": " + std::strerror(error != 0 ? error : EIO));
        return false;
    }
    if (!toStdout) Say(std::to_string(n.Rows) + " " + what + " to " + path);
    return true;
}

int Export(const LoadedRun& run, const ReplayOptions& o) {
    if (!WriteCsv(o.CsvPath, "frames", &WriteFramesCsv, run)) return 1;
    if (!o.EventsPath.empty() &&
        !WriteCsv(o.EventsPath, "datagrams, commands and events", &WriteEventsCsv, run))
        return 1;
    return 0;
}

struct Interfaces {
    std::vector<LocalNetwork> Networks;
    bool TestNamespace = false;
};
// The machine's IPv4 networks. The tests' private namespace is known by
// the variable its script sets and by its veth end carrying 192.168.15.1:
// both, so that neither alone opens the broadcast on a seat PC.
Interfaces LocalInterfaces() {
    Interfaces out;
    const char* marker = std::getenv("KESTREL_IN_NETNS");
    const bool marked = marker != nullptr && std::strcmp(marker, "1") == 0;
    for (const InterfaceAddress& i : InterfaceAddresses()) {
        out.Networks.push_back({i.Address, i.Mask});
        if (marked && i.Name == "kveth0" &&
            i.Address == ((192u << 24) | (168u << 16) | (15u << 8) | 1u))
            out.TestNamespace = true;
    }
    return out;
}

int Send(const LoadedRun& run, const ReplayOptions& o) {
    Ipv4Endpoint to;
    if (const std::string why = ResolveIpv4(o.Host, o.Port, to); !why.empty()) {
        Say("--to " + o.Host + ": " + why);
        return 2;
    }
    const std::uint32_t destination = to.Address;
    const Interfaces local = LocalInterfaces();
    if (const auto why = RefuseDestination(destination, local.Networks, local.TestNamespace)) {
        Say("--to " + o.Host + ": " + *why + "; send to one console's own address");
        return 2;
    }

    const ReplaySendPlan plan = PlanReplaySend(run.Whole, o.FromSeconds, o.Speed);
    if (plan.Datagrams.empty()) {
        Say("no datagram to send from " + SecondsText(std::llround(o.FromSeconds * 1e6), 3) +
            " s on");
        return 0;
    }
    const double wall = plan.Datagrams.back().AtSeconds;
    if (wall > MaxReplaySeconds) {
        Say("sending would take " + std::to_string(static_cast<long long>(wall)) +
            " s, more than a day: raise --speed or start later with --from");
        return 2;
    }
    UdpSocket udp;
    if (const std::string why = udp.Open(); !why.empty()) {
        Say("socket: " + why);
        return 1;
    }
    // RefuseDestination let a broadcast through only inside the tests'
    // namespace; the system wants to be told.
    if (local.TestNamespace) udp.AllowBroadcast();

    CatchStopRequests();

    std::string lastError;
    MonotonicClock clock;
    const std::int64_t started = clock.NowNs();
    const RunResult r = RunSchedule(
        ScheduleOf(plan), clock,
        [&](std::string_view bytes) {
            return udp.SendTo(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), to,
                lastError);
        },
        [] { return StopRequested(); });
    const double seconds = static_cast<double>(clock.NowNs() - started) / 1e9;
    udp.Close();

    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "sent %lld of %zu datagrams (recorded from %s s to %s s) to %s:%u in %.3f s, "
                  "worst %.2f ms late%s",
                  static_cast<long long>(r.Sent), plan.Datagrams.size(),
                  SecondsText(plan.FirstT, 3).c_str(), SecondsText(plan.LastT, 3).c_str(),
                  o.Host.c_str(), static_cast<unsigned>(o.Port), seconds,
                  static_cast<double>(r.MaxLateNs) / 1e6, r.Interrupted ? ", interrupted" : "");
    Say(summary);
    if (plan.RefusedSkipped > 0)
        Say("not sent: " + std::to_string(plan.RefusedSkipped) +
            " refused by the seat (sender not among AllowedSenders)");
    if (plan.NotKept > 0)
        Say("not sent: " + std::to_string(plan.NotKept) +
            " not kept by the recorder (its buffer was full)");
    if (r.Failed > 0) Say(std::to_string(r.Failed) + " sends failed: " + lastError);
    if (r.Interrupted) return 130;
    return r.Failed > 0 ? 1 : 0;
}

int Plot(const LoadedRun& run, const ReplayOptions& o) {
    const ReplayPlot plot = MakeReplayPlot(run.Whole, o.PlotFrom, o.PlotTo);
    if (plot.Sent.empty()) {
        Say("no position frame to draw" +
            std::string(o.PlotFrom || o.PlotTo ? " between --from and --to" : ""));
        return 1;
    }
    const rec::Header& h = run.Whole.Head;
    const QString title =
        QStringLiteral("%1%2   %3 frames, %4 s to %5 s   (commanded positions faint)")
            .arg(QString::fromStdString(h.Seat.empty() ? std::string()
                                                       : rec::PrintableText(h.Seat) + "   "),
                 QString::fromStdString(rec::PrintableText(h.StartedWallTime)))
            .arg(plot.Sent.size())
            .arg(QString::fromStdString(
                     SecondsText(std::llround(plot.Sent.front().AtSeconds * 1e6), 3)),
                 QString::fromStdString(
                     SecondsText(std::llround(plot.Sent.back().AtSeconds * 1e6), 3)));
    const QString titled = plot.UnsentFrames == 0
                               ? title
                               : title + QStringLiteral("   %1 of %2 never sent (grey)")
                                             .arg(plot.UnsentFrames)
                                             .arg(plot.Sent.size());
    const QImage image = DrawReplayPlot(plot, titled, QSize(o.Width, o.Height));
    if (!image.save(QString::fromLocal8Bit(o.PngPath.c_str()), "PNG")) {
        Say(o.PngPath + ": cannot write the picture");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The picture needs fonts but no display; the other commands no GUI at all.
    const bool plot = argc > 1 && std::strcmp(argv[1], "plot") == 0;
    if (plot) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
    if (plot)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ReplayParse parsed = ParseReplayArgs(arguments);
    if (parsed.Help) {
        std::fputs(parsed.HelpText.toUtf8().constData(), stdout);
        return 0;
    }
    if (parsed.Version) {
        std::printf("kestrel-replay %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!parsed.Options) {
        Say(parsed.Error + " (see --help)");
        return 2;
    }
    ReplayOptions o = *parsed.Options;
    if (o.Command == ReplayCommand::List) {
        const int code = List(o.File.empty() ? ConsoleRecordingFolder() : o.File);
        std::fflush(stdout);
        return code;
    }

    const LoadedRun run = LoadRun(o.File);
    if (!run.Usable()) {
        Say(run.Error);
        return 1;
    }
    for (const std::string& w : run.Warnings)
        Say("warning: " + rec::PrintableText(w));
    // The times given, found in this recording.
    const std::int64_t lastT = run.Whole.Records.empty() ? 0 : run.Whole.Records.back().T;
    const auto resolve = [&](const std::optional<TimeArgument>& given, const char* option,
                             std::optional<double>& into) {
        if (!given) return true;
        const ResolvedTime t = ResolveTime(*given, run.Whole.Head, lastT);
        if (!t.T) {
            Say(std::string(option) + " " + rec::PrintableText(t.Why));
            return false;
        }
        into = static_cast<double>(*t.T) / 1e6;
        return true;
    };
    std::optional<double> from, to;
    if (!resolve(o.From, "--from", from) || !resolve(o.To, "--to", to)) return 2;
    if (from && to && *to <= *from) {
        Say("--to must be after --from");
        return 2;
    }
    o.FromSeconds = from.value_or(0);
    o.PlotFrom = from;
    o.PlotTo = to;

    int code = 0;
    switch (o.Command) {
    case ReplayCommand::Info:
        code = Info(run);
        break;
    case ReplayCommand::Check:
        code = Check(run);
        break;
    case ReplayCommand::Export:
        code = Export(run, o);
        break;
    case ReplayCommand::Send:
        code = Send(run, o);
        break;
    case ReplayCommand::Plot:
        code = Plot(run, o);
        break;
    case ReplayCommand::List:
        break;
    }
    std::fflush(stdout);
    // What could be read was used; the exit code still says the file has a
    // problem.
    if (code == 0 && !run.Warnings.empty()) code = 1;
    return code;
}
