#include "console/kestrel_app.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>

#include "console/log_categories.h"
#include "console/session_thread.h"
#include "console/termination_signals.h"

namespace kestrel {
namespace {

// A test hook, never set in service: KESTREL_TEST_BUSY_GUI_MS=N (1..1000)
// holds the window's thread in a busy wait for N ms once a second, so that a
// benchmark can show that a stalled window delays no frame. Unset, it makes
// nothing.
std::unique_ptr<QTimer> StartBusyGuiTestHook() {
    const int busyMs = std::min(qEnvironmentVariableIntValue("KESTREL_TEST_BUSY_GUI_MS"), 1000);
    if (busyMs <= 0) return nullptr;
    qCWarning(lcConsole, "test hook: the window's thread is held busy %d ms every second", busyMs);
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(1000);
    QObject::connect(timer.get(), &QTimer::timeout, [busyMs] {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < busyMs) {
        }
    });
    timer->start();
    return timer;
}

} // namespace

bool StartSocketLibrary() {
    return true;
}

bool ConsoleApp::InitInstance(ConsoleFiles files, bool serviceMode) {
    if (!StartSocketLibrary()) {
        QMessageBox box(QMessageBox::Information, QString::fromUtf8(AppName),
                        QString::fromUtf8(SocketStartFailedText), QMessageBox::Ok);
        box.exec();
        return false;
    }
    // Settings of this application would live under this organisation; the
    // console stores none.
    QCoreApplication::setOrganizationName(QString::fromUtf8(RegistryKeyText));
    // The endpoints talk to the controller directly, never through a proxy.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    LockProcessMemory();
    SessionThread session({{files.Settings, true, {}}, true, {}});
    ConsoleWindow dlg(session.Session(), std::move(files));
    dlg.SetServiceMode(serviceMode);
    TerminationSignals stopSignals;
    QObject::connect(&stopSignals, &TerminationSignals::received, &dlg, [&dlg](int signalNumber) {
        qCInfo(lcConsole, "SIG%s received: closing the console", sigabbrev_np(signalNumber));
        // Open message boxes first, then the window, as a close box would.
        QApplication::closeAllWindows();
        dlg.close();
    });
    const std::unique_ptr<QTimer> busyGui = StartBusyGuiTestHook();
    dlg.DoModal();
    return false;
}

} // namespace kestrel
