#include "tools/replay/replay_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <array>

#include "net/number_text.h"
#include "tools/replay/replay_send.h"

namespace kestrel::tools {
namespace {

struct CommandInfo {
    ReplayCommand Command;
    const char* Name;
    const char* Synopsis; // after "kestrel-replay NAME FILE"
    const char* Summary;
};
constexpr std::array<CommandInfo, 6> Commands{{
    {ReplayCommand::Info, "info", "",
     "time span, rides, datagrams by kind and by drop reason, commands, safety events"},
    {ReplayCommand::Export, "export", " --csv OUT.csv [--events EVENTS.csv]",
     "one CSV row per frame sent; optionally one per datagram, command or event"},
    {ReplayCommand::Check, "check", "",
     "replays the recording into a fresh controller and compares every frame"},
    {ReplayCommand::Send, "send", " --to HOST[:PORT] [--speed X] [--from T]",
     "sends the recorded datagrams again, at their recorded pace"},
    {ReplayCommand::Plot, "plot", " --png OUT.png [--from T] [--to T] [--size WxH]",
     "draws the six actuator positions over time; frames that never left are hollow"},
    {ReplayCommand::List, "list", "",
     "one line a run (default: the console's folder): seat, wall times, rides, games, problems"},
}};

QCommandLineOption Valued(const char* name, const char* text, const char* value) {
    return {QString::fromLatin1(name), QString::fromUtf8(text), QString::fromLatin1(value)};
}

QString ProgramHelp() {
    QString text = QStringLiteral(
        "Usage: kestrel-replay COMMAND FILE [options]\n"
        "Reads a recording of the console's black box (a .krec file). A run too long\n"
        "for one file goes on in -001.krec, -002.krec, ... beside it: name any part\n"
        "and the whole run is read.\n\nCommands:\n");
    for (const CommandInfo& c : Commands)
        text += QStringLiteral("  %1 %2%3\n      %4\n")
                    .arg(QString::fromLatin1(c.Name),
                         c.Command == ReplayCommand::List ? QStringLiteral("[FOLDER]")
                                                          : QStringLiteral("FILE"),
                         QString::fromLatin1(c.Synopsis), QString::fromLatin1(c.Summary));
    text += QStringLiteral(
        "\nA time T is seconds since the recording began (12.5), or the seat's wall clock:\n"
        "10:42:30, \"2026-12-16 10:42:30\", or ISO 8601 with an offset\n"
        "(2026-12-16T10:42:30+01:00).\n");
    text += QStringLiteral(
        "\n  kestrel-replay COMMAND --help    the command's options\n"
        "  kestrel-replay --version         the version\n"
        "\nExit code: 0 when all is well; 1 when check finds a frame that differs, no\n"
        "frame or records it does not know, or the file is missing, damaged, not a\n"
        "recording or from a newer Kestrel (a damaged tail is reported, and what comes\n"
        "before it is still used), or list finds a recording with a problem; 2 for a\n"
        "bad command line or a time outside the recording; 130 when send is\n"
        "interrupted.\n");
    return text;
}

struct ReplayParser {
    QCommandLineParser Parser;
    QCommandLineOption Csv =
        Valued("csv", "the frames, one row each (- for standard output)", "OUT.csv");
    QCommandLineOption Events =
        Valued("events", "the datagrams, commands and events, one row each", "EVENTS.csv");
    QCommandLineOption To = Valued("to",
                                   "where to send: a console, or kestrel-send listen "
                                   "(port 1030 when not given)",
                                   "HOST[:PORT]");
    QCommandLineOption Speed =
        Valued("speed", "pace against the recording's (default 1, above 0, at most 1000)", "X");
    QCommandLineOption From = Valued("from",
                                     "begin here: seconds since the recording began, or the "
                                     "wall clock (10:42:30, \"2026-12-16 10:42:30\", ISO 8601)",
                                     "T");
    QCommandLineOption Until = Valued("to", "end here: seconds, or the wall clock", "T");
    QCommandLineOption Png = Valued("png", "the picture to write", "OUT.png");
    QCommandLineOption Size =
        Valued("size", "the picture's size in pixels (default 1600x1000)", "WxH");
    QCommandLineOption Version{QStringLiteral("version"),
                               QStringLiteral("print the version and exit")};
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and this program takes none of those.
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};

