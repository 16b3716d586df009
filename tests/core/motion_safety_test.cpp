// The safety supervisor in virtual time: a game taking over a ramp, the
// motion-timeout park, and the speed limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::FramePosition;
using test::SendText;

constexpr const char* GameAtTop = "a1024b1024c1024d1024e1024f1024";
constexpr const char* GameAtBottom = "a0000b0000c0000d0000e0000f0000";
// A pose has to be solved into actuator positions first: full upward travel puts actuator 1 at
// 17680, not at the stroke's 20000.
constexpr const char* PoseAtTop = "x+0000y+0000z+1024u+0000v+0000w+0000";

// The common base for the timeout and speed limit fixtures below. Nothing moves on its own:
// frames, timers and silences come about only as a test advances the port's clock.
class MotionSafety : public ::testing::Test {
  protected:
    // Stands before the controller because the controller is constructed with it and must not
    // outlive it.
    FakePort port_;
    Controller c_{port_};

    void SetUp() override { port_.Attached = &c_; }
    void Load(const MotionSettings& s) { c_.LoadSettings(s); }

    // A game sending `message` every 17 ms (about 60 Hz) for `ms`.
    void GameSends(const char* message, std::int64_t ms) {
        // Each message is sent before the clock moves, so on return the last one is already 17 ms
        // old. The time is rounded up to whole steps: 1000 ms become 59 messages and 1003 ms.
        for (std::int64_t t = 0; t < ms; t += 17) {
            SendText(c_, message);
            port_.Advance(17);
        }
    }
    // `from` is an index into all frames sent, not into the result, as short frames are left out.
    std::vector<std::int32_t> Positions(int actuator = 0, std::size_t from = 0) const {
        std::vector<std::int32_t> out;
        for (std::size_t i = from; i < port_.Sent.size(); ++i)
            if (port_.Sent[i].Bytes.size() == PositionFrameSize)
                out.push_back(FramePosition(port_.Sent[i].Bytes, actuator));
        return out;
    }
    bool Saw(OperatorStatus status) const {
        return std::count(port_.Statuses.begin(), port_.Statuses.end(), status) > 0;
    }
};

TEST_F(MotionSafety, AGameTakesOverThePrepareRamp) {
    struct Case {
        const char* Name;
        const char* Message;
        std::int64_t GameStartsAfterMs; // after prepare is pressed
        std::int32_t GamePosition;      // actuator 1
    } cases[] = {
        {"game at the top while prepare is pressed", GameAtTop, 0, 20000},
        {"game at the bottom while prepare is pressed", GameAtBottom, 0, 0},
        {"game starting mid-ramp", GameAtTop, 1000, 20000},
        {"six-axis pose game at the top", PoseAtTop, 0, 17680},
    };
    for (const auto& k : cases) {
        // Each case gets its own port and controller, so the status and event lists below hold
        // nothing from another case.
        FakePort p;
        Controller ctl(p);
        p.Attached = &ctl;
        ctl.StartOutputCycle();
        // Moves the press of prepare off the 50 ms grid on which the output cycle started.
        p.Advance(20);
        ctl.OperatorPrepare();
        p.Advance(k.GameStartsAfterMs);
        // Taken before the first message, to tell the ramp's own frames from those the game must
        // govern.
        const std::size_t rampFrames = p.Sent.size();
        // Longer than the prepare ramp would have run, so a ramp that was still alive would show
        // in the frames.
        for (int i = 0; i < 300; ++i) { // 5 s of a 60 Hz game
            SendText(ctl, k.Message);
            p.Advance(17);
        }
        EXPECT_FALSE(ctl.State().RampActive) << k.Name;
        EXPECT_FALSE(p.TimerRunning(RampTimer)) << k.Name;
        // Preparing stays the only status: the takeover is recorded as an event, once, and not
        // announced to the operator.
        EXPECT_EQ(p.Statuses, std::vector<OperatorStatus>{OperatorStatus::Preparing}) << k.Name;
        EXPECT_EQ(std::count(p.Events.begin(), p.Events.end(), ControllerEvent::RampTakenOver), 1)
            << k.Name;
        std::vector<std::int32_t> after;
        for (std::size_t i = rampFrames; i < p.Sent.size(); ++i) {
            // All six actuators are held to the stroke, since a ramp step added on top of a game's
            // pose could push one past its end.
            for (int a = 0; a < 6; ++a) {
                const std::int32_t v = FramePosition(p.Sent[i].Bytes, a);
                EXPECT_TRUE(v >= 0 && v <= 20000)
                    << k.Name << " frame " << i << " actuator " << a << ": " << v;
            }
            after.push_back(FramePosition(p.Sent[i].Bytes, 0));
        }
        // From the first frame after the game's first message on, the frames
        // carry the game's pose: no ramp increment on top, no landing jerk.
        ASSERT_FALSE(after.empty()) << k.Name;
        // Every frame has to match, not just the last: the count of matching frames must equal the
        // number of frames.
        EXPECT_EQ(std::count(after.begin(), after.end(), k.GamePosition),
                  static_cast<long>(after.size()))
            << k.Name << ": first " << after.front() << ", last " << after.back();
        // Frames keep the 50 ms grid of the output cycle once the game has taken over.
        for (std::size_t i = rampFrames + 2; i < p.Sent.size(); ++i)
            EXPECT_EQ(p.Sent[i].AtMs - p.Sent[i - 1].AtMs, 50) << k.Name;
    }
}

