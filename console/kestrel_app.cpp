#include "console/kestrel_app.h"

#include <QApplication>
#include <QMessageBox>
#include <QNetworkProxyFactory>
#include <csignal>
#include <cstring>

#include "console/log_categories.h"
#include "console/session_thread.h"
#include "console/termination_signals.h"

namespace kestrel {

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
    dlg.DoModal();
    return false;
}

} // namespace kestrel
