/*
 * Turns the simulator's argument list into a filled-in SimOptions, a help or version request, or
 * one line of error text. Both entry points build their own SimParser, so the help text and the
 * parsing share one set of option definitions. ParseSimArgs checks in a fixed order: Qt's syntax
 * check, stray positional arguments, help and version, then the values one by one, and the first
 * refusal ends it. Options is set only as the last step, so a caller that finds it filled has
 * values that passed all of these checks.
 */
#include "tools/sim_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <utility>

#include "net/number_text.h"

namespace kestrel::tools {
namespace {

QCommandLineOption Flag(const char* name, const char* text) {
    return {QString::fromLatin1(name), QString::fromUtf8(text)};
}
// Naming a value is what makes Qt expect one after the option; without it, as in Flag, the option
// is a plain switch.
QCommandLineOption Valued(const char* name, const char* text, const char* value) {
    return {QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value)};
}

// The options are members so that ParseSimArgs can ask for each by object instead of repeating its
// name as a string.
struct SimParser {
    QCommandLineParser Parser;
    QCommandLineOption Bind =
        Valued("bind", "local address to listen on (default 0.0.0.0)", "ADDR");
    QCommandLineOption Port =
        Valued("port", "UDP port (default 7408; 0 picks a free one, printed on stderr)", "N");
    QCommandLineOption Duration =
        Valued("duration", "end after S seconds (default 60, at most 86400)", "S");
    QCommandLineOption Frames =
        Valued("frames", "end after N position frames (still within --duration)", "N");
    QCommandLineOption Ack = Flag("ack", "send the controller's acknowledgement to the sender of "
                                         "the first valid frame");
    QCommandLineOption Min =
        Valued("min", "actuator stroke for the bars and the plot: its bottom (default 0)", "N");
    QCommandLineOption Max =
        Valued("max", "actuator stroke for the bars and the plot: its top (default 20000)", "N");
    QCommandLineOption ExpectMs =
        Valued("expect-ms", "the console's nominal frame interval (default 50)", "MS");
    QCommandLineOption Live = Flag("live", "draw the live view even when stdout is not a terminal");
    QCommandLineOption NoLive = Flag("no-live", "never draw the live view");
    QCommandLineOption Json = Flag("json", "print the summary as one JSON line on stdout (the text "
                                           "summary then goes to stderr)");
    QCommandLineOption Quiet = Flag("quiet", "no text summary");
    QCommandLineOption Plot =
        Valued("plot", "save the six actuator traces and the effect outputs", "FILE.png");
    QCommandLineOption Csv = Valued("csv", "log every datagram received", "FILE");
    QCommandLineOption MonotonicTimes =
        Flag("monotonic-times", "--csv's t_s is the arrival on the system's monotonic clock "
                                "(seconds), to line up with other programs' times");
    QCommandLineOption ViewLines =
        Valued("view-lines",
               "write one plain line a second (time, rate, positions) to FILE, "
               "'-' for standard error: a view without escape codes",
               "FILE");
    QCommandLineOption Version = Flag("version", "print the version and exit");
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and this program takes none of those.
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};

    SimParser() {
        Parser.setApplicationDescription(QStringLiteral(
            "Stands where the motion controller stands: receives the console's position,\n"
            "emergency-stop and release frames, checks them, shows them live and sums up."));
        // An option missing from this list would be refused on the command line as unknown. The
        // order here is also the order in the help text.
        for (const QCommandLineOption* o :
             {&Bind, &Port, &Duration, &Frames, &Ack, &Min, &Max, &ExpectMs, &Live, &NoLive, &Json,
              &Quiet, &Plot, &Csv, &MonotonicTimes, &ViewLines, &Version, &Help})
            Parser.addOption(*o);
    }
};

} // namespace

