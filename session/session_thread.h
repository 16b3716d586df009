#pragma once
// A console session in a thread of its own, with its own event loop, so that
// nothing the window does (a slow paint, a modal box) and no ordinary process
// on a busy PC delays a frame. The session is made, run and destroyed in that
// thread; others reach it only through queued calls and its signals.
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

#include "session/console_session.h"

namespace kestrel {

// Asks for round-robin real-time scheduling for the calling thread at a
// modest priority, below the kernel's own threads. Logs once when the system
// does not permit it; the thread then runs at normal priority.
bool RequestRealtimeScheduling();
// Locks the process's memory so that a page fault never stalls a frame.
// Logs once when the system does not permit it.
bool LockProcessMemory();

constexpr int SessionRealtimePriority = 10;

class SessionThread {
  public:
    struct Options {
        ConsoleSession::Options Session;
        bool Realtime = true;
        // Tests: timers for the session; made in the session's thread.
        std::function<std::unique_ptr<SessionTimers>()> MakeTimers;
    };

    explicit SessionThread(Options options);
    // Shuts the session down in its thread, destroys it there and joins.
    ~SessionThread();
    SessionThread(const SessionThread&) = delete;
    SessionThread& operator=(const SessionThread&) = delete;

    // Lives in the other thread: connect to its signals, and call it only
    // through HandOff (session/thread_handoff.h).
    ConsoleSession& Session() const { return *session_; }
    QThread& Thread() { return thread_; }
    // Whether the thread runs with real-time scheduling.
    bool Realtime() const { return realtime_; }

  private:
    QThread thread_;
    std::unique_ptr<QObject> anchor_; // a context object in the thread
    ConsoleSession* session_ = nullptr;
    bool realtime_ = false;
};

} // namespace kestrel
