// kestrel-send: the game side of the console's command port. See --help.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/listen_report.h"
#include "tools/monotonic_clock.h"
#include "tools/send_schedule.h"
#include "tools/udp_socket.h"

namespace {

using namespace kestrel::tools;

void Warn(const std::string& text) {
    std::fprintf(stderr, "kestrel-send: warning: %s\n", text.c_str());
}

// The milliseconds are appended where strftime stopped: %H:%M:%S yields 8 characters, so the
// fraction starts at buf + 8. Integer division cuts instead of rounding, so 999,999,999 ns prints
// as .999 and cannot spill into the next second.
std::string LocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const tm local = LocalCalendarTime(ts.tv_sec);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld", ts.tv_nsec / 1'000'000);
    return buf;
}

// Stands where the console stands. Reads with room for any UDP datagram and
// MSG_TRUNC, so a datagram longer than the console's 256 bytes is seen at
// its true length and reported as the console would treat it: dropped whole.
int Listen(const ListenPlan& plan) {
    UdpSocket udp;
    if (const std::string why = udp.Open(); !why.empty()) {
        std::fprintf(stderr, "kestrel-send: socket: %s\n", why.c_str());
        return 1;
    }
    if (const std::string why = udp.Bind({0, plan.Port}); !why.empty()) {
        std::fprintf(stderr, "kestrel-send: listen on port %u: %s\n",
                     static_cast<unsigned>(plan.Port), why.c_str());
        return 1;
    }
    CatchStopRequests();
    // The port is read back from the socket, not from the plan, because with --port 0 the system
    // picks one and the user has to learn which.
    std::fprintf(stderr, "kestrel-send: listening on 0.0.0.0:%u\n",
                 static_cast<unsigned>(udp.LocalEndpoint().Port));

    MonotonicClock clock;
    const std::int64_t started = clock.NowNs();
    const auto deadline = started + static_cast<std::int64_t>(plan.DurationSeconds * 1e9);
    std::vector<std::uint8_t> buffer(65536);
    ListenTally tally;
    while (!StopRequested() && (!plan.Count || tally.Heard() < *plan.Count)) {
        const std::int64_t left = deadline - clock.NowNs();
        if (left <= 0) break;
        // The added 1 rounds up, so a remainder under a millisecond still waits instead of
        // spinning on a zero timeout: 2,500,000 ns left gives 3 ms. The cap of 1000 ms brings the
        // loop back to its stop check about once a second, even if a signal lands just before the
        // wait begins.
        const auto waitMs = static_cast<int>(std::min<std::int64_t>(left / 1'000'000 + 1, 1000));
        if (!udp.WaitReadable(waitMs)) continue; // time, or a signal: the loop looks
        const auto heard = udp.Receive(buffer);
        if (!heard) continue;
        // Length is the datagram's true size and can exceed what was stored, so the view is cut to
        // the buffer before the bytes are read.
        const std::span<const std::uint8_t> bytes(buffer.data(),
                                                  std::min(heard->Length, buffer.size()));
        const std::string sender = EndpointText(heard->From);
        std::printf("%s\n", HeardLine(LocalTime(), sender, bytes).c_str());
        // Piped output is block-buffered; without the flush, lines would reach a reader late and
        // in bursts.
        std::fflush(stdout);
        tally.Add(kestrel::ExplainDatagram(bytes));
    }
    udp.Close();
    if (!plan.Quiet)
        std::fprintf(stderr, "kestrel-send: heard %s in %.3f s%s\n", tally.Summary().c_str(),
                     static_cast<double>(clock.NowNs() - started) / 1e9,
                     StopRequested() ? ", interrupted" : "");
    return 0;
}

} // namespace

