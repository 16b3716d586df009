// How many valid six-axis pose messages a second the console absorbs on its
// one thread while its output cycle keeps time, beside a bare recvmmsg loop
// fed the same way in the same run: the limit of the socket path.
//
//   run_in_netns.sh message_rate_bench [--duration S] [--sustain-rate N] [--senders N]
//       [--warmup S] [--json] [--json-file PATH] [--dump PATH] [--check]
//
// The console runs in this process on the main thread: the same EventLoopPort,
// UdpEndpoint (recvmmsg, batches of 64, 4 MB queue), parser, six-leg solver and
// absolute-deadline output timer as kestrel-headless, prepared so that every
// message is solved; only ParseMotionMessage is wrapped to count. Three loads
// of `duration` seconds each, 36-byte poses sent with sendmmsg to loopback:
//   sustained  one sender paced at --sustain-rate (bursts every 1 ms) to the
//              console on 1030: is every message absorbed, and does the
//              output cycle keep its timing? This is what the targets judge.
//   capacity   --senders unpaced senders to the console: the most it absorbs.
//   bare       the same senders to a bare recvmmsg loop on 1031.
// Frames on 7408 and a clock_nanosleep reference on 7409 are stamped by the
// kernel as in output_cycle_bench. With two cores, an unpaced sender and the
// console each take one, leaving nothing for anything else: the capacity
// phase's frame timing is shown, not judged.
#include <QCoreApplication>
#include <QMetaObject>
#include <QNetworkProxyFactory>
#include <QStringList>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_options.h"
#include "bench/frame_timing.h"
#include "session/console_session.h"
#include "session/thread_handoff.h"

