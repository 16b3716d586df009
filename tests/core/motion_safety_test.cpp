// The safety supervisor in virtual time: a game taking over a ramp, the
// link-loss park, and the speed limit.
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
constexpr const char* PoseAtTop = "x+0000y+0000z+1024u+0000v+0000w+0000";

class MotionSafety : public ::testing::Test {
  protected:
    FakePort port;
    Controller c{port};

    void SetUp() override { port.controller = &c; }
    void Load(const MotionSettings& s) { c.LoadSettings(s); }

    // A game sending `message` every 17 ms (about 60 Hz) for `ms`.
    void GameSends(const char* message, std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 17) {
            SendText(c, message);
            port.Advance(17);
        }
    }
    std::vector<std::int32_t> Positions(int actuator = 0, std::size_t from = 0) const {
        std::vector<std::int32_t> out;
        for (std::size_t i = from; i < port.sent.size(); ++i)
            if (port.sent[i].bytes.size() == PositionFrameSize)
                out.push_back(FramePosition(port.sent[i].bytes, actuator));
        return out;
    }
    bool Saw(OperatorStatus status) const {
        return std::count(port.statuses.begin(), port.statuses.end(), status) > 0;
    }
};

TEST_F(MotionSafety, AGameTakesOverThePrepareRamp) {
    struct Case {
        const char* name;
        const char* message;
        std::int64_t gameStartsAfterMs; // after prepare is pressed
        std::int32_t gamePosition;      // actuator 1
    } cases[] = {
        {"game at the top while prepare is pressed", GameAtTop, 0, 20000},
        {"game at the bottom while prepare is pressed", GameAtBottom, 0, 0},
        {"game starting mid-ramp", GameAtTop, 1000, 20000},
        {"six-axis pose game at the top", PoseAtTop, 0, 17680},
    };
    for (const auto& k : cases) {
        FakePort p;
        Controller ctl(p);
        p.controller = &ctl;
        ctl.StartOutputCycle();
        p.Advance(20);
        ctl.OperatorPrepare();
        p.Advance(k.gameStartsAfterMs);
        const std::size_t rampFrames = p.sent.size();
        for (int i = 0; i < 300; ++i) { // 5 s of a 60 Hz game
            SendText(ctl, k.message);
            p.Advance(17);
        }
        EXPECT_FALSE(ctl.State().RampActive) << k.name;
        EXPECT_FALSE(p.TimerRunning(RampTimer)) << k.name;
        EXPECT_EQ(p.statuses, std::vector<OperatorStatus>{OperatorStatus::Preparing}) << k.name;
        EXPECT_EQ(std::count(p.events.begin(), p.events.end(), ControllerEvent::RampTakenOver), 1)
            << k.name;
        std::vector<std::int32_t> after;
        for (std::size_t i = rampFrames; i < p.sent.size(); ++i) {
            for (int a = 0; a < 6; ++a) {
                const std::int32_t v = FramePosition(p.sent[i].bytes, a);
                EXPECT_TRUE(v >= 0 && v <= 20000)
                    << k.name << " frame " << i << " actuator " << a << ": " << v;
            }
            after.push_back(FramePosition(p.sent[i].bytes, 0));
        }
        // From the first frame after the game's first message on, the frames
        // carry the game's pose: no ramp increment on top, no landing jerk.
        ASSERT_FALSE(after.empty()) << k.name;
        EXPECT_EQ(std::count(after.begin(), after.end(), k.gamePosition),
                  static_cast<long>(after.size()))
            << k.name << ": first " << after.front() << ", last " << after.back();
        // Frames keep the 50 ms grid of the output cycle once the game has taken over.
        for (std::size_t i = rampFrames + 2; i < p.sent.size(); ++i)
            EXPECT_EQ(p.sent[i].atMs - p.sent[i - 1].atMs, 50) << k.name;
    }
}

TEST_F(MotionSafety, RampsWithoutAGameAreUnchangedAndRiseIsNotTakenOver) {
    c.StartOutputCycle();
    c.OperatorPrepare();
    port.Advance(2600);
    EXPECT_EQ(Positions().back(), 10000);
    c.OperatorRise(); // closes the gate: a game cannot take over
    port.statuses.clear();
    SendText(c, GameAtBottom);
    EXPECT_TRUE(c.State().RampActive);
    EXPECT_EQ(port.statuses, std::vector<OperatorStatus>{OperatorStatus::NotReady});
    port.Advance(5100);
    EXPECT_EQ(Positions().back(), 20000);
}

