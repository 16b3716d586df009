#include "tools/send_options.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "net/number_text.h"

namespace kestrel::tools {
namespace {

struct ParseError {
    std::string text;
};

constexpr NumberRange DurationRange{.lo = 0, .hi = MaxDurationSeconds, .aboveLo = true};

std::string Str(std::string_view s) {
    return std::string(s);
}

double NeedDouble(std::string_view option, std::string_view value, NumberRange range) {
    const auto v = ParseNumber(value, range);
    if (!v) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "--%.*s %.*s: must be a number %s %g and at most %g",
                      static_cast<int>(option.size()), option.data(),
                      static_cast<int>(value.size()), value.data(),
                      range.aboveLo ? "above" : "from", range.lo, range.hi);
        throw ParseError{buf};
    }
    return *v;
}

std::string FieldList(MessageKind kind) {
    std::string out;
    for (const auto& f : Fields(kind))
        out += (out.empty() ? "--" : " --") + Str(f.option);
    return out;
}

// A field is named by its option or by its tag letter (--a for --a1, --u for
// --front); both spellings come up when copying from a game's source.
std::optional<std::size_t> FieldIndex(MessageKind kind, std::string_view name) {
    const auto fields = Fields(kind);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].option == name) return i;
    if (name.size() == 1)
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].tag == name[0]) return i;
    return std::nullopt;
}

const std::pair<std::string_view, Waveform> Waves[] = {
    {"sine", Waveform::Sine}, {"triangle", Waveform::Triangle}, {"square", Waveform::Square}};

constexpr std::string_view ValueOptions[] = {"to",      "count", "rate",      "duration",
                                             "pattern", "axis",  "amplitude", "period",
                                             "offset",  "csv",   "kind"};

bool TakesValue(std::string_view name) {
    for (auto o : ValueOptions)
        if (o == name) return true;
    return false;
}

struct Raw {
    std::optional<std::string_view> command;
    std::optional<std::string_view> rawText;
    std::vector<std::pair<std::string_view, std::string_view>> options; // value options and fields
    bool dryRun = false, verbose = false, quiet = false, help = false, version = false;

    std::optional<std::string_view> Get(std::string_view name) const {
        std::optional<std::string_view> out;
        for (const auto& [n, v] : options)
            if (n == name) out = v; // the last one wins, as in most tools
        return out;
    }
};

Raw Split(const std::vector<std::string_view>& args) {
    Raw r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "-h" || a == "--help") {
            r.help = true;
        } else if (a == "--version") {
            r.version = true;
        } else if (a.starts_with("--")) {
            std::string_view name = a.substr(2);
            std::optional<std::string_view> value;
            if (const auto eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            if (name == "dry-run" || name == "verbose" || name == "quiet") {
                if (value) throw ParseError{"--" + Str(name) + " takes no value"};
                (name == "dry-run" ? r.dryRun : name == "verbose" ? r.verbose : r.quiet) = true;
                continue;
            }
            if (name.empty()) throw ParseError{"stray --"};
            if (!value) {
                // Values may be negative: "--y -20" takes "-20".
                if (i + 1 >= args.size()) throw ParseError{"--" + Str(name) + " needs a value"};
                value = args[++i];
            }
            r.options.emplace_back(name, *value);
        } else if (!r.command) {
            r.command = a;
            if (a == "raw") {
                if (i + 1 >= args.size()) throw ParseError{"raw needs the text to send"};
                r.rawText = args[++i];
            }
        } else {
            throw ParseError{"unexpected argument '" + Str(a) + "'"};
        }
    }
    return r;
}

void ParseTo(std::string_view to, SendPlan& plan) {
    std::string_view host = to, port;
    if (const auto colon = to.rfind(':'); colon != std::string_view::npos) {
        host = to.substr(0, colon);
        port = to.substr(colon + 1);
    }
    if (!host.empty()) plan.host = Str(host);
    if (!port.empty() || to.ends_with(':')) {
        const auto p = ParseInteger(port, 1, 65535);
        if (!p) throw ParseError{"--to " + Str(to) + ": port must be 1..65535"};
        plan.port = static_cast<std::uint16_t>(*p);
    }
}

