/*
 * Prepares the process before the session thread exists, then ties that thread's session to
 * termination signals, the service notifier and the interlock module. The session comes first
 * because the notifier and the module are built from it. Loaded settings arrive over a direct
 * connection, so the module is made in the session's thread while the destructor runs in the
 * owner's; a mutex guards the pointer they share.
 */
#include "session/session_process.h"

#include <QNetworkProxyFactory>

#include "service/file_locations.h"
#include "service/log_categories.h"

namespace kestrel {

namespace {

std::unique_ptr<SessionThread> StartSessionThread(std::string settingsPath,
                                                  std::vector<std::string> games) {
    // The endpoints talk to the controller directly, never through a proxy.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // Comes before the thread is made, so that on Linux the lock also covers what the session maps
    // later.
    LockProcessMemory();
    SessionThread::Options options;
    options.Session.SettingsPath = std::move(settingsPath);
    // The last frame outlives the run; a program's own, not a test's.
    options.Session.StateFolder = DefaultStateFolder();
    options.Session.Games = std::move(games);
    return std::make_unique<SessionThread>(std::move(options));
}

} // namespace

SessionProcess::SessionProcess(std::string settingsPath, std::function<void()> close,
                               std::vector<std::string> games)
    : thread_(StartSessionThread(std::move(settingsPath), std::move(games))) {
    QObject::connect(&signals_, &TerminationSignals::received, &signals_,
                     [close = std::move(close)](int signalNumber) {
                         qCInfo(ConsoleLog, "%s received: closing the console",
                                TerminationName(signalNumber).c_str());
                         close();
                     });
    notifier_ = ServiceNotifier::FromEnvironment(thread_->Session().Feed());
    ConsoleSession* session = &thread_->Session();
    QObject::connect(
        session, &ConsoleSession::settingsLoaded, session,
        [this, session] {
            const InterlockSettings& s = session->Settings().Interlocks;
            if (!s.Enabled) return;
            WakeSignal* wake = &session->InterlockWake();
            auto module = std::make_unique<InterlockModule>(s, session->InterlockReadings(),
                                                            [wake] { wake->Raise(); });
            // Held only for the swap: the module is built unlocked, and one it replaces is
            // destroyed under the lock.
            const std::lock_guard guard(moduleLock_);
            module_ = std::move(module);
        },
        Qt::DirectConnection);
}

// Ends the module while thread_ still holds the session its wake callback points into. The members
// then go in reverse order, thread_ after notifier_ and signals_.
SessionProcess::~SessionProcess() {
    const std::lock_guard guard(moduleLock_);
    module_.reset();
}

} // namespace kestrel