class LinkLoss : public MotionSafety {
  protected:
    void SetUp() override {
        MotionSafety::SetUp();
        MotionSettings s;
        s.LinkTimeoutMs = 500;
        s.FullTimeMs = 1000;
        Load(s);
        c.StartOutputCycle();
    }
    void PrepareAndLand() {
        c.OperatorPrepare();
        port.Advance(600);
        port.statuses.clear();
        port.events.clear();
    }
    int LostCount() const {
        return static_cast<int>(
            std::count(port.events.begin(), port.events.end(), ControllerEvent::GameSilent));
    }
};

TEST_F(LinkLoss, NoParkBeforeAnyMotionOrWhileUnprepared) {
    PrepareAndLand();
    port.Advance(5000);
    EXPECT_EQ(LostCount(), 0);
    EXPECT_EQ(c.State().Watch, MotionWatch::Idle);
    EXPECT_FALSE(port.TimerRunning(MotionWatchTimer));

    GameSends(GameAtTop, 200);
    c.OperatorFall(); // gate closed: the supervisor stands down
    port.Advance(5000);
    EXPECT_EQ(LostCount(), 0);
    EXPECT_EQ(c.State().Watch, MotionWatch::Off);
    EXPECT_FALSE(port.TimerRunning(MotionWatchTimer));
}

TEST_F(LinkLoss, ParksAtTheMiddleAfterTheTimeoutThenTheGameTakesBack) {
    PrepareAndLand();
    GameSends(GameAtTop, 1000); // keeps the link alive well past the timeout
    EXPECT_EQ(LostCount(), 0);
    const std::int64_t lastMessage = port.nowMs - 17;
    const std::size_t before = port.sent.size();
    port.Advance(499 - 17);
    EXPECT_EQ(LostCount(), 0) << "one millisecond early";
    port.Advance(1);
    EXPECT_EQ(port.nowMs - lastMessage, 500);
    EXPECT_EQ(LostCount(), 1);
    EXPECT_EQ(port.statuses, std::vector<OperatorStatus>{OperatorStatus::SignalLost});
    EXPECT_TRUE(c.State().Prepared) << "the gate stays open";
    // The prepare ramp's shape: half of FULLTIME (10 steps) down to the middle.
    port.Advance(1000);
    std::vector<std::int32_t> park = Positions(0, before);
    std::vector<std::int32_t> expected{20000, 20000, 20000, 20000, 20000,
                                       20000, 20000, 20000, 20000};
    expected.resize(static_cast<std::size_t>(std::count(park.begin(), park.end(), 20000)), 20000);
    for (int step = 1; step <= 10; ++step)
        expected.push_back(20000 - 1000 * step);
    expected.resize(park.size(), 10000);
    EXPECT_EQ(park, expected);
    port.Advance(5000);
    EXPECT_EQ(LostCount(), 1) << "logged once";

    SendText(c, GameAtBottom);
    EXPECT_EQ(port.statuses.back(), OperatorStatus::SignalRestored);
    EXPECT_EQ(c.State().Watch, MotionWatch::Watching);
    port.Advance(50);
    EXPECT_EQ(Positions().back(), 0);
}

TEST_F(LinkLoss, GameReturningDuringTheParkTakesItOver) {
    PrepareAndLand();
    GameSends(GameAtTop, 100);
    port.Advance(700);
    ASSERT_EQ(LostCount(), 1);
    ASSERT_TRUE(c.State().RampActive);
    GameSends(GameAtTop, 200);
    EXPECT_FALSE(c.State().RampActive);
    EXPECT_EQ(Positions().back(), 20000);
    EXPECT_EQ(port.statuses.back(), OperatorStatus::SignalRestored);
}

TEST_F(LinkLoss, EveryTimeTheGameFallsSilentTheWatchParks) {
    // Silent after a park, and silent after the operator's own ramps while
    // the game moves the platform: the watch is back on each time.
    const struct {
        const char* name;
        void (Controller::*between)();
    } cases[] = {
        {"after a park", nullptr},
        {"after prepare", &Controller::OperatorPrepare},
    };
    for (const auto& k : cases) {
        PrepareAndLand();
        GameSends(GameAtTop, 100);
        port.Advance(1000);
        ASSERT_EQ(LostCount(), 1) << k.name;
        GameSends(GameAtTop, 100); // back, moving the platform again
        if (k.between != nullptr) {
            (c.*k.between)();
            port.Advance(600);
            GameSends(GameAtTop, 100);
        }
        EXPECT_TRUE(port.TimerRunning(MotionWatchTimer)) << k.name;
        port.Advance(1000);
        EXPECT_EQ(LostCount(), 2) << k.name << ": the second silence parks too";
        EXPECT_EQ(Positions().back(), 10000) << k.name;
    }
}