TEST_F(MotionSafety, RampsWithoutAGameAreUnchangedAndRiseIsNotTakenOver) {
    c_.StartOutputCycle();
    c_.OperatorPrepare();
    port_.Advance(2600);
    EXPECT_EQ(Positions().back(), 10000);
    c_.OperatorRise(); // closes the gate: a game cannot take over
    // Leaves only what the refused message causes, which is a single NotReady.
    port_.Statuses.clear();
    SendText(c_, GameAtBottom);
    EXPECT_TRUE(c_.State().RampActive);
    EXPECT_EQ(port_.Statuses, std::vector<OperatorStatus>{OperatorStatus::NotReady});
    // The rise runs on to 20000 although the game asked for the bottom meanwhile.
    port_.Advance(5100);
    EXPECT_EQ(Positions().back(), 20000);
}

class MotionTimeout : public MotionSafety {
  protected:
    // The base comes first, as it attaches the controller to the port. A timeout of 500 ms and a
    // half ramp of 500 ms keep the silences in these tests short.
    void SetUp() override {
        MotionSafety::SetUp();
        MotionSettings s;
        s.MotionTimeoutMs = 500;
        s.FullTimeMs = 1000;
        Load(s);
        c_.StartOutputCycle();
    }
    // Waits out the 500 ms ramp and two more output periods, then clears statuses and events so
    // that a test counts only its own. The frames sent stay, so their index doesn't restart.
    void PrepareAndLand() {
        c_.OperatorPrepare();
        port_.Advance(600);
        port_.Statuses.clear();
        port_.Events.clear();
    }
    int LostCount() const {
        return static_cast<int>(
            std::count(port_.Events.begin(), port_.Events.end(), ControllerEvent::GameSilent));
    }
};

TEST_F(MotionTimeout, NoParkBeforeAnyMotionOrWhileUnprepared) {
    PrepareAndLand();
    port_.Advance(5000);
    EXPECT_EQ(LostCount(), 0);
    // Idle is prepared but not yet moved by a game: with no motion to lose, no timer runs, and
    // however long the wait, nothing parks.
    EXPECT_EQ(c_.State().Watch, MotionWatch::Idle);
    EXPECT_FALSE(port_.TimerRunning(MotionWatchTimer));

    GameSends(GameAtTop, 200);
    // Sent while the watch is running, so this shows that closing the gate stops it: 5000 ms of
    // silence then pass without a park.
    c_.OperatorFall(); // gate closed: the supervisor stands down
    port_.Advance(5000);
    EXPECT_EQ(LostCount(), 0);
    EXPECT_EQ(c_.State().Watch, MotionWatch::Off);
    EXPECT_FALSE(port_.TimerRunning(MotionWatchTimer));
}

