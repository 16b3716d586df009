/*
 * Turns the argument list into a HeadlessOptions value, or into its Error text, and leaves
 * printing and exiting to the caller. Both functions build their own HeadlessParser, so the help
 * lists the same options that parsing accepts. Checks run in order and the first refusal ends the
 * parse.
 */
#include "session/headless_options.h"

#include <QCommandLineParser>
#include <QFile>

#include "net/number_text.h"

namespace kestrel {
namespace {

// The options are members because they serve twice: the constructor registers them, and
// ParseHeadlessArgs later uses them to ask isSet and value.
struct HeadlessParser {
    QCommandLineParser Parser;
    QCommandLineOption Prepare{
        QStringLiteral("prepare"),
        QStringLiteral("start the prepare ramp at once, so games move the platform (with "
                       "interlocks: once they are closed, waiting at most 10 s)")};
    QCommandLineOption Duration{
        QStringLiteral("duration"),
        QStringLiteral("end after S seconds (above 0, at most 86400; default: run until stopped)"),
        QStringLiteral("S")};
    QCommandLineOption Settings{QStringLiteral("settings"),
                                QStringLiteral("the settings file (default: "
                                               "Parameters/NetandMotorconfig.ini beside the "
                                               "program)"),
                                QStringLiteral("FILE")};
    QCommandLineOption Version{QStringLiteral("version"),
                               QStringLiteral("print the version and exit")};
    // Our own help option: Qt's would also offer --help-all, which lists
    // Qt's options, and this program takes none of those.
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("print this help and exit")};

    HeadlessParser() {
        Parser.setApplicationDescription(
            QStringLiteral("The console's controller without a window: reads the settings, opens "
                           "the game\nport and the controller link, and sends the position frames "
                           "every 50 ms."));
        // A new option must be added to this list as well, or parse() refuses it as unknown.
        for (const QCommandLineOption* o : {&Prepare, &Duration, &Settings, &Version, &Help})
            Parser.addOption(*o);
    }
};

} // namespace

HeadlessOptions ParseHeadlessArgs(const QStringList& arguments, std::string defaultSettings) {
    HeadlessParser p;
    HeadlessOptions o{.SettingsPath = std::move(defaultSettings)};
    // Fields read before the refusal keep their values in the returned copy, so check Error before
    // using the rest.
    const auto fail = [&o](const QString& text) {
        o.Error = text.toStdString();
        return o;
    };
    // parse() only reports a bad option, where Qt's process() would print the error and end the
    // program itself.
    if (!p.Parser.parse(arguments)) return fail(p.Parser.errorText());
    if (!p.Parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument '%1'.")
                        .arg(p.Parser.positionalArguments().front()));
    o.Help = p.Parser.isSet(p.Help);
    o.Version = p.Parser.isSet(p.Version);
    // Returns before any value is checked, so "--help --duration 0" shows the help and no error.
    if (o.Help || o.Version) return o;
    o.Prepare = p.Parser.isSet(p.Prepare);
    if (p.Parser.isSet(p.Settings)) {
        const QString file = p.Parser.value(p.Settings);
        // Reached by "--settings=", which sets the option but gives it no text.
        if (file.isEmpty()) return fail(QStringLiteral("--settings needs a file"));
        o.SettingsPath = QFile::encodeName(file).toStdString();
    }
    if (p.Parser.isSet(p.Duration)) {
        const QString text = p.Parser.value(p.Duration);
        // AboveLo shuts out 0 itself, because a DurationSeconds of 0 means no limit: 0.5 and 86400
        // pass, 0 and 86401 are refused.
        const auto seconds =
            ParseNumber(text.toStdString(), {.Lo = 0, .Hi = MaxHeadlessSeconds, .AboveLo = true});
        if (!seconds)
            return fail(QStringLiteral("--duration %1: must be above 0 and at most 86400 seconds "
                                       "(leave it out to run until stopped)")
                            .arg(text));
        o.DurationSeconds = *seconds;
    }
    return o;
}

// The exit code is added by hand, as Qt's text covers only the description and the options.
QString HeadlessHelpText() {
    HeadlessParser p;
    return p.Parser.helpText() + QStringLiteral("\nExit code 2 for a bad command line.\n");
}

} // namespace kestrel