TEST_F(LinkLoss, RunAndStopDoNotKeepTheLinkAlive) {
    PrepareAndLand();
    GameSends(GameAtTop, 100);
    GameSends("run", 300);
    GameSends("stop", 300);
    EXPECT_EQ(LostCount(), 1);
}

TEST_F(LinkLoss, ShortTimeoutsAreRaisedToTwoPeriods) {
    MotionSettings s;
    s.LinkTimeoutMs = 1;
    Load(s);
    PrepareAndLand();
    SendText(c, GameAtTop);
    port.Advance(99);
    EXPECT_EQ(LostCount(), 0);
    port.Advance(1);
    EXPECT_EQ(LostCount(), 1);
}

TEST_F(LinkLoss, OffByDefault) {
    Load(MotionSettings{});
    PrepareAndLand();
    GameSends(GameAtTop, 100);
    port.Advance(60000);
    EXPECT_EQ(LostCount(), 0);
    EXPECT_EQ(c.State().Watch, MotionWatch::Off);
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
    void ExpectStepsWithin(std::int32_t maxStep) const {
        ActuatorPulses last{};
        for (const auto& f : port.sent) {
            if (f.bytes.size() != PositionFrameSize) continue;
            for (int a = 0; a < 6; ++a) {
                const std::int32_t v = FramePosition(f.bytes, a);
                EXPECT_LE(std::abs(v - last[static_cast<std::size_t>(a)]), maxStep)
                    << "at " << f.atMs;
                last[static_cast<std::size_t>(a)] = v;
            }
        }
    }
};

TEST_F(SpeedLimit, AFullStrokeJumpIsSpreadOverFrames) {
    Limit(1000, 0);
    c.StartOutputCycle();
    port.Advance(20);
    c.OperatorPrepare(); // one-step ramp: a 10000-pulse jump, limited too
    port.Advance(50);
    EXPECT_EQ(Positions(), std::vector<std::int32_t>{1000});
    port.Advance(1000);
    EXPECT_EQ(Positions().back(), 10000);
    SendText(c, GameAtBottom);
    SendText(c, GameAtTop); // commanded: the top at once
    EXPECT_EQ(c.CommandedPulses()[0], 20000);
    const std::size_t before = port.sent.size();
    port.Advance(500);
    std::vector<std::int32_t> expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back(10000 + 1000 * i);
    EXPECT_EQ(Positions(0, before), expected);
    EXPECT_EQ(c.SentPulses()[0], 20000);
    // Downward the same: a game that sends the bottom drops the seat no
    // faster than it raised it.
    SendText(c, GameAtBottom);
    const std::size_t top = port.sent.size();
    port.Advance(1000);
    std::vector<std::int32_t> down;
    for (int i = 1; i <= 20; ++i)
        down.push_back(20000 - 1000 * i);
    EXPECT_EQ(Positions(0, top), down);
    ExpectStepsWithin(1000);
}

TEST_F(SpeedLimit, JogAndEStopFrames) {
    Limit(300);
    c.StartOutputCycle();
    c.Jog(0, {true, false, false, false, false, false}); // commanded 20000
    EXPECT_EQ(FramePosition(port.sent.back().bytes, 0), 300);
    c.OperatorEStop();
    c.OperatorEStopRelease();
    EXPECT_EQ(port.sent[1].bytes.size(), ShortFrameSize);
    EXPECT_EQ(port.sent[2].bytes.size(), ShortFrameSize);
    port.Advance(100);
    EXPECT_EQ(Positions(), (std::vector<std::int32_t>{300, 600, 900}));
    ExpectStepsWithin(300);
}

TEST_F(SpeedLimit, ALimitThatNeverBindsGivesTheSameFramesAsNone) {
    const auto record = [](std::int32_t maxStep) {
        FakePort p;
        Controller ctl(p);
        p.controller = &ctl;
        MotionSettings s;
        s.MaxStepPulses = maxStep;
        ctl.LoadSettings(s);
        ctl.StartOutputCycle();
        ctl.OperatorPrepare();
        for (int i = 0; i < 200; ++i) {
            SendText(ctl, i % 3 ? "x+0100y-0200z+0300u-0400v+0500w-0600" : "u0700d0300l0900r0200");
            p.Advance(17);
        }
        ctl.OperatorRise();
        p.Advance(6000);
        ctl.OperatorEStop();
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto& f : p.sent)
            frames.push_back(f.bytes);
        return frames;
    };
    const auto none = record(0);
    EXPECT_EQ(record(INT32_MAX), none);
    EXPECT_NE(record(50), none);
}

} // namespace
} // namespace kestrel
