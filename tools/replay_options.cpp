/*
 * Turns the command line into a request for help or the version, an error text, or a checked set
 * of options. The command word is found first, because it decides which options the Qt parser is
 * given; a Parser is then built for that command and its values are checked one by one. The first
 * problem ends the work with its message. Paths are only checked as text here; no file is opened.
 */
#include "tools/replay_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <array>

#include "net/number_text.h"
#include "tools/replay_send.h"

namespace kestrel::tools {
namespace {

// A row of the command table, which serves the lookup of the command word, the program's help and
// the description in a command's own help.
struct CommandInfo {
    ReplayCommand command;
    const char* name;
    // Empty or beginning with a space, since the help puts it directly behind FILE.
    const char* synopsis; // after "kestrel-replay NAME FILE"
    const char* summary;
};
// A new command needs a row here, a larger count in the type, and a case in both switches below,
// in Parser and in ParseReplayArgs. The error messages that list the commands are written out by
// hand and need it too.
constexpr std::array<CommandInfo, 5> Commands{{
    {ReplayCommand::Info, "info", "",
     "time span, rides, datagrams by kind and by drop reason, commands, safety events"},
    {ReplayCommand::Export, "export", " --csv OUT.csv [--events EVENTS.csv]",
     "one CSV row per frame sent; optionally one per datagram, command or event"},
    {ReplayCommand::Check, "check", "",
     "replays the recording into a fresh controller and compares every frame"},
    {ReplayCommand::Send, "send", " --to HOST[:PORT] [--speed X] [--from S]",
     "sends the recorded datagrams again, at their recorded pace"},
    {ReplayCommand::Plot, "plot", " --png OUT.png [--from S] [--to S] [--size WxH]",
     "draws the six actuator positions over time"},
}};

// Giving the option a value name is what makes Qt expect a value after it.
QCommandLineOption Valued(const char* name, const char* text, const char* value) {
    return {QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value)};
}

// The help shown before a command is chosen. It is put together by hand from the table, since no
// Parser exists yet at that point.
QString ProgramHelp() {
    QString text = QStringLiteral(
        "Usage: kestrel-replay COMMAND FILE [options]\n"
        "Reads a recording of the console's black box (a .krec file). A run too long\n"
        "for one file goes on in -001.krec, -002.krec, ... beside it: name any part\n"
        "and the whole run is read.\n\nCommands:\n");
    for (const CommandInfo& c : Commands)
        text += QStringLiteral("  %1 FILE%2\n      %3\n")
                    .arg(QString::fromLatin1(c.name), QString::fromLatin1(c.synopsis),
                         QString::fromLatin1(c.summary));
    text += QStringLiteral(
        "\n  kestrel-replay COMMAND --help    the command's options\n"
        "  kestrel-replay --version         the version\n"
        "\nExit code: 0 when all is well; 1 when check finds a frame that differs, or the\n"
        "file is missing, damaged, not a recording or from a newer Kestrel (a damaged\n"
        "tail is reported, and what comes before it is still used); 2 for a bad\n"
        "command line; 130 when send is interrupted.\n");
    return text;
}

// Holds the options of all commands, but registers only those of the chosen one. Qt then rejects
// the rest as unknown, so `info --csv x` fails in parsing without a check of its own. The members
// stay at hand because ParseReplayArgs uses them to ask for the values.
struct Parser {
    QCommandLineParser parser;
    QCommandLineOption csv =
        Valued("csv", "the frames, one row each (- for standard output)", "OUT.csv");
    QCommandLineOption events =
        Valued("events", "the datagrams, commands and events, one row each", "EVENTS.csv");
    QCommandLineOption to = Valued("to",
                                   "where to send: a console, or kestrel-send listen "
                                   "(port 1030 when not given)",
                                   "HOST[:PORT]");
    QCommandLineOption speed =
        Valued("speed", "pace against the recording's (default 1, above 0, at most 1000)", "X");
    QCommandLineOption from =
        Valued("from", "begin at this recorded time (seconds since the recording began)", "S");
    // Has the same name on the command line as `to`, but another meaning: an end time instead of a
    // host. The two must not be registered in one parser; send adds `to`, plot adds `until`.
    QCommandLineOption until = Valued("to", "end at this recorded time (seconds)", "S");
    QCommandLineOption png = Valued("png", "the picture to write", "OUT.png");
    QCommandLineOption size =
        Valued("size", "the picture's size in pixels (default 1600x1000)", "WxH");
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("print the version and exit")};
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and this program takes none of those.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};

    explicit Parser(const CommandInfo& c) {
        parser.setApplicationDescription(QString::fromLatin1(c.summary));
        // Registered so that the usage line of the help shows the command before FILE. The command
        // word is also the first positional argument in the parsed result, which puts the
        // recording second.
        parser.addPositionalArgument(QString::fromLatin1(c.name), QString(),
                                     QString::fromLatin1(c.name));
        parser.addPositionalArgument(
            QStringLiteral("FILE"),
            QStringLiteral("the recording: any part of a run; the others are found beside it"));
        switch (c.command) {
        case ReplayCommand::Export:
            parser.addOption(csv);
            parser.addOption(events);
            break;
        case ReplayCommand::Send:
            parser.addOption(to);
            parser.addOption(speed);
            parser.addOption(from);
            break;
        case ReplayCommand::Plot:
            parser.addOption(png);
            parser.addOption(from);
            parser.addOption(until);
            parser.addOption(size);
            break;
        case ReplayCommand::Info:
        case ReplayCommand::Check:
            break;
        }
        // Common to all commands, and added last so that the help lists them after the command's
        // own options.
        parser.addOption(version);
        parser.addOption(help);
    }
};

} // namespace

