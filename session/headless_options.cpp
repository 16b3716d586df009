#include "session/headless_options.h"

#include <QCommandLineParser>
#include <QFile>

#include "net/number_text.h"

namespace kestrel {
namespace {

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption prepare{
        QStringLiteral("prepare"),
        QStringLiteral("start the prepare ramp at once, so games move the platform")};
    QCommandLineOption duration{
        QStringLiteral("duration"),
        QStringLiteral("end after S seconds (above 0, at most 86400; default: run until stopped)"),
        QStringLiteral("S")};
    QCommandLineOption settings{QStringLiteral("settings"),
                                QStringLiteral("the settings file (default: "
                                               "Parameters/NetandMotorconfig.ini beside the "
                                               "program)"),
                                QStringLiteral("FILE")};
    QCommandLineOption version{QStringLiteral("version"),
                               QStringLiteral("print the version and exit")};
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and this program takes none of those.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};

    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("The console's controller without a window: reads the settings, opens "
                           "the game\nport and the controller link, and sends the position frames "
                           "every 50 ms."));
        for (const QCommandLineOption* o : {&prepare, &duration, &settings, &version, &help})
            parser.addOption(*o);
    }
};

} // namespace

HeadlessOptions ParseHeadlessArgs(const QStringList& arguments, std::string defaultSettings) {
    Parser p;
    HeadlessOptions o{.settingsPath = std::move(defaultSettings)};
    const auto fail = [&o](QString text) {
        o.error = text.toStdString();
        return o;
    };
    if (!p.parser.parse(arguments)) return fail(p.parser.errorText());
    if (!p.parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument '%1'.")
                        .arg(p.parser.positionalArguments().front()));
    o.help = p.parser.isSet(p.help);
    o.version = p.parser.isSet(p.version);
    if (o.help || o.version) return o;
    o.prepare = p.parser.isSet(p.prepare);
    if (p.parser.isSet(p.settings)) {
        const QString file = p.parser.value(p.settings);
        if (file.isEmpty()) return fail(QStringLiteral("--settings needs a file"));
        o.settingsPath = QFile::encodeName(file).toStdString();
    }
    if (p.parser.isSet(p.duration)) {
        const QString text = p.parser.value(p.duration);
        const auto seconds =
            ParseNumber(text.toStdString(), {.lo = 0, .hi = MaxHeadlessSeconds, .aboveLo = true});
        if (!seconds)
            return fail(QStringLiteral("--duration %1: must be above 0 and at most 86400 seconds "
                                       "(leave it out to run until stopped)")
                            .arg(text));
        o.durationSeconds = *seconds;
    }
    return o;
}

QString HeadlessHelpText() {
    Parser p;
    return p.parser.helpText() + QStringLiteral("\nExit code 2 for a bad command line.\n");
}

} // namespace kestrel
