// kestrel-controller-sim: stands where the motion controller stands and
// checks what the console sends it. See --help.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/controller_frames.h"
#include "tools/frame_stats.h"
#include "tools/live_view.h"
#include "tools/sim_options.h"
#include "tools/trace_plot.h"
#include "tools/udp_socket.h"

namespace {

using namespace kestrel::tools;
using kestrel::DecodeConsoleFrame;
using kestrel::DecodedFrame;
using kestrel::FrameFaultName;
using kestrel::FrameKind;

// One datagram with its arrival on the monotonic clock, stamped as close
// to the wire as the system offers (UdpSocket::StampArrivals).
struct Datagram {
    std::vector<std::uint8_t> Bytes;
    std::int64_t AtNs = 0;
    Ipv4Endpoint From;
};

// Overwrites every field of d on success, so the caller can reuse one Datagram for a whole batch;
// on false d keeps what it held before.
bool Receive(UdpSocket& udp, Datagram& d) {
    std::array<std::uint8_t, 2048> buffer;
    const auto heard = udp.Receive(buffer);
    if (!heard) return false;
    d.AtNs = heard->AtNs;
    d.From = heard->From;
    // The length is the full one even when it did not fit; a frame that
    // long is bad anyway, and its first bytes are all that is needed.
    const std::size_t n = heard->Length;
    d.Bytes.assign(buffer.begin(), buffer.begin() + std::min(n, buffer.size()));
    // Pads with zeros so that Bytes.size() is still the length on the wire: a datagram of 3000
    // bytes becomes 2048 real bytes and 952 zeros, and the CSV's length column shows 3000.
    if (n > buffer.size()) d.Bytes.resize(n, 0);
    return true;
}

const char* KindName(FrameKind k) {
    switch (k) {
    case FrameKind::Position:
        return "position";
    case FrameKind::EStop:
        return "estop";
    case FrameKind::EStopRelease:
        return "release";
    case FrameKind::Ack:
        return "ack";
    case FrameKind::Bad:
        return "bad";
    }
    // The switch has no default, so a compiler can warn when a new FrameKind lacks a case; only a
    // value outside the listed kinds gets here.
    return "?";
}

bool SavePlot(const SimOptions& o, const std::vector<TraceSample>& samples, const FrameStats& stats,
              const Summary& s) {
    // The picture needs fonts but no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps references to argc and argv, so they must outlive it: they are
    // declared first and destroyed last.
    int argc = 1;
    char name[] = "kestrel-controller-sim";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    // Each arg() fills the lowest-numbered marker left, so the calls must stay in the order of %1
    // to %7. Figures that a short run does not have are shown as 0.
    const QString title =
        QStringLiteral(
            "%1 frames, %2 bad, %3 e-stops   |gap-%4 ms| p99 %5 ms, max %6 ms   drift %7 ms")
            .arg(s.Frames)
            .arg(s.BadFrames)
            .arg(s.Estops)
            .arg(s.ExpectedIntervalMs)
            .arg(s.Intervals ? s.Intervals->P99Ms : 0, 0, 'f', 2)
            .arg(s.Intervals ? s.Intervals->MaxMs : 0, 0, 'f', 2)
            .arg(s.DriftMs.value_or(0), 0, 'f', 2);
    const QImage image = DrawTracePlot(samples, stats.Events(), o.StrokeMin, o.StrokeMax, title);
    return image.save(QString::fromStdString(o.PlotPath), "PNG");
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const SimParse parsed = ParseSimArgs(arguments);
    if (parsed.Help) {
        // Only for the usage line's program name: the run itself needs no
        // application until it draws the picture.
        QCoreApplication core(argc, argv);
        std::fputs(SimHelpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parsed.Version) {
        std::printf("kestrel-controller-sim %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!parsed.Options) {
        std::fprintf(stderr, "kestrel-controller-sim: %s (see --help)\n", parsed.Error.c_str());
        return 2;
    }
    const SimOptions o = *parsed.Options;

    const auto bindAddress = ParseIpv4(o.Bind);
    if (!bindAddress) {
        std::fprintf(stderr, "kestrel-controller-sim: --bind %s: not an IPv4 address\n",
                     o.Bind.c_str());
        return 2;
    }
    // Each step runs only while why is empty, so the first failure is the one reported. Stamping
    // is turned on before Bind because datagrams can arrive as soon as the socket is bound.
    UdpSocket udp;
    std::string why = udp.Open();
    if (why.empty()) why = udp.StampArrivals();
    if (why.empty()) why = udp.Bind({*bindAddress, o.Port});
    if (!why.empty()) {
        std::fprintf(stderr, "kestrel-controller-sim: cannot listen on %s:%u: %s\n", o.Bind.c_str(),
                     static_cast<unsigned>(o.Port), why.c_str());
        return 1;
    }
    const std::string listening = EndpointText(udp.LocalEndpoint());
    std::fprintf(stderr, "kestrel-controller-sim: listening on %s\n", listening.c_str());

    // The deleter is not called for a null pointer, so without --csv nothing is closed; otherwise
    // every return from here on closes the file.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> csv(nullptr, &std::fclose);
    if (!o.CsvPath.empty()) {
        csv.reset(std::fopen(o.CsvPath.c_str(), "w"));
        if (!csv) {
            std::fprintf(stderr, "kestrel-controller-sim: --csv %s: %s\n", o.CsvPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
        std::fputs("t_s,kind,interval,p1,p2,p3,p4,p5,p6,effects,bad,length\n", csv.get());
    }

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> viewLines(nullptr, &std::fclose);
    // Borrowed, never closed through this pointer: it is stderr, which must stay open, or the file
    // that viewLines owns, or null when no lines are wanted.
    std::FILE* viewOut = nullptr;
    if (o.ViewLinesPath == "-") {
        viewOut = stderr;
    } else if (!o.ViewLinesPath.empty()) {
        viewLines.reset(std::fopen(o.ViewLinesPath.c_str(), "w"));
        if (!viewLines) {
            std::fprintf(stderr, "kestrel-controller-sim: --view-lines %s: %s\n",
                         o.ViewLinesPath.c_str(), std::strerror(errno));
            return 1;
        }
        viewOut = viewLines.get();
    }

    CatchStopRequests();

    const bool live =
        o.Live == SimOptions::Live::On || (o.Live == SimOptions::Live::Auto && StdoutIsTerminal());
    LiveViewConfig view{.Listening = listening,
                        .StrokeMin = o.StrokeMin,
                        .StrokeMax = o.StrokeMax,
                        .Colour = StdoutIsTerminal()};

    FrameStats stats(static_cast<std::int64_t>(o.ExpectedIntervalMs * NsPerMs));
    // Filled only when a plot was asked for, since it grows by one sample for each position frame.
    std::vector<TraceSample> samples;
    bool acked = false;
    const std::int64_t start = MonotonicNowNs();
    const std::int64_t end = start + static_cast<std::int64_t>(o.DurationSeconds * NsPerSecond);
    constexpr std::int64_t redrawNs = 100 * NsPerMs;
    std::int64_t nextDraw = start;
    Summary shown;
    std::int64_t summarisedAt = start - NsPerSecond;
    // Hides the cursor and clears the screen. The cursor is shown again after the loop, so a
    // return added in between would leave the terminal without one.
    if (live) std::fputs("\x1b[?25l\x1b[2J", stdout);
    std::int64_t nextLine = start + NsPerSecond;

    // Always false without a frame limit; the run then ends by time or by a stop request.
    auto reached = [&] { return o.Frames && stats.Frames() >= *o.Frames; };
    while (!StopRequested() && !reached()) {
        const std::int64_t now = MonotonicNowNs();
        if (now >= end) break;
        if (live && now >= nextDraw) {
            // A long run has many intervals to sort: refresh those figures
            // once a second there, on every redraw while the run is short.
            if (stats.Frames() < 20'000 || now - summarisedAt >= NsPerSecond) {
                shown = stats.Summarize();
                summarisedAt = now;
            }
            view.Width = TerminalColumns();
            // Goes to the top left corner and writes over the old screen instead of clearing it,
            // which would flicker. Erasing to the end of each line, and below the last one,
            // removes what a longer earlier screen left.
            std::string screen = "\x1b[H";
            const std::string text = RenderLiveView(stats, shown, now, view);
            // Relies on every line of text, the last included, ending in a newline, because pos
            // moves on to just past the newline found.
            for (std::size_t pos = 0; pos < text.size();) {
                const auto nl = text.find('\n', pos);
                screen += text.substr(pos, nl - pos) + "\x1b[K\n";
                pos = nl + 1;
            }
            std::fputs((screen + "\x1b[J").c_str(), stdout);
            std::fflush(stdout);
            // Counted from now, so redraws missed during a busy stretch are dropped.
            nextDraw = now + redrawNs;
        }
        if (viewOut != nullptr && now >= nextLine) {
            std::fprintf(viewOut, "%s\n", RenderViewLine(stats, now, view).c_str());
            std::fflush(viewOut);
            // Counted from the previous due time, so the lines keep to whole seconds after the
            // start; after a stall the late ones follow at one per pass.
            nextLine += NsPerSecond;
        }
        // Sleeps until the nearest of the end, the next redraw and the next line; one already
        // overdue counts as 0.
        std::int64_t wait = end - now;
        if (live) wait = std::min(wait, std::max<std::int64_t>(nextDraw - now, 0));
        if (viewOut != nullptr) wait = std::min(wait, std::max<std::int64_t>(nextLine - now, 0));
        // The added 1 rounds up: with 0.4 ms left the wait is 1 ms, where 0 would spin until the
        // deadline. The cap of 1000 ms keeps the value within an int and brings the loop back to
        // its stop check at least once a second.
        if (!udp.WaitReadable(static_cast<int>(std::min<std::int64_t>(wait / NsPerMs + 1, 1000))))
            continue;
        // A bounded batch, then back to the clock and the view.
        Datagram d;
        // The limit is tested before Receive, so no datagram beyond it is taken off the socket.
        for (int i = 0; i < 256 && !reached() && Receive(udp, d); ++i) {
            const DecodedFrame f = DecodeConsoleFrame(d.Bytes);
            stats.Add(f, d.AtNs);
            const double t = stats.SecondsSinceStart(d.AtNs);
            if (f.Kind == FrameKind::Position && !o.PlotPath.empty())
                samples.push_back({t, f.Positions, f.Effects});
            if (csv) {
                const double csvT =
                    o.MonotonicTimes ? static_cast<double>(d.AtNs) / NsPerSecond : t;
                std::fprintf(
                    csv.get(), "%.6f,%s,%d,%d,%d,%d,%d,%d,%d,%u,%s,%zu\n", csvT, KindName(f.Kind),
                    f.Interval, f.Positions[0], f.Positions[1], f.Positions[2], f.Positions[3],
                    f.Positions[4], f.Positions[5], static_cast<unsigned>(f.Effects),
                    f.Kind == FrameKind::Bad ? FrameFaultName(f.Fault) : "", d.Bytes.size());
            }
            // Goes to the sender of the first frame that is not bad. The flag is set before
            // sending, so a failed send is reported but not tried again.
            if (o.Ack && !acked && f.Kind != FrameKind::Bad) {
                acked = true;
                const auto& ack = kestrel::ControllerAckFrame;
                std::string unused;
                const bool sent = udp.SendTo(ack, d.From, unused);
                view.Note = (sent ? "acknowledgement sent to " : "acknowledgement failed to ") +
                            EndpointText(d.From);
                if (!live) std::fprintf(stderr, "kestrel-controller-sim: %s\n", view.Note.c_str());
            }
        }
    }
    udp.Close();
    if (live) std::fputs("\x1b[?25h\n", stdout);

    // Worked out afresh, because the live view's figures can be up to a second old and are never
    // filled without it.
    const Summary s = stats.Summarize();
    // With JSON asked for, the readable summary moves to stderr to keep it apart from the JSON on
    // stdout.
    if (!o.Quiet) std::fputs(SummaryText(s).c_str(), o.Json ? stderr : stdout);
    if (o.Json) std::printf("%s\n", SummaryJson(s).c_str());
    std::fflush(stdout);

    int code = 0;
    // A time limit or stop request that comes before the wanted number of frames makes the exit
    // code 1, but the summary is already out and the plot is still drawn.
    if (o.Frames && !reached()) {
        std::fprintf(stderr, "kestrel-controller-sim: %lld of %lld frames before the run ended\n",
                     static_cast<long long>(stats.Frames()), static_cast<long long>(*o.Frames));
        code = 1;
    }
    if (!o.PlotPath.empty() && !SavePlot(o, samples, stats, s)) {
        std::fprintf(stderr, "kestrel-controller-sim: --plot %s: cannot write the picture\n",
                     o.PlotPath.c_str());
        code = 1;
    }
    return code;
}