SimParse ParseSimArgs(const QStringList& arguments) {
    SimParser p;
    SimParse out;
    // Returns a copy of out with the error set. Options is still empty whenever this is called, so
    // a refusal never carries half-read settings.
    auto fail = [&out](const QString& text) {
        out.Error = text.toStdString();
        return out;
    };
    QCommandLineParser& parser = p.Parser;
    // parse() only reports an error, where process() would print it and end the program, which a
    // unit test could not survive.
    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().front()));
    // Answered before any value is checked, so "--help --port 99999" still gives help. An unknown
    // option or a stray argument has already been refused by then, even beside --help.
    out.Help = parser.isSet(p.Help);
    out.Version = parser.isSet(p.Version);
    if (out.Help || out.Version) return out;

    SimOptions o{
        .Ack = parser.isSet(p.Ack),
        .Json = parser.isSet(p.Json),
        .Quiet = parser.isSet(p.Quiet),
    };
    // Of --live and --no-live the last one given wins.
    for (const QString& name : parser.optionNames()) {
        // optionNames() keeps the order given and repeats, so "--live --no-live --live" ends as
        // On. With neither option, Live stays Auto.
        if (name == QLatin1String("live")) o.Live = SimOptions::Live::On;
        if (name == QLatin1String("no-live")) o.Live = SimOptions::Live::Off;
    }
    // "--name value: ..." with the value as given, for every refusal below.
    const auto what = [&parser](const QCommandLineOption& option) {
        return QStringLiteral("--%1 %2").arg(option.names().constLast(), parser.value(option));
    };
    const auto text = [&parser](const QCommandLineOption& option) {
        return parser.value(option).toStdString();
    };
    if (parser.isSet(p.Bind)) o.Bind = text(p.Bind);
    if (parser.isSet(p.Port)) {
        // The range makes the cast to 16 bits below lossless. 0 is accepted and means a free port.
        const auto n = ParseInteger(text(p.Port), 0, 65535);
        if (!n) return fail(what(p.Port) + QStringLiteral(": must be 0..65535"));
        o.Port = static_cast<std::uint16_t>(*n);
    }
    if (parser.isSet(p.Duration)) {
        // AboveLo excludes the lower bound itself, in line with the refusal's "above 0".
        const auto d =
            ParseNumber(text(p.Duration), {.Lo = 0, .Hi = MaxSimSeconds, .AboveLo = true});
        if (!d)
            return fail(what(p.Duration) +
                        QStringLiteral(": must be above 0 and at most 86400 seconds"));
        o.DurationSeconds = *d;
    }
    // Left empty when the option is absent. It does not replace the duration: both bounds are
    // handed on together.
    if (parser.isSet(p.Frames)) {
        const auto n = ParseInteger(text(p.Frames), 1, 1'000'000'000);
        if (!n) return fail(what(p.Frames) + QStringLiteral(": must be 1..1000000000"));
        o.Frames = *n;
    }
    // Pairs each option with its destination, so both ends of the stroke go through the same check
    // and the same 32-bit range.
    for (const auto& [option, stroke] :
         {std::pair{&p.Min, &o.StrokeMin}, std::pair{&p.Max, &o.StrokeMax}}) {
        if (!parser.isSet(*option)) continue;
        const auto v = ParseInteger(text(*option), INT32_MIN, INT32_MAX);
        if (!v) return fail(what(*option) + QStringLiteral(": must be an integer"));
        *stroke = static_cast<std::int32_t>(*v);
    }
    if (parser.isSet(p.ExpectMs)) {
        const auto v = ParseNumber(text(p.ExpectMs), {.Lo = 0, .Hi = 10'000, .AboveLo = true});
        if (!v)
            return fail(what(p.ExpectMs) + QStringLiteral(": must be above 0 and at most 10000"));
        o.ExpectedIntervalMs = *v;
    }
    // encodeName gives the bytes the platform's file calls expect, which need not be the UTF-8
    // that toStdString produces.
    if (parser.isSet(p.Plot)) o.PlotPath = QFile::encodeName(parser.value(p.Plot)).toStdString();
    if (parser.isSet(p.ViewLines))
        o.ViewLinesPath = QFile::encodeName(parser.value(p.ViewLines)).toStdString();
    if (parser.isSet(p.Csv)) o.CsvPath = QFile::encodeName(parser.value(p.Csv)).toStdString();
    o.MonotonicTimes = parser.isSet(p.MonotonicTimes);
    // Checked once both ends are known, because either may come alone: "--min 20000" by itself is
    // refused against the default top of 20000. Equal ends are refused too, since a scale between
    // them would have no height to divide by.
    if (o.StrokeMin >= o.StrokeMax) return fail(QStringLiteral("--min must be below --max"));
    out.Options = o;
    return out;
}

QString SimHelpText() {
    SimParser p;
    return p.Parser.helpText() +
           QStringLiteral(
               "\nEvery option with a value takes it as --opt VALUE or --opt=VALUE.\n"
               "\nExit code: 0 when the run ended by its bound, 1 when --frames was given and\n"
               "not reached, or on a socket or file error; 2 for a bad command line.\n");
}

} // namespace kestrel::tools