MessageKind ResolveKind(const Raw& r) {
    std::optional<MessageKind> fromCommand, fromOption;
    if (r.command && *r.command != "raw") {
        fromCommand = KindFromName(*r.command);
        if (!fromCommand)
            throw ParseError{
                "unknown message kind '" + Str(*r.command) +
                "': handle, six-axis, three-axis, three-pose, six-pose, run, stop or raw"};
    }
    if (const auto k = r.Get("kind")) {
        fromOption = KindFromName(*k);
        if (!fromOption) throw ParseError{"--kind " + Str(*k) + ": not a message kind"};
    }
    if (fromCommand && fromOption && *fromCommand != *fromOption)
        throw ParseError{"--kind " + Str(KindName(*fromOption)) + " contradicts " +
                         Str(KindName(*fromCommand))};
    return fromCommand.value_or(fromOption.value_or(MessageKind::SixAxisPose));
}

void ParseFields(const Raw& r, SendPlan& plan) {
    for (const auto& [name, value] : r.options) {
        if (TakesValue(name)) continue;
        if (plan.source == SendPlan::Source::Raw) throw ParseError{"raw takes no --" + Str(name)};
        const auto index = FieldIndex(plan.kind, name);
        const std::string where = Str(KindName(plan.kind)) + " --" + Str(name) + " " + Str(value);
        if (!index) {
            if (Fields(plan.kind).empty())
                throw ParseError{Str(KindName(plan.kind)) + " takes no values, not --" + Str(name)};
            throw ParseError{"unknown option --" + Str(name) + " (" + Str(KindName(plan.kind)) +
                             " has " + FieldList(plan.kind) + ")"};
        }
        const auto v = ParseInteger(value);
        const ValueRange range = FormatRange(plan.kind);
        if (!v) throw ParseError{where + ": must be an integer"};
        if (*v < range.lo || *v > range.hi)
            throw ParseError{where + ": must be " + std::to_string(range.lo) + ".." +
                             std::to_string(range.hi)};
        plan.values[*index] = static_cast<std::int32_t>(*v);
    }
}

