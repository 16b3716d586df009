/*
 * Turns the command line into a ConsoleOptions value and carries out the requests that need no
 * window. Parsing and the help text each build the same ConsoleParser, so the help lists just the
 * options that are accepted. The order of the tests in ParseConsoleArgs decides which request wins
 * when several are given, and RunConsoleCommand turns the outcome into output and an exit code.
 */
#include "app/console_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "app/config_report.h"
#include "app/console_files.h"
#include "core/settings.h"
#include "service/file_locations.h"

namespace kestrel {
namespace {

// The options are members so that the parsing code can ask for them by object instead of repeating
// their names. The help lists them in the order in which the constructor adds them.
struct ConsoleParser {
    QCommandLineParser Parser;
    // Our own help and version options: Qt's would also offer --help-all,
    // which lists Qt's options, and the console takes none of those.
    QCommandLineOption Help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Print this help and exit.")};
    QCommandLineOption Version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Print the version and exit.")};
    QCommandLineOption Parameters{
        QStringLiteral("parameters"),
        QStringLiteral("Read NetandMotorconfig.ini and GameInfo.ini from "
                       "<dir> instead of Parameters/ beside the program."),
        QStringLiteral("dir")};
    QCommandLineOption Service{
        QStringLiteral("service"),
        QStringLiteral("Show the technician's service tools (emergency stop and its release, "
                       "self-test, six-axis test, jog) in the diagnostics window.")};
    QCommandLineOption CheckConfig{
        QStringLiteral("check-config"),
        QStringLiteral("Print the settings in force and the game list, warn about anything that "
                       "cannot be meant, and exit: 0 when nothing is wrong, 1 otherwise.")};

    ConsoleParser() {
        Parser.setApplicationDescription(
            QStringLiteral("The operator console of the motion platform. Without options it opens "
                           "its window and sends the position frames to the motion controller "
                           "until the window closes."));
        Parser.addOption(Help);
        Parser.addOption(Version);
        Parser.addOption(Parameters);
        Parser.addOption(CheckConfig);
        Parser.addOption(Service);
    }
};

void Print(std::FILE* to, const QString& text) {
    std::fputs(text.toUtf8().constData(), to);
}

} // namespace

ConsoleOptions ParseConsoleArgs(const QStringList& arguments) {
    ConsoleParser p;
    ConsoleOptions out;
    // parse reports a bad option through its result, where process would print a message and end
    // the program itself.
    if (!p.Parser.parse(arguments)) {
        out.Requested = ConsoleOptions::Action::Error;
        out.Error = p.Parser.errorText();
        return out;
    }
    if (!p.Parser.positionalArguments().isEmpty()) {
        out.Requested = ConsoleOptions::Action::Error;
        out.Error =
            QStringLiteral("Unexpected argument '%1'.").arg(p.Parser.positionalArguments().front());
        return out;
    }
    // Errors come first, so "--help extra" is an error. Help then wins over version, and both win
    // over an empty --parameters.
    if (p.Parser.isSet(p.Help)) {
        out.Requested = ConsoleOptions::Action::Help;
        return out;
    }
    if (p.Parser.isSet(p.Version)) {
        out.Requested = ConsoleOptions::Action::Version;
        return out;
    }
    out.ServiceMode = p.Parser.isSet(p.Service);
    if (p.Parser.isSet(p.Parameters)) {
        out.ParametersFolder = p.Parser.value(p.Parameters);
        // An empty ParametersFolder stands for the installed folder, so an empty value given by
        // hand is refused here; otherwise the installed files would be read without a word.
        if (out.ParametersFolder.isEmpty()) {
            out.Requested = ConsoleOptions::Action::Error;
            out.Error = QStringLiteral("--parameters needs a folder.");
            return out;
        }
    }
    // Without this option Requested keeps its default, RunConsole.
    if (p.Parser.isSet(p.CheckConfig)) out.Requested = ConsoleOptions::Action::CheckConfig;
    return out;
}

QString ConsoleHelpText() {
    ConsoleParser p;
    return p.Parser.helpText();
}

int RunConsoleCommand(const ConsoleOptions& options) {
    switch (options.Requested) {
    case ConsoleOptions::Action::Help:
        Print(stdout, ConsoleHelpText());
        return 0;
    case ConsoleOptions::Action::Version:
        std::printf("kestrel %s\n", KESTREL_VERSION);
        return 0;
    // Errors go to stderr and give 2, which keeps them apart from the 1 of a configuration with
    // problems.
    case ConsoleOptions::Action::Error:
        Print(stderr, QStringLiteral("kestrel: %1\n").arg(options.Error));
        Print(stderr, QStringLiteral("Try 'kestrel --help'.\n"));
        return 2;
    case ConsoleOptions::Action::CheckConfig: {
        // The paths are byte strings, so encodeName turns the folder into the encoding used for
        // file names.
        const ConsoleFiles files =
            options.ParametersFolder.isEmpty()
                ? ConsoleFiles::Installed()
                : ConsoleFiles::InFolder(QFile::encodeName(options.ParametersFolder).toStdString());
        return PrintConfigReport(files, QString::fromStdString(ExecutableFolder()),
                                 QDir::currentPath(), stdout);
    }
    // Nothing is done for this action here; opening the window is left to the caller.
    case ConsoleOptions::Action::RunConsole:
        break;
    }
    return 0;
}

} // namespace kestrel
