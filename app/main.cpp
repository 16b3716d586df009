// The operator console of the motion platform.
#include <QApplication>
#include <QDir>
#include <QFile>

#include "app/config_report.h"
#include "app/console_app.h"
#include "app/console_options.h"
#include "session/file_locations.h"
#include "session/log_categories.h"
#include "ui/console_window.h"

int main(int argc, char** argv) {
    // The command line is read before any window exists: --help, --version
    // and --check-config must work over ssh, with no display at all.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const kestrel::ConsoleOptions options = kestrel::ParseConsoleArgs(arguments);
    if (options.action != kestrel::ConsoleOptions::Action::RunConsole) {
        QCoreApplication core(argc, argv);
        return kestrel::RunConsoleCommand(options);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(kestrel::AppName));
    kestrel::InstallLogFormat();
    const kestrel::ConsoleFiles files =
        options.parametersFolder.isEmpty()
            ? kestrel::ConsoleFiles::Installed()
            : kestrel::ConsoleFiles::InFolder(
                  QFile::encodeName(options.parametersFolder).toStdString());
    // The console runs with whatever the files say, as always; the log tells
    // the installer what they say that cannot be meant.
    kestrel::LogSettingsWarnings(files.Settings);
    kestrel::LogCatalogueWarnings(
        files.Catalogue, QString::fromStdString(kestrel::ExecutableFolder()), QDir::currentPath());
    kestrel::RunConsole(files, options.serviceMode);
    return 0;
}
