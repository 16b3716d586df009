// The session in its own thread: commands and reports cross between the
// threads in order, and the window's exit read-back is answered. The session
// runs on virtual timers advanced in its own thread, off the network.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "net/controller_frames.h"
#include "session/session_thread.h"
#include "session/thread_handoff.h"
#include "support/virtual_session_timers.h"
#include "ui/console_window.h"
#include "ui/dialog_template.h"

namespace kestrel {
namespace {

using test::VirtualSessionTimers;

class ThreadedSession : public ::testing::Test {
  protected:
    VirtualSessionTimers* timers_ = nullptr;
    std::unique_ptr<SessionThread> thread_;
    QObject receiver_; // lives in the test's (GUI) thread
    std::vector<OperatorStatus> statuses_;
    std::vector<std::vector<std::uint8_t>> frames_;

    void SetUp() override {
        SessionThread::Options o;
        o.Session.OpenEndpoints = false;
        o.Session.Settings = MotionSettings{};
        o.Realtime = false;
        o.MakeTimers = [this] {
            auto t = std::make_unique<VirtualSessionTimers>();
            timers_ = t.get();
            return t;
        };
        thread_ = std::make_unique<SessionThread>(std::move(o));
        ConsoleSession* s = &thread_->Session();
        QObject::connect(s, &ConsoleSession::statusChanged, &receiver_,
                         [this](OperatorStatus t) { statuses_.push_back(t); });
        QObject::connect(
            s, &ConsoleSession::frameSent, &receiver_,
            [this](const QByteArray& f, int) { frames_.emplace_back(f.begin(), f.end()); });
    }
    // Runs f in the session's thread and waits for it (a promise, which the
    // thread checker sees, rather than a blocking queued call).
    template <typename F> void InSession(F f) {
        std::promise<void> done;
        HandOff(&thread_->Session(), [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    template <typename F> void Queue(F f) { HandOff(&thread_->Session(), f); }
    void Advance(std::int64_t ms) {
        InSession([this, ms] { timers_->Advance(ms); });
    }
    bool Drain(const std::function<bool()>& done) { return QTest::qWaitFor(done, 5000); }
};

TEST_F(ThreadedSession, CommandsAndReportsCrossInOrder) {
    ConsoleSession* s = &thread_->Session();
    EXPECT_NE(QThread::currentThread(), s->thread());
    Queue([s] { s->Start(); });
    Queue([s] { s->Prepare(); });
    Queue([s] { s->Rise(); });
    Queue([s] { s->Fall(); });
    Queue([s] { s->EStop(); });
    Advance(20);
    ASSERT_TRUE(Drain([&] { return statuses_.size() == 3 && frames_.size() == 1; }));
    EXPECT_EQ(statuses_,
              (std::vector<OperatorStatus>{OperatorStatus::Preparing, OperatorStatus::Rising,
                                           OperatorStatus::Falling}));
    EXPECT_EQ(frames_[0].size(), ShortFrameSize);
    // One frame per tick, in the order they left.
    for (int i = 0; i < 100; ++i)
        Advance(10);
    ASSERT_TRUE(Drain([&] { return frames_.size() == 21; }));
    std::int32_t last = INT32_MAX;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
        const auto& f = frames_[i];
        const std::int32_t p =
            static_cast<std::int32_t>((f[20] << 24) | (f[21] << 16) | (f[22] << 8) | f[23]);
        EXPECT_LE(p, last) << "the fall ramp's frames arrived out of order at " << i;
        last = p;
    }
}

TEST_F(ThreadedSession, TheExitReadBackIsAnswered) {
    ConsoleSession* s = &thread_->Session();
    std::vector<bool> answers;
    QObject::connect(s, &ConsoleSession::exitAnswered, &receiver_,
                     [&](bool ok) { answers.push_back(ok); });
    Queue([s] { s->Start(); });
    MotionInputs values;
    values.HandleFront = 100;
    values.HandleLeft = 102;
    values.PoseZ = 118;
    // A read-back that failed: the values are taken, the cycle goes on.
    Queue([s, values] { s->RequestExit(values, false); });
    ASSERT_TRUE(Drain([&] { return answers.size() == 1; }));
    EXPECT_FALSE(answers[0]);
    bool running = false;
    MotionInputs in;
    InSession([&] {
        running = s->TimerRunning(OutputTimer);
        in = s->Control().Inputs();
    });
    EXPECT_TRUE(running);
    EXPECT_EQ(in.HandleFront, 100);
    EXPECT_EQ(in.HandleLeft, 102);
    EXPECT_EQ(in.HandleRight, 0);

    Queue([s, values] { s->RequestExit(values, true); });
    ASSERT_TRUE(Drain([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1]);
    InSession([&] {
        running = s->TimerRunning(OutputTimer);
        in = s->Control().Inputs();
    });
    EXPECT_FALSE(running);
    EXPECT_EQ(in.PoseZ, 118);
}

TEST_F(ThreadedSession, TheWindowClosesWhenTheSessionAnswersItsExit) {
    ConsoleWindow window(thread_->Session(), QString());
    window.Initialise();
    Advance(100);
    ASSERT_TRUE(Drain([&] { return frames_.size() == 2; }));
    auto* box = window.findChild<QLineEdit*>(QString::number(ctl::PoseZ));
    ASSERT_NE(box, nullptr);
    box->setText(QStringLiteral("-42"));
    window.OnExit();
    ASSERT_TRUE(Drain([&] { return window.result() == QDialog::Accepted; }));
    MotionInputs in;
    InSession([&] { in = thread_->Session().Control().Inputs(); });
    EXPECT_EQ(in.PoseZ, -42);
}

} // namespace
} // namespace kestrel

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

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

// The interlock module's reader on a thread of its own posts and rings the
// session's wake: the session's event loop takes the reading at once, with
// no tick in between (the virtual clock stands still), and the local stop's
// emergency-stop frame leaves.
TEST(SessionThreadInterlocks, TheReadersWakeReachesTheSessionsEventLoop) {
    VirtualSessionTimers* timers = nullptr;
    SessionThread::Options o;
    o.Session.OpenEndpoints = false;
    MotionSettings settings;
    settings.Interlocks.Enabled = true;
    settings.Interlocks.ModbusHost = "192.168.15.20";
    settings.Interlocks.Address = {0, 1, 2, 3};
    o.Session.Settings = settings;
    o.Realtime = false;
    o.MakeTimers = [&timers] {
        auto t = std::make_unique<VirtualSessionTimers>();
        timers = t.get();
        return t;
    };
    SessionThread thread(std::move(o));
    ConsoleSession* s = &thread.Session();
    std::atomic<int> estops{0};
    // Counted in the session's thread, where the frame is made: the test's
    // thread sees only the count.
    QObject::connect(s, &ConsoleSession::frameSent, s, [&estops](const QByteArray& f, int) {
        const std::vector<std::uint8_t> bytes(f.begin(), f.end());
        if (bytes.size() == EStopFrame.size() && bytes.back() == EStopFrame.back()) ++estops;
    });
    const auto inSession = [s](const std::function<void()>& f) {
        std::promise<void> done;
        HandOff(s, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    };
    inSession([s] { s->Start(); });
    std::thread reader([s] {
        s->InterlockReadings().Post({true, AllInterlocksClosed});
        s->InterlockWake().Raise();
    });
    reader.join();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        bool back = false;
        inSession([&] { back = !s->Control().Interlocks().ModuleLost; });
        return back;
    }));
    inSession([&timers] { timers->Advance(100); }); // closed for the debounce
    std::thread press([s] {
        s->InterlockReadings().Post({true, 0x07});
        s->InterlockWake().Raise();
    });
    press.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return estops.load() == 1; }, 5000));
    inSession([&] { EXPECT_TRUE(s->Control().Interlocks().LocalStopLatched); });
}

} // namespace
} // namespace kestrel
