#pragma once
// The console's command line, read before any window or socket exists so
// that --help, --version and --check-config work where there is no display.
#include <QString>
#include <QStringList>
#include <cstdint>

namespace kestrel {

struct ConsoleOptions {
    enum class Action : std::uint8_t { RunConsole, Help, Version, CheckConfig, Error };
    Action Requested = Action::RunConsole;
    QString ParametersFolder; // empty: Parameters/ beside the executable
    QString Error;            // with Action::Error
    bool ServiceMode = false; // --service: the diagnostics window shows the service tools
};

// arguments[0] is the program, as QCoreApplication::arguments() has it.
ConsoleOptions ParseConsoleArgs(const QStringList& arguments);

// The usage text of --help.
QString ConsoleHelpText();

// Carries out every action but RunConsole on a QCoreApplication and returns
// the exit code: 0 done, 1 the settings have problems, 2 a bad command line.
int RunConsoleCommand(const ConsoleOptions& options);

} // namespace kestrel