TEST_F(MotionTimeout, ParksAtTheMiddleAfterTheTimeoutThenTheGameTakesBack) {
    PrepareAndLand();
    GameSends(GameAtTop, 1000); // keeps the link alive well past the timeout
    EXPECT_EQ(LostCount(), 0);
    // The sending helper steps 17 ms after its last message, so the silence began that much before
    // the present clock.
    const std::int64_t lastMessage = port_.Clock - 17;
    const std::size_t before = port_.Sent.size();
    // Brings the silence to exactly 499 ms; the single millisecond after it reaches the timeout.
    port_.Advance(499 - 17);
    EXPECT_EQ(LostCount(), 0) << "one millisecond early";
    port_.Advance(1);
    EXPECT_EQ(port_.Clock - lastMessage, 500);
    EXPECT_EQ(LostCount(), 1);
    EXPECT_EQ(port_.Statuses, std::vector<OperatorStatus>{OperatorStatus::SignalLost});
    EXPECT_TRUE(c_.State().Prepared) << "the gate stays open";
    // The prepare ramp's shape: half of FULLTIME (10 steps) down to the middle.
    port_.Advance(1000);
    std::vector<std::int32_t> park = Positions(0, before);
    std::vector<std::int32_t> expected{20000, 20000, 20000, 20000, 20000,
                                       20000, 20000, 20000, 20000};
    // How many frames still show the top depends on where the timeout falls between two frames, so
    // that number is taken from the frames themselves. Only the ramp after them is fixed.
    expected.resize(static_cast<std::size_t>(std::count(park.begin(), park.end(), 20000)), 20000);
    // 10000 pulses in 500 ms at 50 ms a frame are 10 steps of 1000: 19000, 18000 and so on to
    // 10000, where the seat then rests.
    for (int step = 1; step <= 10; ++step)
        expected.push_back(20000 - 1000 * step);
    expected.resize(park.size(), 10000);
    EXPECT_EQ(park, expected);
    port_.Advance(5000);
    EXPECT_EQ(LostCount(), 1) << "logged once";

    // The return needs no new prepare and no ramp: the gate was open all along, and the next frame
    // already carries the game's 0.
    SendText(c_, GameAtBottom);
    EXPECT_EQ(port_.Statuses.back(), OperatorStatus::SignalRestored);
    EXPECT_EQ(c_.State().Watch, MotionWatch::Watching);
    port_.Advance(50);
    EXPECT_EQ(Positions().back(), 0);
}

TEST_F(MotionTimeout, GameReturningDuringTheParkTakesItOver) {
    PrepareAndLand();
    GameSends(GameAtTop, 100);
    // The timeout comes 483 ms into this wait, which leaves the park ramp some 217 of its 500 ms
    // old and still moving.
    port_.Advance(700);
    ASSERT_EQ(LostCount(), 1);
    ASSERT_TRUE(c_.State().RampActive);
    GameSends(GameAtTop, 200);
    EXPECT_FALSE(c_.State().RampActive);
    EXPECT_EQ(Positions().back(), 20000);
    EXPECT_EQ(port_.Statuses.back(), OperatorStatus::SignalRestored);
}