    explicit ReplayParser(const CommandInfo& c) {
        Parser.setApplicationDescription(QString::fromLatin1(c.Summary));
        Parser.addPositionalArgument(QString::fromLatin1(c.Name), QString(),
                                     QString::fromLatin1(c.Name));
        if (c.Command == ReplayCommand::List)
            Parser.addPositionalArgument(
                QStringLiteral("FOLDER"),
                QStringLiteral("where the recordings are (default: the console's own folder)"),
                QStringLiteral("[FOLDER]"));
        else
            Parser.addPositionalArgument(
                QStringLiteral("FILE"),
                QStringLiteral("the recording: any part of a run; the others are found beside it"));
        switch (c.Command) {
        case ReplayCommand::Export:
            Parser.addOption(Csv);
            Parser.addOption(Events);
            break;
        case ReplayCommand::Send:
            Parser.addOption(To);
            Parser.addOption(Speed);
            Parser.addOption(From);
            break;
        case ReplayCommand::Plot:
            Parser.addOption(Png);
            Parser.addOption(From);
            Parser.addOption(Until);
            Parser.addOption(Size);
            break;
        case ReplayCommand::Info:
        case ReplayCommand::Check:
        case ReplayCommand::List:
            break;
        }
        Parser.addOption(Version);
        Parser.addOption(Help);
    }
};

} // namespace

