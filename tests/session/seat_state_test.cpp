// The console's own account of the seat in virtual time: every activity and
// every reason frames may not reach the controller, and that no game's
// message takes its place the way it takes the status line's.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

// Runs a real session off the network: Start builds it on virtual timers, Advance moves its clock,
// and the two signal connections collect what it reports. Start must come first in every test,
// since the session and timer pointers are null until then.
class SeatStateSession : public ::testing::Test {
  public:
    // Borrowed: the session owns the timers, so this pointer is valid only while that session
    // lives, and each Start replaces it.
    test::VirtualSessionTimers* timers_ = nullptr;
    std::unique_ptr<ConsoleSession> session_;
    std::vector<SeatState> reported_;
    std::vector<OperatorStatus> statuses_;
    // What each frame's send returns: zero for a frame that left, an errno value for one that
    // failed. The override reads it at the moment of sending, so a test can break and mend the
    // link midway.
    int sendError_ = 0;
    QTemporaryDir state_;

    std::string stateFolder_; // empty: the temporary folder
    void Start(MotionSettings s, bool withState = false) {
        auto t = std::make_unique<test::VirtualSessionTimers>();
        // Taken before the move below, after which t is empty.
        timers_ = t.get();
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        // Zero becomes 300 ms; other values, negative ones included, pass unchanged.
        s.MotionTimeoutMs = s.MotionTimeoutMs == 0 ? 300 : s.MotionTimeoutMs;
        o.Settings = s;
        o.SendOverride = [this](std::span<const std::uint8_t>) { return sendError_; };
        if (withState)
            o.StateFolder = stateFolder_.empty() ? state_.path().toStdString() : stateFolder_;
        session_ = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        // Connected before Start so that reports made while starting are kept. With no receiver
        // object the lambdas run directly inside the emit, so both vectors are up to date when
        // Advance returns.
        QObject::connect(session_.get(), &ConsoleSession::seatStateChanged,
                         [this](const SeatState& st) { reported_.push_back(st); });
        QObject::connect(session_.get(), &ConsoleSession::statusChanged,
                         [this](OperatorStatus st) { statuses_.push_back(st); });
        session_->Start();
    }
    void Advance(std::int64_t ms) { timers_->Advance(ms); }
    void Send(std::string_view text) {
        session_->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {0x7F000001, 5000});
    }
    // A game sending every 20 ms for `ms`.
    void Game(std::int64_t ms, std::string_view text = "a1999b0200c1300d0400e0500f1600") {
        // Each message is followed by its 20 ms, so 200 ms makes ten messages and ends 20 ms after
        // the last one.
        for (std::int64_t t = 0; t < ms; t += 20) {
            Send(text);
            Advance(20);
        }
    }
    const SeatState& Now() const { return session_->Seat(); }
};

ControllerCarrier Carrier(ControllerCarrier::State s, const char* name) {
    ControllerCarrier c;
    c.Is = s;
    // At most one byte less than the array holds is copied; strncpy fills the rest of that length
    // with zeros for a short name.
    std::strncpy(c.Interface.data(), name, c.Interface.size() - 1);
    return c;
}

// One session runs through all the steps, each starting from the state and clock the one before
// left, so the order and durations of the table matter.
TEST_F(SeatStateSession, FollowsEveryActivityWhateverTheGamesSend) {
    Start(MotionSettings{});
    Advance(60);
    EXPECT_EQ(Now().Activity, SeatActivity::Idle);
    EXPECT_EQ(Now().Delivery, FrameDelivery::Reaching);

    // Do receives the fixture by its own type, not the test's derived one. That is why the
    // fixture's members are public: protected ones could not be reached through it from these
    // lambdas.
    struct Step {
        const char* What;
        std::function<void(SeatStateSession&)> Do;
        SeatActivity Expected;
    } steps[] = {
        {"a game before prepare", [](auto& t) { t.Game(200); }, SeatActivity::Idle},
        {"prepare",
         [](auto& t) {
             t.session_->Prepare();
             t.Advance(100);
         },
         SeatActivity::Preparing},
        {"at the middle", [](auto& t) { t.Advance(3000); }, SeatActivity::Ready},
        {"a game moves it", [](auto& t) { t.Game(500); }, SeatActivity::GameMoving},
        {"the game falls silent", [](auto& t) { t.Advance(400); }, SeatActivity::Parked},
        {"parked and waiting", [](auto& t) { t.Advance(3000); }, SeatActivity::Parked},
        {"rise, a game sending all the while",
         [](auto& t) {
             t.session_->Rise();
             t.Game(1000);
         },
         SeatActivity::Rising},
        {"fall, a game sending all the while",
         [](auto& t) {
             // Lets the rise finish before the fall is asked for, so this step covers a full
             // descent and not a rise cut short.
             t.Advance(5000);
             t.session_->Fall();
             t.Game(1000);
         },
         SeatActivity::Lowering},
        {"landed at the bottom", [](auto& t) { t.Advance(5000); }, SeatActivity::Idle},
        {"self-test",
         [](auto& t) {
             // Toggled once only; the emergency stop of the next step is what ends the self-test.
             t.session_->ToggleSelfTest();
             t.Advance(100);
         },
         SeatActivity::SelfTest},
        {"emergency stop",
         [](auto& t) {
             t.session_->EStop();
             // Fifteen messages arrive while stopped, and none of them may change the activity.
             t.Game(300);
         },
         SeatActivity::EmergencyStop},
        {"released",
         [](auto& t) {
             t.session_->EStopRelease();
             t.Advance(6000);
         },
         SeatActivity::Idle},
    };
    for (const Step& s : steps) {
        s.Do(*this);
        EXPECT_EQ(Now().Activity, s.Expected) << s.What;
        ASSERT_FALSE(reported_.empty());
        // Comparing the whole state, not just the activity, catches a change of any compared field
        // that was made without a signal.
        EXPECT_EQ(reported_.back(), Now()) << s.What << ": the last report is the state";
    }
    // The status line, the games' as much as the console's, said otherwise
    // while the ramps ran; the seat's state did not.
    EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), OperatorStatus::NotReady),
              statuses_.end());
}

