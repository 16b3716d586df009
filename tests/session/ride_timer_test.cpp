// The ride timer in virtual time: set, the minute's notice, the end that
// lowers the seat through the fall ramp with the game still running,
// cancel, and a restart that goes on towards the same end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Checks the ride timer first as a bare RideTimer fed explicit times, then inside a whole
// ConsoleSession. The session tests move two clocks together in 50 ms steps, the virtual timers
// and WallMs, so minutes of ride pass without waiting. Signals from the session are tallied in
// Notices, Ends and Summaries, which the tests compare with the session's own state. Start has to
// run before anything touches Session or Timers, and a second Start on the same State folder
// stands for a restarted console.
TEST(RideTimer, CountsTellsOnceAndEndsOnce) {
    RideTimer t;
    EXPECT_EQ(t.Advance(0), RideTimer::Due::Nothing);
    // Start and length: the end falls at 1000 + 120000 = 121000, and the minute's notice 60000
    // earlier, at 61000.
    t.Set(1000, 120'000);
    EXPECT_EQ(t.LeftSeconds(1000), 120);
    EXPECT_EQ(t.LeftSeconds(1001), 120) << "rounded up";
    EXPECT_EQ(t.Advance(60'999), RideTimer::Due::Nothing);
    EXPECT_EQ(t.Advance(61'000), RideTimer::Due::OneMinuteLeft);
    EXPECT_EQ(t.Advance(61'050), RideTimer::Due::Nothing);
    EXPECT_EQ(t.Advance(121'000), RideTimer::Due::Ended);
    EXPECT_FALSE(t.Running());
    EXPECT_EQ(t.Advance(121'050), RideTimer::Due::Nothing);
    // A ride of a minute says so at once.
    t.Set(0, 60'000);
    EXPECT_EQ(t.Advance(0), RideTimer::Due::OneMinuteLeft);
    // The odd 123 at the end shows that the text keeps whole milliseconds.
    EXPECT_EQ(ParseRideTimer(RideTimerText(1'800'000'000'123)), 1'800'000'000'123);
    EXPECT_FALSE(ParseRideTimer(RideTimerText(std::nullopt)));
    // Digits followed by anything else are refused, not read as 12.
    EXPECT_FALSE(ParseRideTimer("12x\n"));
}

class RideSession : public ::testing::Test {
  protected:
    // Process id and test name keep runs in parallel out of each other's saved timer.
    fs::path State = fs::temp_directory_path() /
                     ("kestrel-ride-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Borrowed: the session owns the timers, so this dangles after Session.reset() until the next
    // Start.
    test::VirtualSessionTimers* Timers = nullptr;
    std::unique_ptr<ConsoleSession> Session;
    // Outlives the session, so a test can add to it between two sessions to play the time the
    // console was down.
    std::int64_t WallMs = 1'800'000'000'000;
    int Notices = 0, Ends = 0;
    std::vector<SeatSummary> Summaries;

    void SetUp() override { fs::remove_all(State); }
    void TearDown() override {
        // The session goes first, since it still writes its timer into the folder as it ends.
        Session.reset();
        fs::remove_all(State);
    }
    void Start() {
        auto t = std::make_unique<test::VirtualSessionTimers>();
        Timers = t.get();
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        MotionSettings s;
        s.FullTimeMs = 1000;
        s.MaxStepPulses = 1000;
        o.Settings = s;
        o.StateFolder = State.string();
        o.WallClockMs = [this] { return WallMs; };
        Session = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        // Connected before Session->Start(), or the summary reported during start would be missed.
        QObject::connect(Session.get(), &ConsoleSession::rideOneMinuteLeft, [this] { ++Notices; });
        QObject::connect(Session.get(), &ConsoleSession::rideEnded, [this] { ++Ends; });
        QObject::connect(Session.get(), &ConsoleSession::seatSummaryChanged,
                         [this](const SeatSummary& s) { Summaries.push_back(s); });
        Session->Start();
    }
    void Advance(std::int64_t ms) {
        // Moves in whole steps, so 120 would advance 150. During a tick the wall clock still shows
        // the time before that step.
        for (std::int64_t done = 0; done < ms; done += 50) {
            Timers->Advance(50);
            WallMs += 50;
        }
    }
    // The seat prepared and a game's motion holding it up.
    void GameMoving() {
        Session->Prepare();
        Advance(600);
        Message("a1024b1024c1024d1024e1024f1024");
        Advance(1000);
    }
    void Message(std::string_view text) {
        Session->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {0x7F000001, 5000});
    }
};

TEST_F(RideSession, EndsWithTheFallRampWhileTheGameRunsOn) {
    Start();
    GameMoving();
    const std::int32_t up = Session->Control().SentPulses()[0];
    ASSERT_GT(up, Session->Control().MiddlePulses());
    Session->SetRideTimer(2, QStringLiteral("operator"));
    EXPECT_EQ(Session->RideSecondsLeft(), 120);
    EXPECT_EQ(Summaries.back().RideSecondsLeft, 120);
    // One step short of the notice: 120000 - 59950 leaves 60050 ms, and the next 50 ms reach the
    // minute exactly.
    Advance(59'950);
    EXPECT_EQ(Notices, 0);
    Advance(50);
    EXPECT_EQ(Notices, 1);
    EXPECT_EQ(Session->Seat().RideSecondsLeft, 60);
    Advance(59'950);
    EXPECT_EQ(Ends, 0);
    EXPECT_TRUE(Session->Control().State().Prepared);
    Advance(50);
    EXPECT_EQ(Ends, 1);
    EXPECT_EQ(Session->Control().State().Ramp, RampKind::Fall);
    EXPECT_FALSE(Session->Control().State().Prepared) << "the game's motion is held out";
    EXPECT_FALSE(Session->RideSecondsLeft());
    // The game goes on sending; the seat still lowers, within the speed limit.
    std::int32_t last = Session->Control().SentPulses()[0];
    // Thirty steps of at most 1000 pulses leave room for 30000 pulses of descent. A message before
    // each step proves the game cannot lift the seat again.
    for (int i = 0; i < 30; ++i) {
        Message("a1024b1024c1024d1024e1024f1024");
        Advance(50);
        const std::int32_t now = Session->Control().SentPulses()[0];
        EXPECT_LE(now, last);
        EXPECT_LE(last - now, 1000);
        last = now;
    }
    EXPECT_EQ(last, 0);
    EXPECT_EQ(Ends, 1);
}

TEST_F(RideSession, CancelledItEndsNothing) {
    Start();
    GameMoving();
    Session->SetRideTimer(1, QStringLiteral("operator"));
    // No time has passed: a one-minute ride gives its notice inside SetRideTimer itself.
    EXPECT_EQ(Notices, 1);
    Advance(10'000);
    Session->SetRideTimer(0, QStringLiteral("operator"));
    // 70 s after the set, well past the 60 s at which the ride would have ended.
    Advance(60'000);
    EXPECT_EQ(Ends, 0);
    EXPECT_TRUE(Session->Control().State().Prepared);
    EXPECT_FALSE(Session->Seat().RideSecondsLeft);
}

TEST_F(RideSession, ARestartGoesOnTowardsTheSameEnd) {
    Start();
    Session->SetRideTimer(5, QStringLiteral("10.0.0.9:4000"));
    Advance(60'000);
    Session.reset(); // the keeper writes what it holds before it ends
    {
        std::ifstream f(State / RideTimerFileName);
        std::int64_t end = 0;
        f >> end;
        // The file holds the end as wall time, not the time left: set 60 s ago for five minutes,
        // so 240 s from now.
        EXPECT_EQ(end, WallMs - 60'000 + 5 * 60'000);
    }
    WallMs += 30'000; // the console was down for half a minute
    Start();
    // 300 s less 60 ridden and 30 down; the time down counts as ride.
    EXPECT_EQ(Session->RideSecondsLeft(), 210);
    Session.reset();
    WallMs += 10 * 60'000; // and now long past its end
    Start();
    EXPECT_FALSE(Session->RideSecondsLeft());
    EXPECT_EQ(Ends, 0) << "a ride that ended while the console was down does not fall again";
}

// What the station is shown follows the seat: the ramp and the gate, the
// game's message rate, the intensity, the ride.
TEST_F(RideSession, TheSummaryFollowsTheSeat) {
    Start();
    ASSERT_FALSE(Summaries.empty()) << "reported at start, before the first tick";
    EXPECT_FALSE(Summaries.back().Prepared);
    Advance(50);
    EXPECT_TRUE(Summaries.back().Sent);
    Session->Prepare();
    Advance(50);
    EXPECT_EQ(Summaries.back().Ramp, RampKind::Prepare);
    EXPECT_TRUE(Summaries.back().Prepared);
    Advance(1000);
    EXPECT_EQ(Summaries.back().Ramp, RampKind::None);
    // 20 messages a second for two seconds.
    for (int i = 0; i < 40; ++i) {
        Message("a0600b0600c0600d0600e0600f0600");
        Advance(50);
    }
    EXPECT_EQ(Summaries.back().Activity, SeatActivity::GameMoving);
    // 40 messages over 40 steps of 50 ms make 20 a second.
    EXPECT_NEAR(Summaries.back().Fps, 20, 1);
    const std::size_t before = Summaries.size();
    Advance(500); // nothing changes: nothing is reported
    EXPECT_EQ(Summaries.size(), before);
    EXPECT_TRUE(Session->DoRemote({RemoteVerb::Intensity, 50}, QStringLiteral("10.0.0.9:1")).Ok);
    // Read without an Advance in between: a remote command reports its change before DoRemote
    // returns, not at the next tick.
    EXPECT_EQ(Summaries.back().IntensityPercent, 50);
    Session->DoRemote({RemoteVerb::RideTimer, 3}, QStringLiteral("10.0.0.9:1"));
    EXPECT_EQ(Summaries.back().RideSecondsLeft, 180);
    Session->DoRemote({RemoteVerb::EStop, 0}, QStringLiteral("10.0.0.9:1"));
    EXPECT_TRUE(Summaries.back().EStop);
}

} // namespace
} // namespace kestrel
