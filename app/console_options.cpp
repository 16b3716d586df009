#include "app/console_options.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "app/config_report.h"
#include "app/console_files.h"
#include "core/settings.h"
#include "session/file_locations.h"

namespace kestrel {
namespace {

struct Parser {
    QCommandLineParser parser;
    // Our own help and version options: Qt's would also offer --help-all,
    // which lists Qt's options, and the console takes none of those.
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Print this help and exit.")};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Print the version and exit.")};
    QCommandLineOption parameters{
        QStringLiteral("parameters"),
        QStringLiteral("Read NetandMotorconfig.ini and GameInfo.ini from "
                       "<dir> instead of Parameters/ beside the program."),
        QStringLiteral("dir")};
    QCommandLineOption service{
        QStringLiteral("service"),
        QStringLiteral("Show the technician's service tools (emergency stop and its release, "
                       "self-test, six-axis test, jog) in the diagnostics window.")};
    QCommandLineOption checkConfig{
        QStringLiteral("check-config"),
        QStringLiteral("Print the settings in force and the game list, warn about anything that "
                       "cannot be meant, and exit: 0 when nothing is wrong, 1 otherwise.")};

    Parser() {
        parser.setApplicationDescription(
            QStringLiteral("The operator console of the motion platform. Without options it opens "
                           "its window and sends the position frames to the motion controller "
                           "until the window closes."));
        parser.addOption(help);
        parser.addOption(version);
        parser.addOption(parameters);
        parser.addOption(checkConfig);
        parser.addOption(service);
    }
};

void Print(std::FILE* to, const QString& text) {
    std::fputs(text.toUtf8().constData(), to);
}

} // namespace

ConsoleOptions ParseConsoleArgs(const QStringList& arguments) {
    Parser p;
    ConsoleOptions out;
    if (!p.parser.parse(arguments)) {
        out.action = ConsoleOptions::Action::Error;
        out.error = p.parser.errorText();
        return out;
    }
    if (!p.parser.positionalArguments().isEmpty()) {
        out.action = ConsoleOptions::Action::Error;
        out.error =
            QStringLiteral("Unexpected argument '%1'.").arg(p.parser.positionalArguments().front());
        return out;
    }
    if (p.parser.isSet(p.help)) {
        out.action = ConsoleOptions::Action::Help;
        return out;
    }
    if (p.parser.isSet(p.version)) {
        out.action = ConsoleOptions::Action::Version;
        return out;
    }
    out.serviceMode = p.parser.isSet(p.service);
    if (p.parser.isSet(p.parameters)) {
        out.parametersFolder = p.parser.value(p.parameters);
        if (out.parametersFolder.isEmpty()) {
            out.action = ConsoleOptions::Action::Error;
            out.error = QStringLiteral("--parameters needs a folder.");
            return out;
        }
    }
    if (p.parser.isSet(p.checkConfig)) out.action = ConsoleOptions::Action::CheckConfig;
    return out;
}

QString ConsoleHelpText() {
    Parser p;
    return p.parser.helpText();
}

int RunConsoleCommand(const ConsoleOptions& options) {
    switch (options.action) {
    case ConsoleOptions::Action::Help:
        Print(stdout, ConsoleHelpText());
        return 0;
    case ConsoleOptions::Action::Version:
        std::printf("kestrel %s\n", KESTREL_VERSION);
        return 0;
    case ConsoleOptions::Action::Error:
        Print(stderr, QStringLiteral("kestrel: %1\n").arg(options.error));
        Print(stderr, QStringLiteral("Try 'kestrel --help'.\n"));
        return 2;
    case ConsoleOptions::Action::CheckConfig: {
        const ConsoleFiles files =
            options.parametersFolder.isEmpty()
                ? ConsoleFiles::Installed()
                : ConsoleFiles::InFolder(QFile::encodeName(options.parametersFolder).toStdString());
        return PrintConfigReport(files, QString::fromStdString(ExecutableFolder()),
                                 QDir::currentPath(), stdout);
    }
    case ConsoleOptions::Action::RunConsole:
        break;
    }
    return 0;
}

} // namespace kestrel