TEST_F(MotionTimeout, EveryTimeTheGameFallsSilentTheWatchParks) {
    // Silent after a park, and silent after the operator's own ramps while
    // the game moves the platform: the watch is back on each time.
    const struct {
        const char* Name;
        // A null pointer means that the operator does nothing between the two silences.
        void (Controller::*Between)();
    } cases[] = {
        {"after a park", nullptr},
        {"after prepare", &Controller::OperatorPrepare},
    };
    for (const auto& k : cases) {
        // Also clears the events, so the count of silences starts at 0 again for the second case.
        PrepareAndLand();
        GameSends(GameAtTop, 100);
        port_.Advance(1000);
        ASSERT_EQ(LostCount(), 1) << k.Name;
        GameSends(GameAtTop, 100); // back, moving the platform again
        if (k.Between != nullptr) {
            (c_.*k.Between)();
            // The ramp needs this time, and although it is longer than the timeout it must not
            // count as a silence: the total at the end is 2, not 3.
            port_.Advance(600);
            GameSends(GameAtTop, 100);
        }
        EXPECT_TRUE(port_.TimerRunning(MotionWatchTimer)) << k.Name;
        port_.Advance(1000);
        EXPECT_EQ(LostCount(), 2) << k.Name << ": the second silence parks too";
        EXPECT_EQ(Positions().back(), 10000) << k.Name;
    }
}

TEST_F(MotionTimeout, RunAndStopDoNotKeepTheGameAlive) {
    PrepareAndLand();
    GameSends(GameAtTop, 100);
    // Run and stop arrive without a gap, yet only motion messages restart the timeout. About 600
    // ms have passed since the last of those, so one silence is counted.
    GameSends("run", 300);
    GameSends("stop", 300);
    EXPECT_EQ(LostCount(), 1);
}

TEST_F(MotionTimeout, ShortTimeoutsAreRaisedToTwoPeriods) {
    MotionSettings s;
    // 1 ms would expire between two output frames. The floor is 100 ms, two periods of 50, so
    // nothing happens at 99 and the park begins at 100.
    s.MotionTimeoutMs = 1;
    Load(s);
    PrepareAndLand();
    SendText(c_, GameAtTop);
    port_.Advance(99);
    EXPECT_EQ(LostCount(), 0);
    port_.Advance(1);
    EXPECT_EQ(LostCount(), 1);
}

TEST_F(MotionTimeout, OffByDefault) {
    Load(MotionSettings{});
    PrepareAndLand();
    GameSends(GameAtTop, 100);
    port_.Advance(60000);
    EXPECT_EQ(LostCount(), 0);
    // Off, not Idle: without a timeout the watch doesn't start even when a game moves the seat,
    // which then stays at the top for the whole minute.
    EXPECT_EQ(c_.State().Watch, MotionWatch::Off);
    EXPECT_EQ(Positions().back(), 20000);
}

class SpeedLimit : public MotionSafety {
  protected:
    void Limit(std::int32_t maxStep, std::int32_t fullTime = 5000) {
        MotionSettings s;
        s.MaxStepPulses = maxStep;
        s.FullTimeMs = fullTime;
        Load(s);
    }
    // Compares each actuator with its own position in the frame before, starting from 0, where the
    // seat is at first. Short frames are skipped without resetting that, so a jump across an
    // emergency stop would be caught.
    void ExpectStepsWithin(std::int32_t maxStep) const {
        ActuatorPulses last{};
        for (const auto& f : port_.Sent) {
            if (f.Bytes.size() != PositionFrameSize) continue;
            for (int a = 0; a < 6; ++a) {
                const std::int32_t v = FramePosition(f.Bytes, a);
                EXPECT_LE(std::abs(v - last[static_cast<std::size_t>(a)]), maxStep)
                    << "at " << f.AtMs;
                last[static_cast<std::size_t>(a)] = v;
            }
        }
    }
};

