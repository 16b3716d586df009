// The console's session without a window: same settings file, endpoints,
// output cycle and message path, for servers, benchmarks and end-to-end tests.
//   kestrel-headless [--prepare] [--duration SECONDS] [--settings FILE]
#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/session_thread.h"
#include "console/log_categories.h"
#include "console/termination_signals.h"
#include "console/thread_handoff.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kestrel::InstallLogFormat();
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    bool prepare = false;
    double duration = 0;
    std::string settings = kestrel::ParametersFile(kestrel::SettingsFileName);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--prepare") == 0) {
            prepare = true;
        } else if (std::strcmp(argv[i], "--duration") == 0 && i + 1 < argc) {
            duration = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) {
            settings = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--prepare] [--duration S] [--settings FILE]\n", argv[0]);
            return 2;
        }
    }
    kestrel::LockProcessMemory();
    kestrel::SessionThread thread({{settings, true, {}}, true, {}});
    kestrel::ConsoleSession* session = &thread.Session();
    kestrel::TerminationSignals stopSignals;
    QObject::connect(&stopSignals, &kestrel::TerminationSignals::received, &app, [](int signalNumber) {
        qCInfo(kestrel::lcConsole, "SIG%s received: closing the console", sigabbrev_np(signalNumber));
        QCoreApplication::quit();
    });
    kestrel::HandOff(session, [session, prepare] {
        session->Start();
        if (prepare) session->Prepare();
    });
    if (duration > 0) QTimer::singleShot(static_cast<int>(duration * 1000), &app, &QCoreApplication::quit);
    // The thread's owner shuts the session down in its own thread.
    return QCoreApplication::exec();
}
