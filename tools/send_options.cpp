/*
 * Turns the argument list into one outcome: a plan to send, a plan to listen, help or version, or
 * an error text. Split first sorts the words without judging field names, since these depend on a
 * message kind that may come later on the line. Parse then picks the mode, settles kind and
 * source, checks fields and limits against them, and works out how many messages to send. Helpers
 * refuse input by throwing ParseError, which ParseSendArgs turns into an outcome with exit code 2.
 * The CSV is not opened here; its path is just stored in the plan.
 */
#include "tools/send_options.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "net/number_text.h"

namespace kestrel::tools {
namespace {

// Private to this translation unit and not derived from std::exception, so a caller could not
// catch it by a standard type. It must not escape ParseSendArgs.
struct ParseError {
    std::string Text;
};

// AboveLo excludes the lower bound itself, so a duration of 0 is refused. Sending and listening
// share this range.
constexpr NumberRange DurationRange{.Lo = 0, .Hi = MaxDurationSeconds, .AboveLo = true};

std::string Str(std::string_view s) {
    return std::string(s);
}

// Pass the option name without its dashes; the message adds them. An amplitude of -1 gives
// "--amplitude -1: must be a number from 0 and at most 20000". The views carry no terminator,
// hence %.*s with explicit sizes, and snprintf cuts an overlong value at the end of the buffer.
double NeedDouble(std::string_view option, std::string_view value, NumberRange range) {
    const auto v = ParseNumber(value, range);
    if (!v) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "--%.*s %.*s: must be a number %s %g and at most %g",
                      static_cast<int>(option.size()), option.data(),
                      static_cast<int>(value.size()), value.data(),
                      range.AboveLo ? "above" : "from", range.Lo, range.Hi);
        throw ParseError{buf};
    }
    return *v;
}

// Builds the list of valid names for error texts, such as "--z --u --v" for three-pose. A kind
// without fields gives an empty string, so callers test for that case first.
std::string FieldList(MessageKind kind) {
    std::string out;
    for (const auto& f : Fields(kind))
        out += (out.empty() ? "--" : " --") + Str(f.Option);
    return out;
}

// A field is named by its option or by its tag letter (--a for --a1, --u for
// --front); both spellings come up when copying from a game's source.
std::optional<std::size_t> FieldIndex(MessageKind kind, std::string_view name) {
    // Full option names are tried across the whole kind before letters, so an exact name wins over
    // another field's tag. The result is also the field's slot in SendPlan::Values and the number
    // stored as Pattern.Axis.
    const auto fields = Fields(kind);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].Option == name) return i;
    if (name.size() == 1)
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].Tag == name[0]) return i;
    return std::nullopt;
}

const std::pair<std::string_view, Waveform> Waves[] = {
    {"sine", Waveform::Sine}, {"triangle", Waveform::Triangle}, {"square", Waveform::Square}};

// ParseFields skips these names and takes whatever else has a value for a message field. A new
// value option must therefore be listed here, or it is refused as an unknown field. "port" is
// absent because it belongs to listen, which has its own check.
constexpr std::string_view ValueOptions[] = {"to",      "count", "rate",      "duration",
                                             "pattern", "axis",  "amplitude", "period",
                                             "offset",  "csv",   "kind"};

bool TakesValue(std::string_view name) {
    for (auto o : ValueOptions)
        if (o == name) return true;
    return false;
}

// Holds views into the caller's argument strings, so it must not outlive them; what goes into a
// SendPlan is copied with Str. Options keeps the order and the duplicates of the command line.
struct Raw {
    std::optional<std::string_view> Command;
    std::optional<std::string_view> RawText;
    std::vector<std::pair<std::string_view, std::string_view>> Options; // value options and fields
    bool DryRun = false, Verbose = false, Quiet = false, Help = false, Version = false;

    // Values overridden by a later one are not looked at: "--count x --count 3" gives 3. Fields do
    // not go through here; ParseFields walks the list and checks repeated ones too.
    std::optional<std::string_view> Get(std::string_view name) const {
        std::optional<std::string_view> out;
        for (const auto& [n, v] : Options)
            if (n == name) out = v; // the last one wins, as in most tools
        return out;
    }
};

