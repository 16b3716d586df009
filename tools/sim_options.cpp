#include "tools/sim_options.h"

#include <algorithm>
#include <cstdint>

#include "net/number_text.h"

namespace kestrel::tools {

SimParse ParseSimArgs(const std::vector<std::string_view>& args) {
    SimParse out;
    SimOptions o;
    auto fail = [&out](std::string text) {
        out.error = std::move(text);
        return out;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> inlineValue; // --name=value
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        static constexpr std::string_view Flags[] = {"-h",     "--help",  "--version", "--ack",
                                                     "--json", "--quiet", "--live",    "--no-live"};
        if (inlineValue && std::find(std::begin(Flags), std::end(Flags), name) != std::end(Flags))
            return fail(std::string(name) + " takes no value");
        if (name == "-h" || name == "--help") {
            out.help = true;
            return out;
        }
        if (name == "--version") {
            out.version = true;
            return out;
        }
        if (name == "--ack") {
            o.ack = true;
            continue;
        }
        if (name == "--json") {
            o.json = true;
            continue;
        }
        if (name == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (name == "--live") {
            o.live = SimOptions::Live::On;
            continue;
        }
        if (name == "--no-live") {
            o.live = SimOptions::Live::Off;
            continue;
        }
        static constexpr std::string_view WithValue[] = {"--bind",      "--port", "--duration",
                                                         "--frames",    "--min",  "--max",
                                                         "--expect-ms", "--plot", "--csv"};
        if (std::find(std::begin(WithValue), std::end(WithValue), name) == std::end(WithValue))
            return fail("unknown option " + std::string(name));
        if (!inlineValue && i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
        const std::string_view value = inlineValue ? *inlineValue : args[++i];
        const std::string what = std::string(name) + " " + std::string(value);
        if (name == "--bind") {
            o.bind = value;
        } else if (name == "--port") {
            const auto p = ParseInteger(value, 0, 65535);
            if (!p) return fail(what + ": must be 0..65535");
            o.port = static_cast<std::uint16_t>(*p);
        } else if (name == "--duration") {
            const auto d = ParseNumber(value, {.lo = 0, .hi = MaxSimSeconds, .aboveLo = true});
            if (!d) return fail(what + ": must be above 0 and at most 86400 seconds");
            o.durationSeconds = *d;
        } else if (name == "--frames") {
            const auto n = ParseInteger(value, 1, 1'000'000'000);
            if (!n) return fail(what + ": must be 1..1000000000");
            o.frames = *n;
        } else if (name == "--min" || name == "--max") {
            const auto v = ParseInteger(value, INT32_MIN, INT32_MAX);
            if (!v) return fail(what + ": must be an integer");
            (name == "--min" ? o.strokeMin : o.strokeMax) = static_cast<std::int32_t>(*v);
        } else if (name == "--expect-ms") {
            const auto v = ParseNumber(value, {.lo = 0, .hi = 10'000, .aboveLo = true});
            if (!v) return fail(what + ": must be above 0 and at most 10000");
            o.expectedIntervalMs = *v;
        } else if (name == "--plot") {
            o.plotPath = value;
        } else if (name == "--csv") {
            o.csvPath = value;
        }
    }
    if (o.strokeMin >= o.strokeMax) return fail("--min must be below --max");
    out.options = o;
    return out;
}

std::string SimUsage() {
    return R"(usage: kestrel-controller-sim [options]

Stands where the motion controller stands: receives the console's position,
emergency-stop and release frames, checks them, shows them live and sums up.

  --bind ADDR      local address to listen on (default 0.0.0.0)
  --port N         UDP port (default 7408; 0 picks a free one, printed on stderr)
  --duration S     end after S seconds (default 60, at most 86400)
  --frames N       end after N position frames (still within --duration)
  --ack            send the controller's acknowledgement to the sender of the
                   first valid frame
  --min N --max N  actuator stroke for the bars and the plot (default 0..20000)
  --expect-ms MS   the console's nominal frame interval (default 50)
  --live           draw the live view even when stdout is not a terminal
  --no-live        never draw it
  --json           print the summary as one JSON line on stdout (the text
                   summary then goes to stderr)
  --quiet          no text summary
  --plot FILE.png  save the six actuator traces and the effect outputs
  --csv FILE       log every datagram received
  --version        print the version and exit

Every option with a value takes it as --opt VALUE or --opt=VALUE.

Exit code: 0 when the run ended by its bound, 1 when --frames was given and
not reached, or on a socket or file error; 2 for a bad command line.
)";
}

} // namespace kestrel::tools
