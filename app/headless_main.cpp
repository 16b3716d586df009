// The console's session without a window: same settings file, endpoints,
// output cycle and message path, for servers, benchmarks and end-to-end tests.
//   kestrel-headless [--prepare] [--duration SECONDS] [--settings FILE]
// With a [REMOTE] section the seat's API runs too.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "remote/seat_api.h"
#include "service/file_locations.h"
#include "service/journal_log.h"
#include "service/log_categories.h"
#include "session/headless_options.h"
#include "session/session_process.h"
#include "session/thread_handoff.h"

KESTREL_CATCH_TERMINATION_SIGNALS_FROM_THE_START

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kestrel::InstallLogFormat();
    const kestrel::HeadlessOptions options = kestrel::ParseHeadlessArgs(
        QCoreApplication::arguments(), kestrel::ParametersFile(kestrel::SettingsFileName));
    if (options.Help || options.Version || !options.Error.empty())
        kestrel::TerminationSignals::Release(); // no console to close
    if (options.Help || options.Version) {
        if (options.Help)
            std::fputs(kestrel::HeadlessHelpText().toUtf8().constData(), stdout);
        else
            std::printf("kestrel-headless %s\n", KESTREL_VERSION);
        return 0;
    }
    if (!options.Error.empty()) {
        std::fprintf(stderr, "kestrel-headless: %s\nTry 'kestrel-headless --help'.\n",
                     options.Error.c_str());
        return 2;
    }
    const auto journal = kestrel::ConnectLogToJournal(options.SettingsPath, "kestrel-headless");
    const bool prepare = options.Prepare;
    const double duration = options.DurationSeconds;
    const kestrel::SessionProcess process(options.SettingsPath, [] { QCoreApplication::quit(); });
    kestrel::ConsoleSession* session = &process.Session();
    // Before the session starts, so that the API hears its first state.
    const std::string folder = [&] {
        const std::size_t slash = options.SettingsPath.find_last_of("/\\");
        return slash == std::string::npos ? std::string(".")
                                          : options.SettingsPath.substr(0, slash);
    }();
    const std::unique_ptr<kestrel::SeatApiThread> api =
        kestrel::StartSeatApi(kestrel::ReadMotionSettings(options.SettingsPath), folder, *session);
    kestrel::HandOff(session, [session, prepare] {
        session->Start();
        if (prepare) session->Prepare();
    });
    if (duration > 0)
        QTimer::singleShot(static_cast<int>(duration * 1000), &app, &QCoreApplication::quit);
    // The thread's owner shuts the session down in its own thread.
    return QCoreApplication::exec();
}
