#include "session/session_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "service/log_categories.h"
#include "session/thread_handoff.h"

namespace kestrel {

bool RequestRealtimeScheduling() {
    sched_param param{};
    param.sched_priority = SessionRealtimePriority;
    const int error = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param);
    if (error != 0) {
        qCWarning(ConsoleLog,
                  "real-time scheduling not permitted (%s): frames are sent at normal "
                  "priority, and a busy PC can delay them",
                  std::strerror(error));
        return false;
    }
    qCInfo(ConsoleLog, "frames are sent from a real-time thread (SCHED_RR, priority %d)",
           SessionRealtimePriority);
    return true;
}

bool LockProcessMemory() {
    // On fault: pages are locked as they are first touched, so the parts of
    // the libraries and fonts that are never used are not read in at all.
    if (::mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
        qCWarning(ConsoleLog, "memory cannot be locked (%s): a page fault may delay a frame",
                  std::strerror(errno));
        return false;
    }
    return true;
}

// Runs f in the thread of `context` and waits for it. A promise rather than a
// blocking queued call, so that the thread checker sees the hand-over.
template <typename F> void RunAndWait(QObject* context, F f) {
    std::promise<void> done;
    HandOff(context, [&f, &done] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

SessionThread::SessionThread(Options options) {
    thread_.setObjectName(QStringLiteral("kestrel-session"));
    thread_.start();
    anchor_ = std::make_unique<QObject>();
    anchor_->moveToThread(&thread_);
    RunAndWait(anchor_.get(), [this, &options] {
        if (options.Realtime) realtime_ = RequestRealtimeScheduling();
        std::unique_ptr<SessionTimers> timers = options.MakeTimers ? options.MakeTimers() : nullptr;
        session_ = new ConsoleSession(std::move(options.Session), std::move(timers));
    });
}

SessionThread::~SessionThread() {
    RunAndWait(anchor_.get(), [this] {
        session_->Shutdown();
        delete session_;
        session_ = nullptr;
    });
    // Deleted in its thread when the thread finishes.
    anchor_.release()->deleteLater();
    thread_.quit();
    thread_.wait();
}

} // namespace kestrel
