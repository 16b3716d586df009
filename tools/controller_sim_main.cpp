// kestrel-controller-sim: stands where the motion controller stands and
// checks what the console sends it. See --help.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "net/controller_frames.h"
#include "tools/frame_stats.h"
#include "tools/live_view.h"
#include "tools/sim_options.h"
#include "tools/trace_plot.h"

namespace {

using namespace kestrel::tools;
using kestrel::DecodeConsoleFrame;
using kestrel::DecodedFrame;
using kestrel::FrameFaultName;
using kestrel::FrameKind;

volatile std::sig_atomic_t stopSignal = 0;
void OnSignal(int) {
    stopSignal = 1;
}

std::int64_t ClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t{ts.tv_sec} * NsPerSecond + ts.tv_nsec;
}

// One datagram with its arrival on CLOCK_MONOTONIC. The kernel stamps it on
// arrival (SO_TIMESTAMPNS, wall clock); moving that stamp onto the monotonic
// clock right after the read keeps it immune to wall-clock steps without
// charging the time the datagram waited while the view was being drawn.
struct Datagram {
    std::vector<std::uint8_t> Bytes;
    std::int64_t AtNs = 0;
    sockaddr_in From{};
};

bool Receive(int fd, Datagram& d) {
    std::array<std::uint8_t, 2048> buffer;
    alignas(cmsghdr) std::array<char, 256> control;
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &d.From;
    msg.msg_namelen = sizeof d.From;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return false;
    const std::int64_t mono = ClockNs(CLOCK_MONOTONIC);
    const std::int64_t real = ClockNs(CLOCK_REALTIME);
    d.AtNs = mono;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            const std::int64_t kernel = std::int64_t{ts.tv_sec} * NsPerSecond + ts.tv_nsec;
            // A stamp from the future would mean the wall clock stepped back
            // in between: then the read time is the better guess.
            if (kernel <= real) d.AtNs = mono - (real - kernel);
        }
    }
    // With MSG_TRUNC n is the full length even when it did not fit; a frame
    // that long is bad anyway, and its first bytes are all that is needed.
    d.Bytes.assign(buffer.begin(), buffer.begin() + std::min<ssize_t>(n, buffer.size()));
    if (static_cast<std::size_t>(n) > buffer.size()) d.Bytes.resize(static_cast<std::size_t>(n), 0);
    return true;
}

std::string Address(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

int TerminalWidth() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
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
    return "?";
}