Raw Split(const std::vector<std::string_view>& args) {
    Raw r;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "-h" || a == "--help") {
            r.Help = true;
        } else if (a == "--version") {
            r.Version = true;
        } else if (a.starts_with("--")) {
            std::string_view name = a.substr(2);
            std::optional<std::string_view> value;
            // The split is at the first '=', so "--csv=a=b.csv" names the file a=b.csv. "--z="
            // counts as an empty value, not a missing one, and does not take the next word.
            if (const auto eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            // Flags are settled before a value is looked for; otherwise "--quiet run" would
            // swallow the command as the flag's value.
            if (name == "dry-run" || name == "verbose" || name == "quiet") {
                if (value) throw ParseError{"--" + Str(name) + " takes no value"};
                (name == "dry-run" ? r.DryRun : name == "verbose" ? r.Verbose : r.Quiet) = true;
                continue;
            }
            // Catches "--=5" as well as a bare "--", before the latter could take the next word as
            // its value.
            if (name.empty()) throw ParseError{"stray --"};
            if (!value) {
                // Values may be negative: "--y -20" takes "-20".
                if (i + 1 >= args.size()) throw ParseError{"--" + Str(name) + " needs a value"};
                // The next word is taken whatever it looks like, even with leading dashes.
                // Advancing i keeps the loop from reading it again as a command or option.
                value = args[++i];
            }
            r.Options.emplace_back(name, *value);
        } else if (!r.Command) {
            r.Command = a;
            // The text is consumed unread, so "raw --help" sends the characters --help and does
            // not ask for help.
            if (a == "raw") {
                if (i + 1 >= args.size()) throw ParseError{"raw needs the text to send"};
                r.RawText = args[++i];
            }
        } else {
            throw ParseError{"unexpected argument '" + Str(a) + "'"};
        }
    }
    return r;
}

// Either half may be left out and then keeps the plan's default: ":2000" changes just the port,
// "console" just the host. A trailing colon, as in "console:", is sent to the port check instead
// of passing for an absent port.
void ParseTo(std::string_view to, SendPlan& plan) {
    std::string_view host = to, port;
    if (const auto colon = to.rfind(':'); colon != std::string_view::npos) {
        host = to.substr(0, colon);
        port = to.substr(colon + 1);
    }
    if (!host.empty()) plan.Host = Str(host);
    if (!port.empty() || to.ends_with(':')) {
        const auto p = ParseInteger(port, 1, 65535);
        if (!p) throw ParseError{"--to " + Str(to) + ": port must be 1..65535"};
        plan.Port = static_cast<std::uint16_t>(*p);
    }
}

