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
QCommandLineOption Valued(const char* name, const char* text, const char* value) {
    return {QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value)};
}

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption bind =
        Valued("bind", "local address to listen on (default 0.0.0.0)", "ADDR");
    QCommandLineOption port =
        Valued("port", "UDP port (default 7408; 0 picks a free one, printed on stderr)", "N");
    QCommandLineOption duration =
        Valued("duration", "end after S seconds (default 60, at most 86400)", "S");
    QCommandLineOption frames =
        Valued("frames", "end after N position frames (still within --duration)", "N");
    QCommandLineOption ack = Flag("ack", "send the controller's acknowledgement to the sender of "
                                         "the first valid frame");
    QCommandLineOption min =
        Valued("min", "actuator stroke for the bars and the plot: its bottom (default 0)", "N");
    QCommandLineOption max =
        Valued("max", "actuator stroke for the bars and the plot: its top (default 20000)", "N");
    QCommandLineOption expectMs =
        Valued("expect-ms", "the console's nominal frame interval (default 50)", "MS");
    QCommandLineOption live = Flag("live", "draw the live view even when stdout is not a terminal");
    QCommandLineOption noLive = Flag("no-live", "never draw the live view");
    QCommandLineOption json = Flag("json", "print the summary as one JSON line on stdout (the text "
                                           "summary then goes to stderr)");
    QCommandLineOption quiet = Flag("quiet", "no text summary");
    QCommandLineOption plot =
        Valued("plot", "save the six actuator traces and the effect outputs", "FILE.png");
    QCommandLineOption csv = Valued("csv", "log every datagram received", "FILE");
    QCommandLineOption version = Flag("version", "print the version and exit");
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and this program takes none of those.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};

    Parser() {
        parser.setApplicationDescription(QStringLiteral(
            "Stands where the motion controller stands: receives the console's position,\n"
            "emergency-stop and release frames, checks them, shows them live and sums up."));
        for (const QCommandLineOption* o :
             {&bind, &port, &duration, &frames, &ack, &min, &max, &expectMs, &live, &noLive, &json,
              &quiet, &plot, &csv, &version, &help})
            parser.addOption(*o);
    }
};

} // namespace

SimParse ParseSimArgs(const QStringList& arguments) {
    Parser p;
    SimParse out;
    auto fail = [&out](const QString& text) {
        out.error = text.toStdString();
        return out;
    };
    QCommandLineParser& parser = p.parser;
    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().front()));
    out.help = parser.isSet(p.help);
    out.version = parser.isSet(p.version);
    if (out.help || out.version) return out;

    SimOptions o{
        .ack = parser.isSet(p.ack),
        .json = parser.isSet(p.json),
        .quiet = parser.isSet(p.quiet),
    };
    // Of --live and --no-live the last one given wins.
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("live")) o.live = SimOptions::Live::On;
        if (name == QLatin1String("no-live")) o.live = SimOptions::Live::Off;
    }
    // "--name value: ..." with the value as given, for every refusal below.
    const auto what = [&parser](const QCommandLineOption& option) {
        return QStringLiteral("--%1 %2").arg(option.names().constLast(), parser.value(option));
    };
    const auto text = [&parser](const QCommandLineOption& option) {
        return parser.value(option).toStdString();
    };
    if (parser.isSet(p.bind)) o.bind = text(p.bind);
    if (parser.isSet(p.port)) {
        const auto n = ParseInteger(text(p.port), 0, 65535);
        if (!n) return fail(what(p.port) + QStringLiteral(": must be 0..65535"));
        o.port = static_cast<std::uint16_t>(*n);
    }
    if (parser.isSet(p.duration)) {
        const auto d =
            ParseNumber(text(p.duration), {.lo = 0, .hi = MaxSimSeconds, .aboveLo = true});
        if (!d)
            return fail(what(p.duration) +
                        QStringLiteral(": must be above 0 and at most 86400 seconds"));
        o.durationSeconds = *d;
    }
    if (parser.isSet(p.frames)) {
        const auto n = ParseInteger(text(p.frames), 1, 1'000'000'000);
        if (!n) return fail(what(p.frames) + QStringLiteral(": must be 1..1000000000"));
        o.frames = *n;
    }
    for (const auto& [option, stroke] :
         {std::pair{&p.min, &o.strokeMin}, std::pair{&p.max, &o.strokeMax}}) {
        if (!parser.isSet(*option)) continue;
        const auto v = ParseInteger(text(*option), INT32_MIN, INT32_MAX);
        if (!v) return fail(what(*option) + QStringLiteral(": must be an integer"));
        *stroke = static_cast<std::int32_t>(*v);
    }
    if (parser.isSet(p.expectMs)) {
        const auto v = ParseNumber(text(p.expectMs), {.lo = 0, .hi = 10'000, .aboveLo = true});
        if (!v)
            return fail(what(p.expectMs) + QStringLiteral(": must be above 0 and at most 10000"));
        o.expectedIntervalMs = *v;
    }
    if (parser.isSet(p.plot)) o.plotPath = QFile::encodeName(parser.value(p.plot)).toStdString();
    if (parser.isSet(p.csv)) o.csvPath = QFile::encodeName(parser.value(p.csv)).toStdString();
    if (o.strokeMin >= o.strokeMax) return fail(QStringLiteral("--min must be below --max"));
    out.options = o;
    return out;
}

QString SimHelpText() {
    Parser p;
    return p.parser.helpText() +
           QStringLiteral(
               "\nEvery option with a value takes it as --opt VALUE or --opt=VALUE.\n"
               "\nExit code: 0 when the run ended by its bound, 1 when --frames was given and\n"
               "not reached, or on a socket or file error; 2 for a bad command line.\n");
}

} // namespace kestrel::tools