// Exit codes: 0 for done, 1 for a network failure or failed sends, 2 for refused input, 130 for a
// sending run that was interrupted. An interrupted listen still returns 0.
int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const ParseOutcome parsed = ParseSendArgs(args);
    if (parsed.Help) {
        std::fputs(parsed.Usage.c_str(), stdout);
        return 0;
    }
    if (parsed.Version) {
        std::printf("kestrel-send %s\n", KESTREL_VERSION);
        return 0;
    }
    // Must come before the test for a missing Plan: a listen command leaves Plan unset without an
    // error and would otherwise end as a refusal with no text.
    if (parsed.Listen) return Listen(*parsed.Listen);
    if (!parsed.Plan) {
        std::fprintf(stderr, "kestrel-send: %s\n", parsed.Error.c_str());
        return 2;
    }
    const SendPlan& plan = *parsed.Plan;
    for (const auto& w : parsed.Warnings)
        Warn(w);

    std::string csvText;
    if (plan.Source == SendPlan::Source::Csv) {
        std::ifstream in(plan.CsvPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kestrel-send: --csv %s: %s\n", plan.CsvPath.c_str(),
                         std::strerror(errno));
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        csvText = text.str();
    }
    // The schedule is made before a host is looked up or a socket opened, so a refused CSV ends
    // with code 2 and nothing sent. csvText is empty unless the source is a CSV.
    const ScheduleOutcome made = MakeSchedule(plan, csvText);
    if (!made.Schedule) {
        std::fprintf(stderr, "kestrel-send: %s\n", made.Error.c_str());
        return 2;
    }
    for (const auto& w : made.Warnings)
        Warn(w);
    const Schedule& schedule = *made.Schedule;

    // Raw text the console would not accept draws a warning and still goes out, so malformed
    // datagrams can be sent on purpose.
    if (plan.Source == SendPlan::Source::Raw) {
        const auto& raw = plan.Raw;
        const auto e = kestrel::ExplainDatagram(
            std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
        if (e.Verdict != kestrel::Verdict::Accepted)
            Warn("raw text " + kestrel::DescribeDatagram(e));
    }

    // A dry run ends before the host is resolved, so it works without a network and with a name
    // that does not resolve.
    if (plan.DryRun) {
        for (std::size_t i = 0; i < schedule.Size(); ++i) {
            const Timed t = schedule.At(i);
            std::printf("%.4f %s\n", t.AtSeconds, t.Message.c_str());
        }
        return 0;
    }

    Ipv4Endpoint to;
    if (const std::string why = ResolveIpv4(plan.Host, plan.Port, to); !why.empty()) {
        std::fprintf(stderr, "kestrel-send: --to %s: %s\n", plan.Host.c_str(), why.c_str());
        return 1;
    }
    UdpSocket udp;
    if (const std::string why = udp.Open(); !why.empty()) {
        std::fprintf(stderr, "kestrel-send: socket: %s\n", why.c_str());
        return 1;
    }

    CatchStopRequests();

    std::string lastError;
    MonotonicClock clock;
    // The message is a view with no promised terminator, hence the copy for %s. lastError is
    // shared by the whole run, so the report below has one error text however many sends failed.
    const auto send = [&](std::string_view message) {
        if (plan.Verbose) std::printf("%s\n", std::string(message).c_str());
        return udp.SendTo(
            std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), to,
            lastError);
    };
    const auto started = clock.NowNs();
    const RunResult r = RunSchedule(schedule, clock, send, [] { return StopRequested(); });
    const double seconds = static_cast<double>(clock.NowNs() - started) / 1e9;
    udp.Close();

    if (!plan.Quiet)
        std::fprintf(
            stderr, "kestrel-send: sent %lld message%s to %s:%u in %.3f s (worst %.2f ms late)%s\n",
            static_cast<long long>(r.Sent), r.Sent == 1 ? "" : "s", plan.Host.c_str(),
            static_cast<unsigned>(plan.Port), seconds, static_cast<double>(r.MaxLateNs) / 1e6,
            r.Interrupted ? ", interrupted" : "");
    // Failures are reported even under --quiet, which silences just the summary.
    if (r.Failed > 0)
        std::fprintf(stderr, "kestrel-send: %lld sends failed: %s\n",
                     static_cast<long long>(r.Failed), lastError.c_str());
    // An interruption outranks failed sends. 130 is the shell's convention for Ctrl-C: 128 plus
    // signal number 2.
    if (r.Interrupted) return 130;
    return r.Failed > 0 ? 1 : 0;
}
