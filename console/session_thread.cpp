/*
 * Runs a ConsoleSession on a thread of its own: the constructor starts the thread and builds the
 * session there, and the destructor shuts it down and deletes it there. Both reach the thread
 * through the anchor, a QObject moved to it, with blocking calls.
 */
#include "console/session_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "console/log_categories.h"

namespace kestrel {

bool RequestRealtimeScheduling() {
    sched_param param{};
    param.sched_priority = SessionRealtimePriority;
    // The error comes back as the return value, not in errno as with mlockall below.
    const int error = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param);
    if (error != 0) {
        qCWarning(lcConsole,
                  "real-time scheduling not permitted (%s): frames are sent at normal priority, and a busy PC "
                  "can delay them",
                  std::strerror(error));
        return false;
    }
    qCInfo(lcConsole, "frames are sent from a real-time thread (SCHED_RR, priority %d)", SessionRealtimePriority);
    return true;
}

bool LockProcessMemory() {
    if (::mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
        qCWarning(lcConsole, "memory cannot be locked (%s): a page fault may delay a frame", std::strerror(errno));
        return false;
    }
    return true;
}

SessionThread::SessionThread(Options options) {
    thread_.setObjectName(QStringLiteral("kestrel-session"));
    thread_.start();
    anchor_ = std::make_unique<QObject>();
    anchor_->moveToThread(&thread_);
    // Blocking keeps options, captured by reference, alive until the lambda has run, and session_
    // is set when the constructor returns.
    QMetaObject::invokeMethod(
        anchor_.get(),
        [this, &options] {
            if (options.Realtime) realtime_ = RequestRealtimeScheduling();
            std::unique_ptr<SessionTimers> timers = options.MakeTimers ? options.MakeTimers() : nullptr;
            session_ = new ConsoleSession(std::move(options.Session), std::move(timers));
        },
        Qt::BlockingQueuedConnection);
}

SessionThread::~SessionThread() {
    // Must be called from another thread: a blocking queued call to one's own thread deadlocks.
    QMetaObject::invokeMethod(
        anchor_.get(),
        [this] {
            session_->Shutdown();
            delete session_;
            session_ = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // Deleted in its thread when the thread finishes.
    anchor_.release()->deleteLater();
    thread_.quit();
    // A QThread must not be destroyed while it still runs.
    thread_.wait();
}

} // namespace kestrel