void ParsePattern(const Raw& r, SendPlan& plan, std::vector<std::string>& warnings) {
    const std::string_view waveName = *r.Get("pattern");
    bool found = false;
    for (const auto& [name, wave] : Waves)
        if (name == waveName) {
            plan.pattern.wave = wave;
            found = true;
        }
    if (!found) throw ParseError{"--pattern " + Str(waveName) + ": sine, triangle or square"};
    if (Fields(plan.kind).empty())
        throw ParseError{"--pattern needs a kind with values, not " + Str(KindName(plan.kind))};

    const std::string_view axis =
        r.Get("axis").value_or(FieldIndex(plan.kind, "z") ? "z" : Fields(plan.kind)[0].option);
    const auto index = FieldIndex(plan.kind, axis);
    if (!index)
        throw ParseError{"--axis " + Str(axis) + ": " + Str(KindName(plan.kind)) + " has " +
                         FieldList(plan.kind)};
    plan.pattern.axis = *index;

    const auto amplitude = r.Get("amplitude");
    if (!amplitude) throw ParseError{"--pattern needs --amplitude"};
    plan.pattern.amplitude = NeedDouble("amplitude", *amplitude, {.lo = 0, .hi = 20'000});
    if (const auto period = r.Get("period"))
        plan.pattern.periodSeconds =
            NeedDouble("period", *period, {.lo = 0, .hi = MaxDurationSeconds, .aboveLo = true});
    else
        plan.pattern.periodSeconds = 4;
    if (const auto offset = r.Get("offset")) {
        const auto v = ParseInteger(*offset, -99'999, 99'999);
        if (!v) throw ParseError{"--offset " + Str(*offset) + ": must be an integer"};
        plan.values[*index] = static_cast<std::int32_t>(*v);
    }

    // The wave touches centre +- amplitude after rounding; both ends must fit.
    const ValueRange format = FormatRange(plan.kind), useful = UsefulRange(plan.kind);
    const double centre = plan.values[*index];
    const auto lo = std::lround(centre - plan.pattern.amplitude);
    const auto hi = std::lround(centre + plan.pattern.amplitude);
    const std::string what = "--pattern on " + Str(Fields(plan.kind)[*index].option) + " spans " +
                             std::to_string(lo) + ".." + std::to_string(hi);
    if (lo < format.lo || hi > format.hi)
        throw ParseError{what + ": must stay within " + std::to_string(format.lo) + ".." +
                         std::to_string(format.hi)};
    if (lo < useful.lo || hi > useful.hi)
        warnings.push_back(what + ": beyond full stroke, useful range " +
                           std::to_string(useful.lo) + ".." + std::to_string(useful.hi));
}

ListenPlan ParseListen(const Raw& r) {
    if (r.dryRun || r.verbose) throw ParseError{"listen sends nothing: no --dry-run or --verbose"};
    ListenPlan plan{.quiet = r.quiet};
    for (const auto& [name, value] : r.options)
        if (name != "port" && name != "count" && name != "duration")
            throw ParseError{"listen takes --port, --count and --duration, not --" + Str(name)};
    if (const auto port = r.Get("port")) {
        const auto p = ParseInteger(*port, 0, 65535);
        if (!p) throw ParseError{"--port " + Str(*port) + ": must be 0..65535"};
        plan.port = static_cast<std::uint16_t>(*p);
    }
    if (const auto c = r.Get("count")) {
        const auto n = ParseInteger(*c, 1, MaxCount);
        if (!n) throw ParseError{"--count " + Str(*c) + ": must be 1.." + std::to_string(MaxCount)};
        plan.count = n;
    }
    if (const auto d = r.Get("duration"))
        plan.durationSeconds = NeedDouble("duration", *d, DurationRange);
    return plan;
}

ParseOutcome Parse(const std::vector<std::string_view>& args) {
    ParseOutcome out;
    const Raw r = Split(args);
    if (r.help || r.version) {
        out.help = r.help;
        out.version = !r.help;
        return out;
    }
    if (r.command && *r.command == "listen") {
        out.listen = ParseListen(r);
        return out;
    }
    SendPlan plan{.dryRun = r.dryRun, .verbose = r.verbose, .quiet = r.quiet};

    const bool isRaw = r.command && *r.command == "raw";
    const bool pattern = r.Get("pattern").has_value();
    const bool csv = r.Get("csv").has_value();
    if (!r.command && !pattern && !csv)
        throw ParseError{"nothing to send: give a kind (handle, six-axis, three-axis, three-pose, "
                         "six-pose, run, stop), raw TEXT, --pattern or --csv"};
    if (pattern && csv) throw ParseError{"--pattern and --csv exclude each other"};
    if (isRaw && (pattern || csv || r.Get("kind")))
        throw ParseError{"raw sends its text as given; --pattern, --csv and --kind do not apply"};

    plan.kind = ResolveKind(r);
    plan.source = isRaw     ? SendPlan::Source::Raw
                  : pattern ? SendPlan::Source::Pattern
                  : csv     ? SendPlan::Source::Csv
                            : SendPlan::Source::Fixed;
    if (isRaw) {
        plan.raw = Str(*r.rawText);
        if (plan.raw.empty()) throw ParseError{"raw: the text is empty"};
        if (plan.raw.size() > 65'507) throw ParseError{"raw: longer than one UDP datagram"};
    }
    if (!pattern)
        for (auto o : {"axis", "amplitude", "period", "offset"})
            if (r.Get(o)) throw ParseError{"--" + Str(o) + " belongs to --pattern"};

    ParseFields(r, plan);
    if (const auto to = r.Get("to")) ParseTo(*to, plan);

    const auto rate = r.Get("rate");
    if (rate) {
        if (csv) throw ParseError{"--rate does not apply to --csv: the file gives the times"};
        plan.rateHz = NeedDouble("rate", *rate, {.lo = 0, .hi = MaxRateHz, .aboveLo = true});
    }
    if (const auto d = r.Get("duration"))
        plan.durationSeconds = NeedDouble("duration", *d, DurationRange);
    std::optional<std::int64_t> count;
    if (const auto c = r.Get("count")) {
        count = ParseInteger(*c, 1, MaxCount);
        if (!count)
            throw ParseError{"--count " + Str(*c) + ": must be 1.." + std::to_string(MaxCount)};
    }

    switch (plan.source) {
    case SendPlan::Source::Fixed:
    case SendPlan::Source::Raw: {
        if (plan.source == SendPlan::Source::Fixed) {
            const Built b = BuildMessage(plan.kind, plan.values);
            if (!b.error.empty()) throw ParseError{b.error};
            if (!b.warning.empty()) out.warnings.push_back(b.warning);
        }
        std::int64_t n = count.value_or(1);
        if (plan.durationSeconds) {
            const auto byTime = std::max<std::int64_t>(
                1,
                static_cast<std::int64_t>(std::floor(*plan.durationSeconds * plan.rateHz + 1e-9)));
            n = count ? std::min(*count, byTime) : byTime;
        }
        if (n > MaxCount)
            throw ParseError{"--duration and --rate give " + std::to_string(n) +
                             " messages; at most " + std::to_string(MaxCount)};
        plan.count = n;
        break;
    }
    case SendPlan::Source::Pattern: {
        ParsePattern(r, plan, out.warnings);
        const Built b = BuildMessage(plan.kind, plan.values);
        if (!b.error.empty()) throw ParseError{b.error};
        if (!plan.durationSeconds) plan.durationSeconds = DefaultPatternSeconds;
        const auto n =
            static_cast<std::int64_t>(std::floor(*plan.durationSeconds * plan.rateHz + 1e-9));
        if (n > MaxCount)
            throw ParseError{"--duration and --rate give " + std::to_string(n) +
                             " messages; at most " + std::to_string(MaxCount)};
        plan.count = std::max<std::int64_t>(1, count ? std::min(*count, n) : n);
        break;
    }
    case SendPlan::Source::Csv:
        if (Fields(plan.kind).empty())
            throw ParseError{"--csv needs a kind with values, not " + Str(KindName(plan.kind))};
        plan.csvPath = Str(*r.Get("csv"));
        plan.count = count.value_or(MaxCount);
        break;
    }
    out.plan = std::move(plan);
    return out;
}

} // namespace

ParseOutcome ParseSendArgs(const std::vector<std::string_view>& args) {
    try {
        return Parse(args);
    } catch (const ParseError& e) {
        ParseOutcome out;
        out.error = e.text;
        out.exitCode = 2;
        return out;
    }
}

std::string SendUsage() {
    return R"(usage: kestrel-send KIND [--FIELD VALUE]... [options]
       kestrel-send raw TEXT [options]
       kestrel-send [KIND] --pattern sine|triangle|square --amplitude N [--axis A] [--period S] [options]
       kestrel-send [KIND] --csv FILE [options]
       kestrel-send listen [--port N] [--count N] [--duration S] [--quiet]

Builds motion messages and sends them as UDP datagrams to the console.

kinds and their fields (unnamed fields are 0):
  handle      --front --back --left --right   0..1999 (1024 = full stroke)
  six-axis    --a1 .. --a6                    0..1999
  three-axis  --a1 --a2 --a3                  0..1999
  three-pose  --z --u --v                     -9999..9999 (useful -1024..1024)
  six-pose    --x --y --z --u --v --w         -9999..9999 (useful -1024..1024)
  run, stop
  A field may also be named by its letter in the message (--a, --u, ...).

options:
  --to HOST:PORT      where to send (default 127.0.0.1:1030)
  --count N           send N times (1..10000000; default 1)
  --rate HZ           messages per second (default 60, at most 1000)
  --duration S        how long to repeat or play (pattern default 10 s, at most 86400)
  --pattern WAVE      play WAVE on one field; the kind defaults to six-pose
  --axis F            the field the pattern moves (default z)
  --amplitude N       pattern amplitude (required with --pattern)
  --period S          pattern period in seconds (default 4)
  --offset N          pattern centre (or give the field itself, e.g. --z 200)
  --csv FILE          send rows of a CSV at their times: header t plus field names,
                      e.g. t,x,y,z,u,v,w; missing columns keep the named values
  --kind KIND         the kind for --pattern or --csv (default six-pose)
  --dry-run           print what would be sent, with times, and send nothing
  --verbose           print each message as it is sent
  --quiet             no closing summary
  --version           print the version and exit

Every option with a value takes it as --opt VALUE or --opt=VALUE.

A value outside the message format is refused with exit code 2.

listen stands in for the console: it takes the datagrams sent to UDP port N
(default 1030) on every local address and prints a line for each: local
time, sender, length, and the kind with its values or why the console drops
it. It ends after --count datagrams, after --duration seconds (default a
day) or on Ctrl-C, with a tally on stderr unless --quiet.
)";
}

} // namespace kestrel::tools
