#pragma once
// What every program that runs a console session does around it, the
// console and the headless runner alike: no network proxy, memory locked,
// the session on its own real-time thread, SIGTERM, SIGINT and SIGHUP
// closing the program the way an operator would, and systemd told how the
// session fares when a unit started it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/interlock_module.h"
#include "service/service_notifier.h"
#include "service/termination_signals.h"
#include "session/session_thread.h"

namespace kestrel {

class SessionProcess {
  public:
    // `close` runs on the calling thread's loop at a termination signal,
    // after one log line naming it.
    // `games` goes into the recordings' header ("name<TAB>command line").
    SessionProcess(std::string settingsPath, std::function<void()> close,
                   std::vector<std::string> games = {});
    ~SessionProcess();
    SessionProcess(const SessionProcess&) = delete;
    SessionProcess& operator=(const SessionProcess&) = delete;

    // Lives in the session's thread: see SessionThread.
    ConsoleSession& Session() const { return thread_->Session(); }

  private:
    std::unique_ptr<SessionThread> thread_;
    TerminationSignals signals_;
    // Only when systemd started the program; ends before the session does.
    std::unique_ptr<ServiceNotifier> notifier_;
    // The interlock module's reader, with [INTERLOCKS] in the settings:
    // started in the session's thread as they come into force, so that its
    // first reading is on its way before the output cycle starts; ended
    // before the session it posts to.
    std::mutex moduleLock_;
    std::unique_ptr<InterlockModule> module_;
};

} // namespace kestrel