TEST_F(SpeedLimit, AFullStrokeJumpIsSpreadOverFrames) {
    // With a full time of 0 the ramp is a single step, so it is the limit alone that spreads the
    // movement.
    Limit(1000, 0);
    c_.StartOutputCycle();
    port_.Advance(20);
    c_.OperatorPrepare(); // one-step ramp: a 10000-pulse jump, limited too
    port_.Advance(50);
    EXPECT_EQ(Positions(), std::vector<std::int32_t>{1000});
    port_.Advance(1000);
    EXPECT_EQ(Positions().back(), 10000);
    // Both messages arrive before the next frame, so the bottom is never sent. The commanded
    // position jumps to 20000 at once, and only the frames follow it step by step.
    SendText(c_, GameAtBottom);
    SendText(c_, GameAtTop); // commanded: the top at once
    EXPECT_EQ(c_.CommandedPulses()[0], 20000);
    const std::size_t before = port_.Sent.size();
    // Ten frames of 1000 pulses are just enough for the 10000 from the middle to the top.
    port_.Advance(500);
    std::vector<std::int32_t> expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back(10000 + 1000 * i);
    EXPECT_EQ(Positions(0, before), expected);
    EXPECT_EQ(c_.SentPulses()[0], 20000);
    // Downward the same: a game that sends the bottom drops the seat no
    // faster than it raised it.
    SendText(c_, GameAtBottom);
    const std::size_t top = port_.Sent.size();
    port_.Advance(1000);
    std::vector<std::int32_t> down;
    for (int i = 1; i <= 20; ++i)
        down.push_back(20000 - 1000 * i);
    EXPECT_EQ(Positions(0, top), down);
    ExpectStepsWithin(1000);
}

TEST_F(SpeedLimit, JogAndEStopFrames) {
    Limit(300);
    c_.StartOutputCycle();
    // A jog's frame goes out at once and outside the cycle, but the limit holds for it as well:
    // 300 of the 20000.
    c_.Jog(0, {true, false, false, false, false, false}); // commanded 20000
    EXPECT_EQ(FramePosition(port_.Sent.back().Bytes, 0), 300);
    c_.OperatorEStop();
    c_.OperatorEStopRelease();
    EXPECT_EQ(port_.Sent[1].Bytes.size(), ShortFrameSize);
    EXPECT_EQ(port_.Sent[2].Bytes.size(), ShortFrameSize);
    // Two more periods carry on from the 300 last sent to 600 and 900; the two short frames
    // between count neither as a step nor as a restart.
    port_.Advance(100);
    EXPECT_EQ(Positions(), (std::vector<std::int32_t>{300, 600, 900}));
    ExpectStepsWithin(300);
}

TEST_F(SpeedLimit, ALimitThatNeverBindsGivesTheSameFramesAsNone) {
    // Plays one fixed session with the given limit and returns the bytes of all its frames, the
    // emergency stop included. Its own port and controller keep the runs apart.
    const auto record = [](std::int32_t maxStep) {
        FakePort p;
        Controller ctl(p);
        p.Attached = &ctl;
        MotionSettings s;
        s.MaxStepPulses = maxStep;
        ctl.LoadSettings(s);
        ctl.StartOutputCycle();
        ctl.OperatorPrepare();
        for (int i = 0; i < 200; ++i) {
            // Every third message has another form and asks for a different pose, so the commanded
            // positions keep jumping and a low limit has something to hold back.
            SendText(ctl, i % 3 ? "x+0100y-0200z+0300u-0400v+0500w-0600" : "u0700d0300l0900r0200");
            p.Advance(17);
        }
        ctl.OperatorRise();
        p.Advance(6000);
        ctl.OperatorEStop();
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto& f : p.Sent)
            frames.push_back(f.Bytes);
        return frames;
    };
    const auto none = record(0);
    // The largest limit there is must also do no harm in the arithmetic: added to a position in 32
    // bits, it would overflow.
    EXPECT_EQ(record(INT32_MAX), none);
    // Shows that the session can tell the difference; if the limit were ignored altogether, the
    // comparison above would pass as well.
    EXPECT_NE(record(50), none);
}

} // namespace
} // namespace kestrel