namespace {

using namespace kestrel::bench;

constexpr std::uint16_t BarePort = 1031;

using Options = MessageRateOptions;

// The console's own session on its real endpoints and timers, prepared.
class InProcessConsole {
  public:
    kestrel::MotionSettings Settings() const {
        kestrel::MotionSettings s;
        s.FullTimeMs = 1000; // a 0.5 s prepare ramp, over before the warm-up ends
        return s;
    }
    kestrel::ConsoleSession Session{{std::string(), true, Settings()}};
    bool Start() {
        bool failed = false;
        QObject::connect(&Session, &kestrel::ConsoleSession::endpointFailed,
                         [&failed](kestrel::Endpoint) { failed = true; });
        Session.Start();
        if (failed) return false;
        Session.Prepare();
        return true;
    }
    // Asked of the session in its own thread, at the start and end of each load.
    std::uint64_t Absorbed() {
        std::promise<std::uint64_t> n;
        kestrel::HandOff(&Session, [this, &n] { n.set_value(Session.MessagesHandled()); });
        return n.get_future().get();
    }
};

// The physical limit: recvmmsg into fixed buffers, counting, nothing else.
class BareLoop {
  public:
    bool Start(std::string& error) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int rcvbuf = 4 * 1024 * 1024; // the console's queue depth
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        const timeval timeout{0, 100'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(BarePort);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            error = std::string("bind 1031: ") + std::strerror(errno);
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    ~BareLoop() { Stop(); }
    std::uint64_t Received() const { return received_.load(std::memory_order_relaxed); }
    double CpuSeconds() const { return cpu_; }

  private:
    void Run() {
        constexpr int batch = 64;
        static std::uint8_t buffers[batch][257];
        iovec iov[batch];
        mmsghdr msgs[batch]{};
        for (int i = 0; i < batch; ++i) {
            iov[i] = {buffers[i], 256};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        std::uint64_t n = 0;
        while (!stop_) {
            const int got = ::recvmmsg(fd_, msgs, batch, MSG_WAITFORONE, nullptr);
            if (got > 0) {
                n += static_cast<unsigned>(got);
                received_.store(n, std::memory_order_relaxed);
            }
        }
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        cpu_ = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9;
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> received_{0};
    double cpu_ = 0;
    std::thread thread_;
};

struct Load {
    std::uint64_t Sent = 0;
    double SendSeconds = 0;
    std::uint64_t Absorbed = 0;
    long long RcvbufErrors = 0;
    double ReceiverCpuSeconds = 0;
    double SenderCpuSeconds = 0;
    CpuTimes Machine;
    std::int64_t BeginReal = 0, EndReal = 0;
    double SentPerSecond() const {
        return SendSeconds > 0 ? static_cast<double>(Sent) / SendSeconds : 0;
    }
    double AbsorbedPerSecond() const {
        return SendSeconds > 0 ? static_cast<double>(Absorbed) / SendSeconds : 0;
    }
    // What the receiving thread would take on a core of its own.
    double PerCpuSecond() const {
        return ReceiverCpuSeconds > 0 ? static_cast<double>(Absorbed) / ReceiverCpuSeconds : 0;
    }
};

// `senders` senders to `port` for the duration, each paced at `rate` (0:
// unpaced); `received` reads the receiver's count, `receiverCpu` its time.
template <typename Count, typename Cpu>
Load RunLoad(const Options& o, std::uint16_t port, int senderCount, double rate, Count received,
             Cpu receiverCpu) {
    Load l;
    const auto snmpBefore = ReadUdpCounters();
    const std::uint64_t receivedBefore = received();
    const double cpuBefore = receiverCpu();
    const CpuTimes machineBefore = ReadCpuTimes();
    std::vector<std::unique_ptr<MessageSender>> senders;
    const MessageSender::Options so{
        .Port = port,
        .RatePerSecond = rate,
        .BurstNs = 1'000'000,
        .MaxSeconds = o.DurationS,
        // Far above what one core can send; the time bound is what ends it.
        .MaxMessages = static_cast<std::uint64_t>(o.DurationS * 5e6),
    };
    l.BeginReal = RealtimeNs();
    for (int i = 0; i < senderCount; ++i) {
        senders.push_back(std::make_unique<MessageSender>(so, PoseMessages(256)));
        std::string error;
        if (!senders.back()->Start(error)) std::fprintf(stderr, "sender: %s\n", error.c_str());
    }
    for (auto& s : senders) {
        s->Wait();
        l.Sent += s->Sent();
        l.SendSeconds = std::max(l.SendSeconds, s->ActiveSeconds());
        l.SenderCpuSeconds += s->CpuSeconds();
    }
    l.EndReal = RealtimeNs();
    l.Machine = ReadCpuTimes() - machineBefore;
    // What is still queued is absorbed after the senders stop; let it drain.
    SleepUntilMonotonic(MonotonicNs() + 300'000'000);
    l.Absorbed = received() - receivedBefore;
    l.ReceiverCpuSeconds = receiverCpu() - cpuBefore;
    const auto snmpAfter = ReadUdpCounters();
    l.RcvbufErrors = snmpAfter.at("RcvbufErrors") - snmpBefore.at("RcvbufErrors");
    return l;
}
void PrintLoad(const char* name, const Load& l) {
    std::printf("%-14s: sent %llu (%.0f/s)  absorbed %llu (%.0f/s)  receive-buffer drops %lld  "
                "receiver cpu %.0f%% (%.2f us/message)  sender cpu %.0f%%\n"
                "                %s\n",
                name, static_cast<unsigned long long>(l.Sent), l.SentPerSecond(),
                static_cast<unsigned long long>(l.Absorbed), l.AbsorbedPerSecond(), l.RcvbufErrors,
                100.0 * l.ReceiverCpuSeconds / l.SendSeconds,
                l.Absorbed ? 1e6 * l.ReceiverCpuSeconds / static_cast<double>(l.Absorbed) : 0.0,
                100.0 * l.SenderCpuSeconds / l.SendSeconds,
                FormatCpu(l.Machine, l.SendSeconds).c_str());
}

std::string LoadJson(const Load& l) {
    char buf[768];
    std::snprintf(
        buf, sizeof buf,
        "{\"sent\": %llu, \"sent_per_s\": %.0f, \"absorbed\": %llu, \"absorbed_per_s\": %.0f, "
        "\"rcvbuf_errors\": %lld, \"receiver_cpu_s\": %.3f, \"per_cpu_second\": %.0f, "
        "\"sender_cpu_s\": %.3f, "
        "\"machine\": %s, \"seconds\": %.3f}",
        static_cast<unsigned long long>(l.Sent), l.SentPerSecond(),
        static_cast<unsigned long long>(l.Absorbed), l.AbsorbedPerSecond(), l.RcvbufErrors,
        l.ReceiverCpuSeconds, l.PerCpuSecond(), l.SenderCpuSeconds,
        CpuJson(l.Machine, l.SendSeconds).c_str(), l.SendSeconds);
    return buf;
}

} // namespace

int main(int argc, char** argv) {
    const QStringList arguments = ArgumentList(argc, argv);
    const auto parsed = ParseMessageRateArgs(arguments);
    if (const auto code = EndsAtTheCommandLine(parsed, "message_rate_bench", KESTREL_VERSION,
                                               &MessageRateHelpText, argc, argv))
        return *code;
    const Options& o = *parsed.Options;
    std::string why;
    if (!InsidePrivateNamespace(why)) {
        std::fprintf(stderr, "message_rate_bench: refusing to run: %s\n", why.c_str());
        return 77;
    }
    const std::string loadBefore = LoadAverage();
    // The reference before Qt or any thread exists here.
    const pid_t reference =
        StartReferenceSender(ReferenceFramePort, o.WarmupS + 3 * o.DurationS + 15);
    if (reference < 0) return 2;

    QCoreApplication app(argc, argv);
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    InProcessConsole console;
    FrameLog log({ConsoleFramePort, ReferenceFramePort});
    std::string error;
    if (!console.Start() || !log.Start(error)) {
        std::fprintf(stderr, "message_rate_bench: cannot start: %s\n", error.c_str());
        StopChild(reference);
        return 2;
    }
    const pthread_t consoleThread = ::pthread_self();

    Load sustained, capacity, bare;
    bool bareOk = true;
    std::thread control([&] {
        SleepUntilMonotonic(MonotonicNs() + static_cast<std::int64_t>(o.WarmupS * 1e9));
        auto absorbed = [&] { return console.Absorbed(); };
        auto consoleCpu = [&] { return ThreadCpuSeconds(consoleThread); };
        sustained = RunLoad(o, ConsoleCommandPort, 1, o.SustainRate, absorbed, consoleCpu);
        capacity = RunLoad(o, ConsoleCommandPort, o.Senders, 0, absorbed, consoleCpu);
        BareLoop loop;
        std::string bareError;
        if (loop.Start(bareError)) {
            bare = RunLoad(
                o, BarePort, o.Senders, 0, [&] { return loop.Received(); }, [] { return 0.0; });
            loop.Stop();
            bare.ReceiverCpuSeconds = loop.CpuSeconds();
        } else {
            std::fprintf(stderr, "bare loop: %s\n", bareError.c_str());
            bareOk = false;
        }
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    control.join();
    log.Stop();
    if (!o.Dump.empty() && !log.Dump(o.Dump))
        std::fprintf(stderr, "cannot write %s\n", o.Dump.c_str());
    StopChild(reference);

    // The output cycle during a load, whole periods inside it, and the
    // reference over the same span.
    const auto consoleStamps = log.Arrivals(ConsoleFramePort);
    const auto referenceStamps = log.Arrivals(ReferenceFramePort);
    auto during = [&](const Load& l, CycleFigures& cycle, CycleFigures& ref) {
        const int frames =
            std::max(0, static_cast<int>((l.EndReal - l.BeginReal) / FramePeriodNs) - 1);
        cycle = AnalyzeWindow(consoleStamps, l.BeginReal, frames);
        const std::int64_t anchor = cycle.Received > 0 ? cycle.FirstStamp : l.BeginReal;
        ref = AnalyzeWindow(referenceStamps, anchor - FramePeriodNs / 2, frames);
    };
    CycleFigures cycle, ref, capacityCycle, capacityRef;
    during(sustained, cycle, ref);
    during(capacity, capacityCycle, capacityRef);
    const std::string loadAfter = LoadAverage();

    struct Target {
        std::string What;
        bool Met;
    };
    std::vector<Target> targets;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "sustained: absorbed %.0f/s >= 200000/s, all that was sent (%llu of %llu, %lld "
                  "receive-buffer drops)",
                  sustained.AbsorbedPerSecond(),
                  static_cast<unsigned long long>(sustained.Absorbed),
                  static_cast<unsigned long long>(sustained.Sent), sustained.RcvbufErrors);
    targets.push_back({buf, sustained.AbsorbedPerSecond() >= 200'000 &&
                                sustained.Absorbed == sustained.Sent &&
                                sustained.RcvbufErrors == 0});
    const double share =
        bare.AbsorbedPerSecond() > 0 ? capacity.AbsorbedPerSecond() / bare.AbsorbedPerSecond() : 0;
    std::snprintf(buf, sizeof buf,
                  "capacity: console %.0f/s is %.0f%% of the bare loop's %.0f/s (>= 50%%)",
                  capacity.AbsorbedPerSecond(), 100 * share, bare.AbsorbedPerSecond());
    targets.push_back({buf, bareOk && share >= 0.5});
    // A bare loop that is not saturated only shows the sender's limit; its
    // messages per CPU-second show what it would take on a core of its own.
    const double cpuShare =
        bare.PerCpuSecond() > 0 ? capacity.PerCpuSecond() / bare.PerCpuSecond() : 0;
    std::snprintf(buf, sizeof buf,
                  "capacity per receiving CPU-second: console %.0f is %.0f%% of the bare loop's "
                  "%.0f (>= 50%%)",
                  capacity.PerCpuSecond(), 100 * cpuShare, bare.PerCpuSecond());
    targets.push_back({buf, bareOk && cpuShare >= 0.5});
    const int shared = std::min(cycle.Lost, LossesSharedWithReference(cycle, ref));
    std::snprintf(buf, sizeof buf,
                  "sustained: no frame lost but in stalls the reference shared (%d lost, %d "
                  "shared; %d/%d, %d doubled)",
                  cycle.Lost, shared, cycle.Received, cycle.Expected, cycle.Duplicates);
    targets.push_back({buf, cycle.Lost - shared == 0 && cycle.Duplicates == 0});
    std::snprintf(buf, sizeof buf, "sustained: median |interval-50| %.3f <= 0.100 ms",
                  cycle.MedianDevMs);
    targets.push_back({buf, cycle.MedianDevMs <= 0.1});
    std::snprintf(buf, sizeof buf,
                  "sustained: p99 |interval-50| %.3f <= reference p99 + 1 = %.3f ms",
                  cycle.P99DevMs, ref.P99DevMs + 1.0);
    targets.push_back({buf, cycle.P99DevMs <= ref.P99DevMs + 1.0});
    std::snprintf(buf, sizeof buf, "sustained: drift %+.3f ms within +-1 ms (over %.0f s)",
                  cycle.DriftMs, cycle.ElapsedS);
    targets.push_back({buf, std::fabs(cycle.DriftMs) <= 1.0});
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
                     "{\n  \"duration_s\": %.1f, \"sustain_rate\": %.0f, \"senders\": %d, "
                     "\"loadavg_before\": \"%s\", \"loadavg_after\": \"%s\",\n",
                     o.DurationS, o.SustainRate, o.Senders, loadBefore.c_str(), loadAfter.c_str());
        std::fprintf(jf, "  \"sustained\": %s,\n  \"capacity\": %s,\n  \"bare\": %s,\n",
                     LoadJson(sustained).c_str(), LoadJson(capacity).c_str(),
                     LoadJson(bare).c_str());
        std::fprintf(jf, "  \"cycle_sustained\": %s,\n  \"reference_sustained\": %s,\n",
                     FiguresJson(cycle).c_str(), FiguresJson(ref).c_str());
        std::fprintf(jf, "  \"cycle_capacity\": %s,\n  \"reference_capacity\": %s,\n",
                     FiguresJson(capacityCycle).c_str(), FiguresJson(capacityRef).c_str());
        std::fprintf(jf, "  \"targets\": [\n");
        for (std::size_t i = 0; i < targets.size(); ++i)
            std::fprintf(jf, "    {\"target\": \"%s\", \"met\": %s}%s\n", targets[i].What.c_str(),
                         targets[i].Met ? "true" : "false", i + 1 < targets.size() ? "," : "");
        std::fprintf(jf, "  ],\n  \"missed\": %d\n}\n", missed);
        if (jf != stdout) std::fclose(jf);
    }
    if (!o.Json) {
        std::printf("load average before: %s  after: %s\n", loadBefore.c_str(), loadAfter.c_str());
        std::printf("setup: %.0f s a load; sustained: 1 sender paced at %.0f/s; capacity and bare: "
                    "%d unpaced sender(s); 2 cores for senders, console and receivers\n",
                    o.DurationS, o.SustainRate, o.Senders);
        PrintLoad("sustained", sustained);
        std::printf("  cycle       : %s\n", FormatFigures(cycle).c_str());
        std::printf("  reference   : %s\n", FormatFigures(ref).c_str());
        PrintLoad("capacity", capacity);
        std::printf("  cycle       : %s  (not judged)\n", FormatFigures(capacityCycle).c_str());
        std::printf("  reference   : %s\n", FormatFigures(capacityRef).c_str());
        PrintLoad("bare loop", bare);
        for (const auto& t : targets)
            std::printf("%s %s\n", t.Met ? "met   " : "MISSED", t.What.c_str());
    }
    return o.Check && missed > 0 ? 1 : 0;
}
