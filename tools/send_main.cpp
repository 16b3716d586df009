// kestrel-send: the game side of the console's command port. See --help.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/send_schedule.h"

namespace {

using namespace kestrel::tools;

volatile std::sig_atomic_t stopSignal = 0;
void OnSignal(int) {
    stopSignal = 1;
}

class MonotonicClock : public SendClock {
  public:
    std::int64_t NowNs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    // Absolute deadlines: an interrupted or late wake-up never shifts the
    // messages after it. A signal ends the sleep early; the caller looks.
    void SleepUntilNs(std::int64_t deadline) override {
        const timespec ts{static_cast<time_t>(deadline / 1'000'000'000),
                          static_cast<long>(deadline % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
};

void Warn(const std::string& text) {
    std::fprintf(stderr, "kestrel-send: warning: %s\n", text.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParseOutcome parsed = ParseSendArgs(args);
    if (parsed.help) {
        std::fputs(SendUsage().c_str(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::printf("kestrel-send %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!parsed.plan) {
        std::fprintf(stderr, "kestrel-send: %s\n", parsed.error.c_str());
        return 2;
    }
    const SendPlan& plan = *parsed.plan;
    for (const auto& w : parsed.warnings)
        Warn(w);

    std::string csvText;
    if (plan.source == SendPlan::Source::Csv) {
        std::ifstream in(plan.csvPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kestrel-send: --csv %s: %s\n", plan.csvPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        csvText = text.str();
    }
    const ScheduleOutcome made = MakeSchedule(plan, csvText);
    if (!made.schedule) {
        std::fprintf(stderr, "kestrel-send: %s\n", made.error.c_str());
        return 2;
    }
    for (const auto& w : made.warnings)
        Warn(w);
    const Schedule& schedule = *made.schedule;

    if (plan.source == SendPlan::Source::Raw) {
        const auto& raw = plan.raw;
        const auto parsedRaw = kestrel::ParseMotionMessage(
            std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
        if (parsedRaw.kind == kestrel::MessageKind::Dropped)
            Warn("the console drops this text: it is no motion message");
    }

    if (plan.dryRun) {
        for (std::size_t i = 0; i < schedule.Size(); ++i) {
            const Timed t = schedule.At(i);
            std::printf("%.4f %s\n", t.atSeconds, t.message.c_str());
        }
        return 0;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(plan.port);
    if (const int rc = getaddrinfo(plan.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        std::fprintf(stderr, "kestrel-send: --to %s: %s\n", plan.host.c_str(), gai_strerror(rc));
        return 1;
    }
    sockaddr_in to{};
    std::memcpy(&to, found->ai_addr, sizeof to);
    freeaddrinfo(found);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "kestrel-send: socket: %s\n", std::strerror(errno));
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::string lastError;
    MonotonicClock clock;
    const auto send = [&](std::string_view message) {
        if (plan.verbose) std::printf("%s\n", std::string(message).c_str());
        const bool ok =
            sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(message.size());
        if (!ok) lastError = std::strerror(errno);
        return ok;
    };
    const auto started = clock.NowNs();
    const RunResult r = RunSchedule(schedule, clock, send, [] { return stopSignal != 0; });
    const double seconds = static_cast<double>(clock.NowNs() - started) / 1e9;
    close(fd);

    if (!plan.quiet)
        std::fprintf(
            stderr, "kestrel-send: sent %lld message%s to %s:%u in %.3f s (worst %.2f ms late)%s\n",
            static_cast<long long>(r.sent), r.sent == 1 ? "" : "s", plan.host.c_str(),
            static_cast<unsigned>(plan.port), seconds, static_cast<double>(r.maxLateNs) / 1e6,
            r.interrupted ? ", interrupted" : "");
    if (r.failed > 0)
        std::fprintf(stderr, "kestrel-send: %lld sends failed: %s\n",
                     static_cast<long long>(r.failed), lastError.c_str());
    if (r.interrupted) return 130;
    return r.failed > 0 ? 1 : 0;
}