// The kind may come from the command word, from --kind or from both if they agree; with neither it
// is SixAxisPose. For raw the result has no effect on the text, as --kind is refused there and
// fields are too.
MessageKind ResolveKind(const Raw& r) {
    std::optional<MessageKind> fromCommand, fromOption;
    if (r.Command && *r.Command != "raw") {
        fromCommand = KindFromName(*r.Command);
        if (!fromCommand)
            throw ParseError{
                "unknown message kind '" + Str(*r.Command) +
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

// Needs plan.Kind and plan.Source to be set, since they decide which names and values are valid.
// Fields not named keep the values the plan started with.
void ParseFields(const Raw& r, SendPlan& plan) {
    for (const auto& [name, value] : r.Options) {
        if (TakesValue(name)) continue;
        if (plan.Source == SendPlan::Source::Raw) throw ParseError{"raw takes no --" + Str(name)};
        const auto index = FieldIndex(plan.Kind, name);
        const std::string where = Str(KindName(plan.Kind)) + " --" + Str(name) + " " + Str(value);
        if (!index) {
            // Kinds such as run and stop have no fields, and the general message would end in an
            // empty list.
            if (Fields(plan.Kind).empty())
                throw ParseError{Str(KindName(plan.Kind)) + " takes no values, not --" + Str(name)};
            throw ParseError{"unknown option --" + Str(name) + " (" + Str(KindName(plan.Kind)) +
                             " has " + FieldList(plan.Kind) + ")"};
        }
        // Parsed without a range first, so that text which is no number and a number out of range
        // get different messages. The limit here is what the format can carry: handle takes 1999
        // and refuses 2000.
        const auto v = ParseInteger(value);
        const ValueRange range = FormatRange(plan.Kind);
        if (!v) throw ParseError{where + ": must be an integer"};
        if (*v < range.Lo || *v > range.Hi)
            throw ParseError{where + ": must be " + std::to_string(range.Lo) + ".." +
                             std::to_string(range.Hi)};
        plan.Values[*index] = static_cast<std::int32_t>(*v);
    }
}

// Call it only when --pattern was given, as the option is dereferenced unchecked, and after
// ParseFields, because the value of the moving field is the wave's centre.
void ParsePattern(const Raw& r, SendPlan& plan, std::vector<std::string>& warnings) {
    const std::string_view waveName = *r.Get("pattern");
    bool found = false;
    for (const auto& [name, wave] : Waves)
        if (name == waveName) {
            plan.Pattern.Wave = wave;
            found = true;
        }
    if (!found) throw ParseError{"--pattern " + Str(waveName) + ": sine, triangle or square"};
    // Has to precede the axis default, which reads element 0 of the field list and would run past
    // the end for run or stop.
    if (Fields(plan.Kind).empty())
        throw ParseError{"--pattern needs a kind with values, not " + Str(KindName(plan.Kind))};

    // Without --axis the wave moves z where the kind has a field by that name or letter, and
    // otherwise the kind's first field.
    const std::string_view axis =
        r.Get("axis").value_or(FieldIndex(plan.Kind, "z") ? "z" : Fields(plan.Kind)[0].Option);
    const auto index = FieldIndex(plan.Kind, axis);
    if (!index)
        throw ParseError{"--axis " + Str(axis) + ": " + Str(KindName(plan.Kind)) + " has " +
                         FieldList(plan.Kind)};
    plan.Pattern.Axis = *index;

    const auto amplitude = r.Get("amplitude");
    if (!amplitude) throw ParseError{"--pattern needs --amplitude"};
    // Amplitude may be 0, which holds the field at its centre. The period may not, since a cycle
    // of no length has no phase.
    plan.Pattern.Amplitude = NeedDouble("amplitude", *amplitude, {.Lo = 0, .Hi = 20'000});
    if (const auto period = r.Get("period"))
        plan.Pattern.PeriodSeconds =
            NeedDouble("period", *period, {.Lo = 0, .Hi = MaxDurationSeconds, .AboveLo = true});
    else
        plan.Pattern.PeriodSeconds = 4;
    // The offset lands in the same slot as the field's own option and replaces it whatever their
    // order: "--offset 300 --z 200" centres on 300. The wide limits just bound the number; the
    // span check below decides whether it fits.
    if (const auto offset = r.Get("offset")) {
        const auto v = ParseInteger(*offset, -99'999, 99'999);
        if (!v) throw ParseError{"--offset " + Str(*offset) + ": must be an integer"};
        plan.Values[*index] = static_cast<std::int32_t>(*v);
    }

    // The wave touches centre +- amplitude after rounding; both ends must fit.
    const ValueRange format = FormatRange(plan.Kind), useful = UsefulRange(plan.Kind);
    const double centre = plan.Values[*index];
    // For six-pose, "--z 200 --amplitude 900" spans -700..1100. That fits the format's
    // -9999..9999, so it is accepted, but it passes the useful 1024 and adds a warning.
    const auto lo = std::lround(centre - plan.Pattern.Amplitude);
    const auto hi = std::lround(centre + plan.Pattern.Amplitude);
    const std::string what = "--pattern on " + Str(Fields(plan.Kind)[*index].Option) + " spans " +
                             std::to_string(lo) + ".." + std::to_string(hi);
    if (lo < format.Lo || hi > format.Hi)
        throw ParseError{what + ": must stay within " + std::to_string(format.Lo) + ".." +
                         std::to_string(format.Hi)};
    if (lo < useful.Lo || hi > useful.Hi)
        warnings.push_back(what + ": beyond full stroke, useful range " +
                           std::to_string(useful.Lo) + ".." + std::to_string(useful.Hi));
}

// Options that have no meaning for listening are refused instead of ignored, so a mistaken sending
// command does not sit waiting in silence.
ListenPlan ParseListen(const Raw& r) {
    if (r.DryRun || r.Verbose) throw ParseError{"listen sends nothing: no --dry-run or --verbose"};
    ListenPlan plan{.Quiet = r.Quiet};
    for (const auto& [name, value] : r.Options)
        if (name != "port" && name != "count" && name != "duration")
            throw ParseError{"listen takes --port, --count and --duration, not --" + Str(name)};
    // Port 0 is allowed here, unlike in --to: binding to 0 asks the system for a free port, while
    // a datagram cannot usefully be addressed to it.
    if (const auto port = r.Get("port")) {
        const auto p = ParseInteger(*port, 0, 65535);
        if (!p) throw ParseError{"--port " + Str(*port) + ": must be 0..65535"};
        plan.Port = static_cast<std::uint16_t>(*p);
    }
    // Without --count the plan's Count stays unset, and listening ends by time or by a stop
    // request.
    if (const auto c = r.Get("count")) {
        const auto n = ParseInteger(*c, 1, MaxCount);
        if (!n) throw ParseError{"--count " + Str(*c) + ": must be 1.." + std::to_string(MaxCount)};
        plan.Count = n;
    }
    if (const auto d = r.Get("duration"))
        plan.DurationSeconds = NeedDouble("duration", *d, DurationRange);
    return plan;
}

ParseOutcome Parse(const std::vector<std::string_view>& args) {
    ParseOutcome out;
    const Raw r = Split(args);
    // Comes before the checks on the mode, so "--help" works without a command. Help wins if
    // --version is given too.
    if (r.Help || r.Version) {
        out.Help = r.Help;
        out.Version = !r.Help;
        if (r.Help) out.Usage = r.Command && *r.Command == "listen" ? ListenUsage() : SendUsage();
        return out;
    }
    // Must return before ResolveKind, which would refuse "listen" as an unknown kind.
    if (r.Command && *r.Command == "listen") {
        out.Listen = ParseListen(r);
        return out;
    }
    SendPlan plan{.DryRun = r.DryRun, .Verbose = r.Verbose, .Quiet = r.Quiet};

    const bool isRaw = r.Command && *r.Command == "raw";
    const bool pattern = r.Get("pattern").has_value();
    const bool csv = r.Get("csv").has_value();
    // --kind alone is not enough: "--kind run" is refused, because that option qualifies a pattern
    // or CSV and does not itself ask for a message.
    if (!r.Command && !pattern && !csv)
        throw ParseError{"nothing to send: give a kind (handle, six-axis, three-axis, three-pose, "
                         "six-pose, run, stop), raw TEXT, --pattern or --csv"};
    if (pattern && csv) throw ParseError{"--pattern and --csv exclude each other"};
    if (isRaw && (pattern || csv || r.Get("kind")))
        throw ParseError{"raw sends its text as given; --pattern, --csv and --kind do not apply"};

    plan.Kind = ResolveKind(r);
    // The checks above leave at most one of raw, pattern and CSV true, so the order of this chain
    // does not matter.
    plan.Source = isRaw     ? SendPlan::Source::Raw
                  : pattern ? SendPlan::Source::Pattern
                  : csv     ? SendPlan::Source::Csv
                            : SendPlan::Source::Fixed;
    if (isRaw) {
        plan.Raw = Str(*r.RawText);
        if (plan.Raw.empty()) throw ParseError{"raw: the text is empty"};
        // 65,507 is the largest UDP payload over IPv4: 65,535 minus 20 bytes of IP header and 8 of
        // UDP header.
        if (plan.Raw.size() > 65'507) throw ParseError{"raw: longer than one UDP datagram"};
    }
    if (!pattern)
        for (auto o : {"axis", "amplitude", "period", "offset"})
            if (r.Get(o)) throw ParseError{"--" + Str(o) + " belongs to --pattern"};

    // Runs once kind and source are known and before a message is built or the pattern's centre is
    // read from plan.Values.
    ParseFields(r, plan);
    if (const auto to = r.Get("to")) ParseTo(*to, plan);

    const auto rate = r.Get("rate");
    if (rate) {
        if (csv) throw ParseError{"--rate does not apply to --csv: the file gives the times"};
        plan.RateHz = NeedDouble("rate", *rate, {.Lo = 0, .Hi = MaxRateHz, .AboveLo = true});
    }
    if (const auto d = r.Get("duration"))
        plan.DurationSeconds = NeedDouble("duration", *d, DurationRange);
    std::optional<std::int64_t> count;
    if (const auto c = r.Get("count")) {
        count = ParseInteger(*c, 1, MaxCount);
        if (!count)
            throw ParseError{"--count " + Str(*c) + ": must be 1.." + std::to_string(MaxCount)};
    }

    switch (plan.Source) {
    case SendPlan::Source::Fixed:
    case SendPlan::Source::Raw: {
        if (plan.Source == SendPlan::Source::Fixed) {
            // A trial build, so that a refused message stops the program before anything is sent.
            // Raw text is not made from fields and skips it.
            const Built b = BuildMessage(plan.Kind, plan.Values);
            if (!b.Error.empty()) throw ParseError{b.Error};
            if (!b.Warning.empty()) out.Warnings.push_back(b.Warning);
        }
        std::int64_t n = count.value_or(1);
        // With both limits the smaller wins: 2.5 s at 60 Hz gives 150, and --count 100 cuts that
        // to 100. The 1e-9 makes up for binary fractions: 0.29 * 100 comes out just under 29 and
        // would floor to 28.
        if (plan.DurationSeconds) {
            const auto byTime = std::max<std::int64_t>(
                1,
                static_cast<std::int64_t>(std::floor(*plan.DurationSeconds * plan.RateHz + 1e-9)));
            n = count ? std::min(*count, byTime) : byTime;
        }
        // A count is already within the limit, but time and rate together may not be: 86,400 s at
        // 1000 Hz would be 86,400,000 messages.
        if (n > MaxCount)
            throw ParseError{"--duration and --rate give " + std::to_string(n) +
                             " messages; at most " + std::to_string(MaxCount)};
        plan.Count = n;
        break;
    }
    case SendPlan::Source::Pattern: {
        ParsePattern(r, plan, out.Warnings);
        const Built b = BuildMessage(plan.Kind, plan.Values);
        if (!b.Error.empty()) throw ParseError{b.Error};
        // A wave has no end of its own, so it gets a default duration, where a fixed message
        // without one is sent once.
        if (!plan.DurationSeconds) plan.DurationSeconds = DefaultPatternSeconds;
        const auto n =
            static_cast<std::int64_t>(std::floor(*plan.DurationSeconds * plan.RateHz + 1e-9));
        if (n > MaxCount)
            throw ParseError{"--duration and --rate give " + std::to_string(n) +
                             " messages; at most " + std::to_string(MaxCount)};
        // At least one message goes out even if the duration is shorter than one interval: 0.01 s
        // at 60 Hz floors to 0 and becomes 1.
        plan.Count = std::max<std::int64_t>(1, count ? std::min(*count, n) : n);
        break;
    }
    case SendPlan::Source::Csv:
        if (Fields(plan.Kind).empty())
            throw ParseError{"--csv needs a kind with values, not " + Str(KindName(plan.Kind))};
        plan.CsvPath = Str(*r.Get("csv"));
        // The number of rows is unknown until the file is read, so without --count the plan
        // carries the general maximum as its ceiling.
        plan.Count = count.value_or(MaxCount);
        break;
    }
    out.Plan = std::move(plan);
    return out;
}

} // namespace

// The error goes into a fresh outcome, so warnings gathered before the refusal are dropped and no
// half-filled plan gets out.
ParseOutcome ParseSendArgs(const std::vector<std::string_view>& args) {
    try {
        return Parse(args);
    } catch (const ParseError& e) {
        ParseOutcome out;
        out.Error = e.Text;
        out.ExitCode = 2;
        return out;
    }
}

// Limits and defaults are typed into the text, not built from constants such as MaxCount or
// MaxRateHz. Whoever changes one has to edit it here too, and in ListenUsage where it appears
// there.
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

// Chosen when the command word is listen, on either side of --help, because Split reads the whole
// line before Parse picks a text.
std::string ListenUsage() {
    return R"(usage: kestrel-send listen [--port N] [--count N] [--duration S] [--quiet]

Stands in for the console: takes the datagrams sent to UDP port N on every
local address and prints a line for each: local time, sender, length, and
the kind with its values or why the console drops it. Sends nothing.

options:
  --port N            the port to listen on (default 1030; 0: any free port,
                      named on stderr)
  --count N           end after N datagrams (1..10000000)
  --duration S        end after S seconds (default a day, at most 86400)
  --quiet             no tally on stderr at the end
  --version           print the version and exit

It also ends on Ctrl-C, with the tally. Every option with a value takes it
as --opt VALUE or --opt=VALUE.
)";
}

} // namespace kestrel::tools
