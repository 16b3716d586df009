// The operator console of the motion platform.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTranslator>
#include <thread>

#include "app/config_report.h"
#include "app/console_app.h"
#include "app/console_options.h"
#include "service/file_locations.h"
#include "service/journal_log.h"
#include "service/log_categories.h"
#include "service/termination_signals.h"
#include "ui/console_window.h"
#include "ui/qt_texts.h"

KESTREL_CATCH_TERMINATION_SIGNALS_FROM_THE_START

int main(int argc, char** argv) {
    // The command line is read before any window exists: --help, --version
    // and --check-config must work over ssh, with no display at all.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const kestrel::ConsoleOptions options = kestrel::ParseConsoleArgs(arguments);
    if (options.Requested != kestrel::ConsoleOptions::Action::RunConsole) {
        // No console to close: a signal ends these the ordinary way.
        kestrel::TerminationSignals::Release();
        QCoreApplication core(argc, argv);
        return kestrel::RunConsoleCommand(options);
    }

    QApplication app(argc, argv);
    // The window's colours are its own palette's. Windows' native style
    // draws edit boxes with the system theme's white instead, the digits in
    // them light grey on white; Qt's own style draws them the same on both
    // systems.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationName(QString::fromUtf8(kestrel::AppName));
    kestrel::InstallLogFormat();
    // Qt draws some texts itself (standard buttons, the edit boxes' menus):
    // in Chinese, like the rest of the window.
    QTranslator qtTexts;
    if (kestrel::LoadQtChineseTexts(qtTexts)) QCoreApplication::installTranslator(&qtTexts);
    const kestrel::ConsoleFiles files =
        options.ParametersFolder.isEmpty()
            ? kestrel::ConsoleFiles::Installed()
            : kestrel::ConsoleFiles::InFolder(
                  QFile::encodeName(options.ParametersFolder).toStdString());
    // Under a unit or a desktop session that hands standard error to the
    // journal, the lines go there with their fields (seat, category).
    const auto journal = kestrel::ConnectLogToJournal(files.Settings, "kestrel");
    // The console runs with whatever the files say, as always; the log tells
    // the installer what they say that cannot be meant. Beside the start,
    // never before it: however large the files, the first frame is not held
    // up by their check.
    std::thread check([files, consoleFolder = QString::fromStdString(kestrel::ExecutableFolder()),
                       workingFolder = QDir::currentPath()] {
        kestrel::LogSettingsWarnings(files.Settings);
        kestrel::LogCatalogueWarnings(files.Catalogue, consoleFolder, workingFolder);
    });
    kestrel::RunConsole(files, options.ServiceMode);
    check.join();
    return 0;
}
