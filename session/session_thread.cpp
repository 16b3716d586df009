#include "session/session_thread.h"

#include <future>

#include "session/thread_handoff.h"

namespace kestrel {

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