ReplayParse ParseReplayArgs(const QStringList& arguments) {
    ReplayParse out;
    // Returns a copy of the result with the error set. It is used only before `options` is filled,
    // so a failed parse carries none.
    auto fail = [&out](const QString& text) {
        out.error = text.toStdString();
        return out;
    };
    // Element 0 is the program's name. `value` gives an empty string when there is no element 1,
    // so a bare call needs no test of the size.
    const QString first = arguments.value(1);
    if (first.isEmpty() || first.startsWith(QLatin1Char('-'))) {
        // Before a command only the program's own help and version.
        const QStringList rest = arguments.mid(1);
        // Help is found anywhere among the arguments here, while --version counts only when it
        // stands alone.
        if (rest.contains(QStringLiteral("--help")) || rest.contains(QStringLiteral("-h"))) {
            out.help = true;
            out.helpText = ProgramHelp();
            return out;
        }
        if (rest == QStringList{QStringLiteral("--version")}) {
            out.version = true;
            return out;
        }
        return fail(first.isEmpty()
                        ? QStringLiteral("no command: info, export, check, send or plot")
                        : QStringLiteral("the command comes first: info, export, check, send or "
                                         "plot, then the recording"));
    }
    // Points into the constant table, so it stays valid; null after the loop means that no name
    // matched.
    const CommandInfo* command = nullptr;
    for (const CommandInfo& c : Commands)
        if (first == QLatin1String(c.name)) command = &c;
    if (command == nullptr)
        return fail(
            QStringLiteral("unknown command '%1': info, export, check, send or plot").arg(first));

    Parser p(*command);
    QCommandLineParser& parser = p.parser;
    // `parse` reports failure to the caller, where Qt's `process` would print the message and end
    // the program itself. It runs before the help test, so an unknown option is an error even
    // beside --help.
    if (!parser.parse(arguments)) return fail(parser.errorText());
    // Help and version are answered before the positional arguments are counted, so
    // `kestrel-replay plot --help` works without a recording.
    if (parser.isSet(p.help)) {
        out.help = true;
        out.helpText = parser.helpText() +
                       QStringLiteral("\nEvery option with a value takes it as --opt VALUE or "
                                      "--opt=VALUE.\n");
        return out;
    }
    out.version = parser.isSet(p.version);
    if (out.version) return out;

    const QStringList positional = parser.positionalArguments();
    // Two are expected: the command word and the recording.
    if (positional.size() < 2)
        return fail(QStringLiteral("%1 needs a recording: kestrel-replay %1 FILE")
                        .arg(QLatin1String(command->name)));
    if (positional.size() > 2)
        return fail(QStringLiteral("one recording at a time, not also '%1': name any part of a "
                                   "run and its other parts are found beside it")
                        .arg(positional.at(2)));

    ReplayOptions o;
    o.command = command->command;
    // Names go through encodeName to get the bytes the file system uses, which also holds for the
    // output paths below.
    o.file = QFile::encodeName(positional.at(1)).toStdString();
    // The option as typed, such as "--speed 5", to begin an error message with.
    const auto what = [&parser](const QCommandLineOption& option) {
        return QStringLiteral("--%1 %2").arg(option.names().constLast(), parser.value(option));
    };
    const auto text = [&parser](const QCommandLineOption& option) {
        return parser.value(option).toStdString();
    };
    const auto path = [&parser](const QCommandLineOption& option) {
        return QFile::encodeName(parser.value(option)).toStdString();
    };
    // The upper limit is the recorded time that a day of sending at top speed would cover: 86400 *
    // 1000 = 86400000 s. Nothing is returned for text that is no number in this range, and the
    // caller words the error.
    const auto seconds = [&](const QCommandLineOption& option) -> std::optional<double> {
        return ParseNumber(text(option), {.lo = 0, .hi = MaxReplaySeconds * MaxReplaySpeed});
    };

    switch (o.command) {
    case ReplayCommand::Export:
        if (!parser.isSet(p.csv))
            return fail(QStringLiteral("export needs --csv OUT.csv (- for standard output)"));
        o.csvPath = path(p.csv);
        if (parser.isSet(p.events)) o.eventsPath = path(p.events);
        // Catches an option that was given with an empty value, as in `--csv=`.
        if (o.csvPath.empty() || (parser.isSet(p.events) && o.eventsPath.empty()))
            return fail(QStringLiteral("an empty file name"));
        // The CSV path is known not to be empty here, so leaving out --events does not count as
        // the same name. Two "-" end here as well, before the test for standard output.
        if (o.csvPath == o.eventsPath)
            return fail(QStringLiteral("--csv and --events name the same file"));
        if (o.eventsPath == "-")
            return fail(QStringLiteral("--events needs a file: only --csv goes to standard "
                                       "output"));
        break;
    case ReplayCommand::Send: {
        if (!parser.isSet(p.to))
            return fail(QStringLiteral("send needs --to HOST[:PORT], where the datagrams go"));
        const QString to = parser.value(p.to);
        // The last colon splits host from port: "seat:2000" gives "seat" and 2000. Without a colon
        // the whole text is the host and `port` keeps its default.
        const qsizetype colon = to.lastIndexOf(QLatin1Char(':'));
        o.host = (colon < 0 ? to : to.left(colon)).toStdString();
        if (o.host.empty()) return fail(what(p.to) + QStringLiteral(": no host"));
        if (colon >= 0) {
            const auto port = ParseInteger(to.mid(colon + 1).toStdString(), 1, 65535);
            if (!port) return fail(what(p.to) + QStringLiteral(": the port must be 1..65535"));
            o.port = static_cast<std::uint16_t>(*port);
        }
        if (parser.isSet(p.speed)) {
            // 0 itself is excluded by `aboveLo`, because PlanReplaySend divides by the speed.
            const auto s =
                ParseNumber(text(p.speed), {.lo = 0, .hi = MaxReplaySpeed, .aboveLo = true});
            if (!s)
                return fail(what(p.speed) + QStringLiteral(": must be above 0 and at most 1000"));
            o.speed = *s;
        }
        if (parser.isSet(p.from)) {
            const auto f = seconds(p.from);
            if (!f) return fail(what(p.from) + QStringLiteral(": must be 0 or more seconds"));
            o.fromSeconds = *f;
        }
        break;
    }
    case ReplayCommand::Plot: {
        if (!parser.isSet(p.png)) return fail(QStringLiteral("plot needs --png OUT.png"));
        o.pngPath = path(p.png);
        if (o.pngPath.empty()) return fail(QStringLiteral("an empty file name"));
        if (parser.isSet(p.from)) {
            // Left unset when the option is absent, so that an explicit 0 can be told from no
            // limit given.
            o.plotFrom = seconds(p.from);
            if (!o.plotFrom)
                return fail(what(p.from) + QStringLiteral(": must be 0 or more seconds"));
        }
        if (parser.isSet(p.until)) {
            o.plotTo = seconds(p.until);
            if (!o.plotTo)
                return fail(what(p.until) + QStringLiteral(": must be 0 or more seconds"));
        }
        // Compared only when both are given. Equal times are refused too, as they would leave no
        // span to draw.
        if (o.plotFrom && o.plotTo && *o.plotTo <= *o.plotFrom)
            return fail(QStringLiteral("--to must be after --from"));
        if (parser.isSet(p.size)) {
            // "1600x1000" splits into two parts. Any other count leaves both numbers unset, so the
            // single test below covers a wrong form as well as a wrong size, and wh[1] is read
            // only when it exists.
            const QStringList wh = parser.value(p.size).split(QLatin1Char('x'));
            const auto w =
                wh.size() == 2 ? ParseInteger(wh[0].toStdString(), 400, 8000) : std::nullopt;
            const auto h =
                wh.size() == 2 ? ParseInteger(wh[1].toStdString(), 300, 8000) : std::nullopt;
            if (!w || !h)
                return fail(what(p.size) +
                            QStringLiteral(": must be WxH, 400..8000 by 300..8000 pixels"));
            // The limits above keep both values within an int.
            o.width = static_cast<int>(*w);
            o.height = static_cast<int>(*h);
        }
        break;
    }
    case ReplayCommand::Info:
    case ReplayCommand::Check:
        break;
    }
    // The only place where `options` is set, reached after all checks have passed.
    out.options = o;
    return out;
}

} // namespace kestrel::tools
