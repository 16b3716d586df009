#include "session/headless_options.h"

#include "net/number_text.h"

namespace kestrel {

HeadlessOptions ParseHeadlessArgs(const std::vector<std::string_view>& args,
                                  std::string defaultSettings) {
    HeadlessOptions o;
    o.settingsPath = std::move(defaultSettings);
    const auto fail = [&o](std::string text) {
        o.error = std::move(text);
        return o;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        if (const auto eq = name.find('=');
            name.starts_with("--") && eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "-h" || name == "--help" || name == "--version" || name == "--prepare") {
            if (value) return fail(std::string(name) + " takes no value");
            (name == "--prepare" ? o.prepare : name == "--version" ? o.version : o.help) = true;
            continue;
        }
        if (name != "--duration" && name != "--settings")
            return fail("unknown option " + std::string(args[i]));
        if (!value) {
            if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
            value = args[++i];
        }
        const std::string what = std::string(name) + " " + std::string(*value);
        if (name == "--settings") {
            if (value->empty()) return fail("--settings needs a file");
            o.settingsPath = *value;
            continue;
        }
        const auto seconds =
            ParseNumber(*value, {.lo = 0, .hi = MaxHeadlessSeconds, .aboveLo = true});
        if (!seconds)
            return fail(what + ": must be above 0 and at most 86400 seconds (leave it out to run "
                               "until stopped)");
        o.durationSeconds = *seconds;
    }
    return o;
}

std::string HeadlessUsage() {
    return R"(usage: kestrel-headless [--prepare] [--duration S] [--settings FILE]

The console's controller without a window: reads the settings, opens the game
port and the controller link, and sends the position frames every 50 ms.

  --prepare        start the prepare ramp at once, so games move the platform
  --duration S     end after S seconds (above 0, at most 86400; default: run
                   until stopped)
  --settings FILE  the settings file (default: Parameters/NetandMotorconfig.ini
                   beside the program)
  --version        print the version and exit
  -h, --help       print this help and exit

Exit code 2 for a bad command line.
)";
}

} // namespace kestrel