ReplayParse ParseReplayArgs(const QStringList& arguments) {
    ReplayParse out;
    auto fail = [&out](const QString& text) {
        out.Error = text.toStdString();
        return out;
    };
    const QString first = arguments.value(1);
    if (first.isEmpty() || first.startsWith(QLatin1Char('-'))) {
        // Before a command only the program's own help and version.
        const QStringList rest = arguments.mid(1);
        if (rest.contains(QStringLiteral("--help")) || rest.contains(QStringLiteral("-h"))) {
            out.Help = true;
            out.HelpText = ProgramHelp();
            return out;
        }
        if (rest == QStringList{QStringLiteral("--version")}) {
            out.Version = true;
            return out;
        }
        return fail(first.isEmpty()
                        ? QStringLiteral("no command: info, export, check, send, plot or list")
                        : QStringLiteral("the command comes first: info, export, check, send, "
                                         "plot or list, then the recording"));
    }
    const CommandInfo* command = nullptr;
    for (const CommandInfo& c : Commands)
        if (first == QLatin1String(c.Name)) command = &c;
    if (command == nullptr)
        return fail(QStringLiteral("unknown command '%1': info, export, check, send, plot or list")
                        .arg(first));

    ReplayParser p(*command);
    QCommandLineParser& parser = p.Parser;
    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (parser.isSet(p.Help)) {
        out.Help = true;
        out.HelpText = parser.helpText() +
                       QStringLiteral("\nEvery option with a value takes it as --opt VALUE or "
                                      "--opt=VALUE.\n");
        return out;
    }
    out.Version = parser.isSet(p.Version);
    if (out.Version) return out;

    const QStringList positional = parser.positionalArguments();
    if (command->Command == ReplayCommand::List) {
        if (positional.size() > 2)
            return fail(
                QStringLiteral("one folder at a time, not also '%1'").arg(positional.at(2)));
        ReplayOptions o;
        o.Command = ReplayCommand::List;
        if (positional.size() == 2) o.File = QFile::encodeName(positional.at(1)).toStdString();
        out.Options = o;
        return out;
    }
    if (positional.size() < 2)
        return fail(QStringLiteral("%1 needs a recording: kestrel-replay %1 FILE")
                        .arg(QLatin1String(command->Name)));
    if (positional.size() > 2)
        return fail(QStringLiteral("one recording at a time, not also '%1': name any part of a "
                                   "run and its other parts are found beside it")
                        .arg(positional.at(2)));

    ReplayOptions o;
    o.Command = command->Command;
    o.File = QFile::encodeName(positional.at(1)).toStdString();
    const auto what = [&parser](const QCommandLineOption& option) {
        return QStringLiteral("--%1 %2").arg(option.names().constLast(), parser.value(option));
    };
    const auto text = [&parser](const QCommandLineOption& option) {
        return parser.value(option).toStdString();
    };
    const auto path = [&parser](const QCommandLineOption& option) {
        return QFile::encodeName(parser.value(option)).toStdString();
    };
    const auto time = [&](const QCommandLineOption& option) {
        return ParseTimeArgument(text(option));
    };
    const QString timeWanted =
        QStringLiteral(": must be 0 or more seconds, or a wall-clock time (10:42:30, "
                       "\"2026-12-16 10:42:30\", ISO 8601)");

    switch (o.Command) {
    case ReplayCommand::Export:
        if (!parser.isSet(p.Csv))
            return fail(QStringLiteral("export needs --csv OUT.csv (- for standard output)"));
        o.CsvPath = path(p.Csv);
        if (parser.isSet(p.Events)) o.EventsPath = path(p.Events);
        if (o.CsvPath.empty() || (parser.isSet(p.Events) && o.EventsPath.empty()))
            return fail(QStringLiteral("an empty file name"));
        if (o.CsvPath == o.EventsPath)
            return fail(QStringLiteral("--csv and --events name the same file"));
        if (o.EventsPath == "-")
            return fail(QStringLiteral("--events needs a file: only --csv goes to standard "
                                       "output"));
        break;
    case ReplayCommand::Send: {
        if (!parser.isSet(p.To))
            return fail(QStringLiteral("send needs --to HOST[:PORT], where the datagrams go"));
        const QString to = parser.value(p.To);
        const qsizetype colon = to.lastIndexOf(QLatin1Char(':'));
        o.Host = (colon < 0 ? to : to.left(colon)).toStdString();
        if (o.Host.empty()) return fail(what(p.To) + QStringLiteral(": no host"));
        if (colon >= 0) {
            const auto port = ParseInteger(to.mid(colon + 1).toStdString(), 1, 65535);
            if (!port) return fail(what(p.To) + QStringLiteral(": the port must be 1..65535"));
            o.Port = static_cast<std::uint16_t>(*port);
        }
        if (parser.isSet(p.Speed)) {
            const auto s =
                ParseNumber(text(p.Speed), {.Lo = 0, .Hi = MaxReplaySpeed, .AboveLo = true});
            if (!s)
                return fail(what(p.Speed) + QStringLiteral(": must be above 0 and at most 1000"));
            o.Speed = *s;
        }
        if (parser.isSet(p.From)) {
            o.From = time(p.From);
            if (!o.From) return fail(what(p.From) + timeWanted);
            o.FromSeconds = o.From->Seconds.value_or(0);
        }
        break;
    }
    case ReplayCommand::Plot: {
        if (!parser.isSet(p.Png)) return fail(QStringLiteral("plot needs --png OUT.png"));
        o.PngPath = path(p.Png);
        if (o.PngPath.empty()) return fail(QStringLiteral("an empty file name"));
        if (parser.isSet(p.From)) {
            o.From = time(p.From);
            if (!o.From) return fail(what(p.From) + timeWanted);
            o.PlotFrom = o.From->Seconds;
        }
        if (parser.isSet(p.Until)) {
            o.To = time(p.Until);
            if (!o.To) return fail(what(p.Until) + timeWanted);
            o.PlotTo = o.To->Seconds;
        }
        if (o.PlotFrom && o.PlotTo && *o.PlotTo <= *o.PlotFrom)
            return fail(QStringLiteral("--to must be after --from"));
        if (parser.isSet(p.Size)) {
            const QStringList wh = parser.value(p.Size).split(QLatin1Char('x'));
            const auto w =
                wh.size() == 2 ? ParseInteger(wh[0].toStdString(), 400, 8000) : std::nullopt;
            const auto h =
                wh.size() == 2 ? ParseInteger(wh[1].toStdString(), 300, 8000) : std::nullopt;
            if (!w || !h)
                return fail(what(p.Size) +
                            QStringLiteral(": must be WxH, 400..8000 by 300..8000 pixels"));
            o.Width = static_cast<int>(*w);
            o.Height = static_cast<int>(*h);
        }
        break;
    }
    case ReplayCommand::Info:
    case ReplayCommand::Check:
    case ReplayCommand::List:
        break;
    }
    out.Options = o;
    return out;
}

} // namespace kestrel::tools
