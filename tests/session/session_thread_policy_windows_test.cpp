// The thread that sends the frames holds Windows' top priority below the
// real-time class, in a process of high priority.
#include <gtest/gtest.h>

#include <future>
#include <windows.h>

#include "session/session_thread.h"
#include "session/thread_handoff.h"

namespace kestrel {
namespace {

TEST(SessionThreadPolicy, TheFramesLeaveFromTheRealtimeThread) {
    SessionThread::Options o;
    o.Session.OpenEndpoints = false;
    o.Session.Settings = MotionSettings{};
    o.Realtime = true;
    SessionThread thread(std::move(o));
    if (!thread.Realtime())
        GTEST_SKIP() << "a time-critical thread is not permitted here: nothing to show";
    std::promise<int> inSession;
    HandOff(&thread.Session(),
            [&] { inSession.set_value(::GetThreadPriority(::GetCurrentThread())); });
    EXPECT_EQ(inSession.get_future().get(), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(::GetPriorityClass(::GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), THREAD_PRIORITY_NORMAL)
        << "the caller's thread keeps its priority";
}

} // namespace
} // namespace kestrel
