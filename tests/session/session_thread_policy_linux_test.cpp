// The thread that sends the frames holds Linux's real-time policy.
#include <gtest/gtest.h>

#include <future>
#include <pthread.h>
#include <sched.h>

#include "session/session_thread.h"
#include "session/thread_handoff.h"

namespace kestrel {
namespace {

// The thread that sends the frames holds the real-time policy, not the one
// that asked for the session. Only where the system permits real-time
// scheduling can this show anything; elsewhere it is skipped, saying so.
TEST(SessionThreadPolicy, TheFramesLeaveFromTheRealtimeThread) {
    SessionThread::Options o;
    o.Session.OpenEndpoints = false;
    o.Session.Settings = MotionSettings{};
    o.Realtime = true;
    SessionThread thread(std::move(o));
    if (!thread.Realtime())
        GTEST_SKIP() << "real-time scheduling is not permitted here: nothing to show";
    const auto policyOf = [] {
        int policy = 0;
        sched_param param{};
        ::pthread_getschedparam(::pthread_self(), &policy, &param);
        return std::pair{policy, param.sched_priority};
    };
    std::promise<std::pair<int, int>> inSession;
    HandOff(&thread.Session(), [&] { inSession.set_value(policyOf()); });
    EXPECT_EQ(inSession.get_future().get(),
              (std::pair{int{SCHED_RR}, int{SessionRealtimePriority}}));
    EXPECT_EQ(policyOf().first, SCHED_OTHER) << "the caller's thread keeps its policy";
}

} // namespace
} // namespace kestrel