TEST_F(SeatStateSession, SaysWhyFramesDoNotReachTheController) {
    Start(MotionSettings{});
    Advance(100);
    sendError_ = ENETUNREACH;
    // After 500 ms of failing sends the link still counts as reaching; after 1000 ms more it does
    // not. The limit under test therefore lies between 500 and 1500 ms.
    Advance(500);
    EXPECT_EQ(Now().Delivery, FrameDelivery::Reaching) << "one failed send is not yet a lost link";
    session_->Prepare(); // the status line says prepare from here on
    Advance(1000);
    EXPECT_EQ(Now().Delivery, FrameDelivery::Unreachable);
    EXPECT_EQ(Now().DeliveryDetail, std::strerror(ENETUNREACH));
    // Delivery and activity are separate: a lost link does not hide that the seat is preparing.
    EXPECT_EQ(Now().Activity, SeatActivity::Preparing);

    struct Case {
        ControllerCarrier::State Is;
        FrameDelivery Expected;
        // The interface's name where the interface is at fault. NoAddress expects an empty detail
        // although the same name is passed in.
        const char* Detail;
    } cases[] = {
        {ControllerCarrier::State::NoCarrier, FrameDelivery::NoCarrier, "kveth0"},
        {ControllerCarrier::State::InterfaceDown, FrameDelivery::InterfaceDown, "kveth0"},
        {ControllerCarrier::State::NoAddress, FrameDelivery::NoAddress, ""},
    };
    // Sends succeed again from here, so only the carrier report can account for the states
    // expected below.
    sendError_ = 0;
    for (const Case& k : cases) {
        session_->OnCarrier(Carrier(k.Is, "kveth0"));
        EXPECT_EQ(Now().Delivery, k.Expected) << "at once";
        EXPECT_EQ(Now().DeliveryDetail, k.Detail);
        Advance(200);
        EXPECT_EQ(Now().Delivery, k.Expected) << "frames that seem to leave reach nobody";
    }
    session_->OnCarrier(Carrier(ControllerCarrier::State::Up, "kveth0"));
    Advance(60);
    EXPECT_EQ(Now().Delivery, FrameDelivery::Reaching);
}

TEST_F(SeatStateSession, AnUncleanEndAndAnImpossibleStroke) {
    {
        // The block closes the file, and so flushes it, before the session starts and looks for
        // it.
        QFile f(state_.filePath("last-frame"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("kestrel last frame 1\npositions=15000 15000 15000 15000 15000 "
                               "15000\nwritten_unix_ms=%1\n")
                    .arg(QDateTime::currentMSecsSinceEpoch())
                    .toUtf8());
    }
    // With stateFolder_ empty this uses the temporary folder, where the record of six raised
    // positions was just written.
    Start(MotionSettings{}, true);
    Advance(100);
    EXPECT_EQ(Now().Activity, SeatActivity::FallingAfterUncleanEnd);
    Advance(6000);
    EXPECT_EQ(Now().Activity, SeatActivity::Idle);
    // The first session is gone before the second is built; timers_ dangles until Start sets it
    // again.
    session_.reset();

    MotionSettings wide;
    // Each end fits in 32 bits, but the stroke between them is 4000000000, beyond the signed
    // maximum of 2147483647.
    wide.StrokeBottom = -2000000000;
    wide.StrokeTop = 2000000000;
    Start(wide);
    session_->Prepare();
    Advance(100);
    EXPECT_EQ(Now().Activity, SeatActivity::StrokeRefused);
}

TEST_F(SeatStateSession, AStateFolderThatCannotKeepTheRestartMemoryIsALastingLine) {
    // A plain file stands where a parent folder is needed, so the state folder cannot be created
    // whatever rights the test runs with. Taking away permissions would not stop a privileged
    // user.
    QFile plain(state_.filePath("a-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    stateFolder_ = state_.filePath("a-file/kestrel").toStdString();
    Start(MotionSettings{}, true);
    Advance(500);
    EXPECT_TRUE(Now().StateMemoryFailing);
    EXPECT_NE(Now().StateMemoryDetail.find("a-file"), std::string::npos) << Now().StateMemoryDetail;
    ASSERT_FALSE(reported_.empty());
    // The failure must also have gone out by signal, not only be there for whoever asks.
    EXPECT_TRUE(reported_.back().StateMemoryFailing);
}

} // namespace
} // namespace kestrel