bool SavePlot(const SimOptions& o, const std::vector<TraceSample>& samples, const FrameStats& stats,
              const Summary& s) {
    // The picture needs fonts but no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "kestrel-controller-sim";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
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

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(o.Port);
    if (inet_pton(AF_INET, o.Bind.c_str(), &local.sin_addr) != 1) {
        std::fprintf(stderr, "kestrel-controller-sim: --bind %s: not an IPv4 address\n",
                     o.Bind.c_str());
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "kestrel-controller-sim: cannot listen on %s:%u: %s\n", o.Bind.c_str(),
                     static_cast<unsigned>(o.Port), std::strerror(errno));
        return 1;
    }
    socklen_t len = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    const std::string listening = Address(local);
    std::fprintf(stderr, "kestrel-controller-sim: listening on %s\n", listening.c_str());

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

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    const bool live = o.Live == SimOptions::Live::On ||
                      (o.Live == SimOptions::Live::Auto && isatty(STDOUT_FILENO) == 1);
    LiveViewConfig view{.Listening = listening,
                        .StrokeMin = o.StrokeMin,
                        .StrokeMax = o.StrokeMax,
                        .Colour = isatty(STDOUT_FILENO) == 1};

    FrameStats stats(static_cast<std::int64_t>(o.ExpectedIntervalMs * NsPerMs));
    std::vector<TraceSample> samples;
    bool acked = false;
    const std::int64_t start = ClockNs(CLOCK_MONOTONIC);
    const std::int64_t end = start + static_cast<std::int64_t>(o.DurationSeconds * NsPerSecond);
    constexpr std::int64_t redrawNs = 100 * NsPerMs;
    std::int64_t nextDraw = start;
    Summary shown;
    std::int64_t summarisedAt = start - NsPerSecond;
    if (live) std::fputs("\x1b[?25l\x1b[2J", stdout);
    std::int64_t nextLine = start + NsPerSecond;

    auto reached = [&] { return o.Frames && stats.Frames() >= *o.Frames; };
    while (!stopSignal && !reached()) {
        const std::int64_t now = ClockNs(CLOCK_MONOTONIC);
        if (now >= end) break;
        if (live && now >= nextDraw) {
            // A long run has many intervals to sort: refresh those figures
            // once a second there, on every redraw while the run is short.
            if (stats.Frames() < 20'000 || now - summarisedAt >= NsPerSecond) {
                shown = stats.Summarize();
                summarisedAt = now;
            }
            view.Width = TerminalWidth();
            std::string screen = "\x1b[H";
            const std::string text = RenderLiveView(stats, shown, now, view);
            for (std::size_t pos = 0; pos < text.size();) {
                const auto nl = text.find('\n', pos);
                screen += text.substr(pos, nl - pos) + "\x1b[K\n";
                pos = nl + 1;
            }
            std::fputs((screen + "\x1b[J").c_str(), stdout);
            std::fflush(stdout);
            nextDraw = now + redrawNs;
        }
        if (viewOut != nullptr && now >= nextLine) {
            std::fprintf(viewOut, "%s\n", RenderViewLine(stats, now, view).c_str());
            std::fflush(viewOut);
            nextLine += NsPerSecond;
        }
        std::int64_t wait = end - now;
        if (live) wait = std::min(wait, std::max<std::int64_t>(nextDraw - now, 0));
        if (viewOut != nullptr) wait = std::min(wait, std::max<std::int64_t>(nextLine - now, 0));
        pollfd pfd{fd, POLLIN, 0};
        const int ready =
            poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(wait / NsPerMs + 1, 1000)));
        if (ready <= 0) continue;
        // A bounded batch, then back to the clock and the view.
        Datagram d;
        for (int i = 0; i < 256 && !reached() && Receive(fd, d); ++i) {
            const DecodedFrame f = DecodeConsoleFrame(d.Bytes);
            stats.Add(f, d.AtNs);
            const double t = stats.SecondsSinceStart(d.AtNs);
            if (f.Kind == FrameKind::Position && !o.PlotPath.empty())
                samples.push_back({t, f.Positions, f.Effects});
            if (csv) {
                std::fprintf(
                    csv.get(), "%.6f,%s,%d,%d,%d,%d,%d,%d,%d,%u,%s,%zu\n", t, KindName(f.Kind),
                    f.Interval, f.Positions[0], f.Positions[1], f.Positions[2], f.Positions[3],
                    f.Positions[4], f.Positions[5], static_cast<unsigned>(f.Effects),
                    f.Kind == FrameKind::Bad ? FrameFaultName(f.Fault) : "", d.Bytes.size());
            }
            if (o.Ack && !acked && f.Kind != FrameKind::Bad) {
                acked = true;
                const auto& ack = kestrel::ControllerAckFrame;
                const bool sent = sendto(fd, ack.data(), ack.size(), 0,
                                         reinterpret_cast<const sockaddr*>(&d.From),
                                         sizeof d.From) == static_cast<ssize_t>(ack.size());
                view.Note = (sent ? "acknowledgement sent to " : "acknowledgement failed to ") +
                            Address(d.From);
                if (!live) std::fprintf(stderr, "kestrel-controller-sim: %s\n", view.Note.c_str());
            }
        }
    }
    close(fd);
    if (live) std::fputs("\x1b[?25h\n", stdout);

    const Summary s = stats.Summarize();
    if (!o.Quiet) std::fputs(SummaryText(s).c_str(), o.Json ? stderr : stdout);
    if (o.Json) std::printf("%s\n", SummaryJson(s).c_str());
    std::fflush(stdout);

    int code = 0;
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
