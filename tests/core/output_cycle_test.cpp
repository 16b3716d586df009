#include <gtest/gtest.h>

#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::FramePosition;

class OutputCycle : public ::testing::Test {
  protected:
    FakePort port;
    Controller c{port};

    void Load(MotionSettings s = {}) {
        c.LoadSettings(s);
        port.controller = &c;
    }
    void SetUp() override { Load(); }
    void Start() { c.StartOutputCycle(); }
    // Positions of actuator 1 in the frames sent since index `from`.
    std::vector<std::int32_t> Positions(std::size_t from = 0) const {
        std::vector<std::int32_t> out;
        for (std::size_t i = from; i < port.sent.size(); ++i)
            out.push_back(FramePosition(port.sent[i].bytes, 0));
        return out;
    }
    // A ramp's ticks are phased from the press, so where it starts or ends
    // between two output ticks one interval is shorter or longer; never two
    // frames at once and never a gap of two periods.
    void ExpectSteadyFrames() const {
        for (std::size_t i = 1; i < port.sent.size(); ++i) {
            const auto gap = port.sent[i].atMs - port.sent[i - 1].atMs;
            ASSERT_GT(gap, 0) << "frame " << i;
            ASSERT_LT(gap, 100) << "frame " << i;
        }
    }
};

TEST_F(OutputCycle, NothingBeforeStartThenZerosEveryTick) {
    port.Advance(500);
    EXPECT_TRUE(port.sent.empty());
    Start();
    port.Advance(1000);
    ASSERT_EQ(port.sent.size(), 20u);
    EXPECT_EQ(port.sent[0].atMs, 550);
    for (const auto& f : port.sent) {
        EXPECT_EQ(f.bytes.size(), 50u);
        for (int a = 0; a < 6; ++a)
            EXPECT_EQ(FramePosition(f.bytes, a), 0);
        EXPECT_EQ(test::FrameEffects(f.bytes), 0);
    }
    c.StopOutputCycle();
    port.Advance(1000);
    EXPECT_EQ(port.sent.size(), 20u);
}

TEST_F(OutputCycle, PrepareRampFromZero) {
    Start();
    port.Advance(20); // press between two ticks
    c.OperatorPrepare();
    EXPECT_TRUE(c.State().Prepared);
    EXPECT_EQ(port.statuses.back(), OperatorStatus::Preparing);
    EXPECT_TRUE(port.sent.empty());
    port.Advance(50 * 50);
    std::vector<std::int32_t> expected;
    for (int i = 1; i <= 50; ++i)
        expected.push_back(200 * i);
    EXPECT_EQ(Positions(), expected);
    EXPECT_EQ(port.sent[0].atMs, 70);
    EXPECT_FALSE(c.State().RampActive);
    const std::size_t n = port.sent.size();
    port.Advance(500);
    EXPECT_EQ(Positions(n), std::vector<std::int32_t>(10, 10000));
    ExpectSteadyFrames(); // the output timer stayed silent during the ramp
    EXPECT_EQ(c.CommandedPulses(), (ActuatorPulses{10000, 10000, 10000, 10000, 10000, 10000}));
}

TEST_F(OutputCycle, RampTable) {
    struct Case {
        const char* name;
        MotionSettings settings;
        std::int32_t from;
        void (Controller::*start)();
        std::int32_t steps, firstStep, last;
        bool prepared;
        OperatorStatus status;
    };
    MotionSettings odd;
    odd.StrokeTop = 20001;
    MotionSettings zero;
    zero.FullTimeMs = 0;
    MotionSettings t75;
    t75.FullTimeMs = 75;
    MotionSettings neg;
    neg.FullTimeMs = -50;
    MotionSettings negPrepare;
    negPrepare.FullTimeMs = -200;
    const Case cases[] = {
        {"rise from 10000",
         {},
         10000,
         &Controller::OperatorRise,
         100,
         10100,
         20000,
         0,
         OperatorStatus::Rising},
        {"fall from 10000",
         {},
         10000,
         &Controller::OperatorFall,
         100,
         9900,
         0,
         0,
         OperatorStatus::Falling},
        {"rise from 1",
         {},
         1,
         &Controller::OperatorRise,
         100,
         200,
         20000,
         0,
         OperatorStatus::Rising},
        {"ramp to where it stands",
         {},
         20000,
         &Controller::OperatorRise,
         100,
         20000,
         20000,
         0,
         OperatorStatus::Rising},
        {"middle of 0..20001", odd, 0, &Controller::OperatorPrepare, 50, 200, 10000, 1,
         OperatorStatus::Preparing},
        {"FULLTIME 0 makes one step", zero, 0, &Controller::OperatorRise, 1, 20000, 20000, 0,
         OperatorStatus::Rising},
        {"FULLTIME 0 prepare", zero, 0, &Controller::OperatorPrepare, 1, 10000, 10000, 1,
         OperatorStatus::Preparing},
        {"FULLTIME 75 rise", t75, 0, &Controller::OperatorRise, 1, 20000, 20000, 0,
         OperatorStatus::Rising},
        {"FULLTIME 75 prepare", t75, 0, &Controller::OperatorPrepare, 1, 10000, 10000, 1,
         OperatorStatus::Preparing},
        {"FULLTIME -50", neg, 0, &Controller::OperatorRise, 1, 20000, 20000, 0,
         OperatorStatus::Rising},
        {"FULLTIME -200 prepare", negPrepare, 0, &Controller::OperatorPrepare, 1, 10000, 10000, 1,
         OperatorStatus::Preparing},
    };
    for (const auto& k : cases) {
        FakePort p;
        Controller ctl(p);
        p.controller = &ctl;
        test::PlaceAt(ctl, p, k.from, !k.prepared, k.settings);
        (ctl.*k.start)();
        EXPECT_EQ(ctl.State().Prepared, k.prepared) << k.name;
        EXPECT_EQ(p.statuses.back(), k.status) << k.name;
        p.Advance(50 * k.steps);
        ASSERT_EQ(p.sent.size(), static_cast<std::size_t>(k.steps)) << k.name;
        EXPECT_EQ(FramePosition(p.sent.front().bytes, 5), k.firstStep) << k.name;
        EXPECT_EQ(FramePosition(p.sent.back().bytes, 5), k.last) << k.name;
        EXPECT_FALSE(ctl.State().RampActive) << k.name;
        if (k.steps > 2) { // the truncated increments leave the jump for the last step
            EXPECT_EQ(FramePosition(p.sent[static_cast<std::size_t>(k.steps) - 2].bytes, 5),
                      k.from + (k.steps - 1) * ((k.last - k.from) / k.steps))
                << k.name;
        }
    }
}

TEST_F(OutputCycle, FallInTheMiddleOfARise) {
    Start();
    port.Advance(25);
    test::PlaceAt(c, port, 10000, false);
    c.OperatorRise();
    port.Advance(50 * 30); // 30 steps of 100
    EXPECT_EQ(c.CommandedPulses()[0], 13000);
    c.OperatorFall();
    EXPECT_EQ(c.State().RampStepIndex, 0);
    const std::size_t before = port.sent.size();
    port.Advance(50 * 100);
    EXPECT_EQ(port.sent.size() - before, 100u);
    EXPECT_EQ(FramePosition(port.sent[before].bytes, 0), 12870);
    EXPECT_EQ(c.CommandedPulses()[0], 0);
    ExpectSteadyFrames();
}

TEST_F(OutputCycle, NegativeStroke) {
    MotionSettings s;
    s.StrokeBottom = -5;
    s.StrokeTop = 0;
    Load(s);
    EXPECT_EQ(c.MiddlePulses(), -2);
}

TEST_F(OutputCycle, RampFreezesTheEffectCounters) {
    Start();
    for (int i = 0; i < 10; ++i)
        test::SendText(c, "a0000b0000c0000d0000e0000f0000");
    EXPECT_EQ(c.Effects().EffectFlags[0], 1);
    port.Advance(125); // two ticks: counter 8
    c.OperatorFall();
    port.Advance(50 * 100);
    EXPECT_EQ(c.Effects().Effect1Counter, 8);
    for (const auto& f : port.sent)
        EXPECT_EQ(test::FrameEffects(f.bytes) & 1, 1);
    port.Advance(400);
    EXPECT_EQ(c.Effects().Effect1Counter, 0);
    EXPECT_EQ(test::FrameEffects(port.sent.back().bytes) & 1, 0);
    EXPECT_EQ(test::FrameEffects(port.sent[port.sent.size() - 2].bytes) & 1, 1);
    ExpectSteadyFrames();
}

TEST_F(OutputCycle, SelfTestAlternatesUntilEnded) {
    Start();
    port.Advance(25);
    c.ToggleSelfTest();
    EXPECT_EQ(port.statuses, std::vector<OperatorStatus>{OperatorStatus::Rising});
    port.Advance(1500 * 4);
    EXPECT_EQ(port.statuses,
              (std::vector<OperatorStatus>{OperatorStatus::Rising, OperatorStatus::Falling,
                                           OperatorStatus::Rising, OperatorStatus::Falling,
                                           OperatorStatus::Rising}));
    // 1.5 s of a 5 s rise from 0 is 30 steps of 200.
    EXPECT_GT(c.CommandedPulses()[0], 0);
    ExpectSteadyFrames();

    c.ToggleSelfTest(); // a second click ends it
    port.Advance(6000);
    EXPECT_EQ(port.statuses.size(), 5u);
    ExpectSteadyFrames();
}

TEST_F(OutputCycle, OperatorCommandsEndTheSelfTest) {
    using Command = void (Controller::*)();
    for (Command cmd : {&Controller::OperatorPrepare, &Controller::OperatorRise,
                        &Controller::OperatorFall, &Controller::OperatorEStop}) {
        FakePort p;
        Controller ctl(p);
        ctl.LoadSettings({});
        p.controller = &ctl;
        ctl.ToggleSelfTest();
        p.Advance(700);
        (ctl.*cmd)();
        const auto statuses = p.statuses;
        p.Advance(10000);
        EXPECT_FALSE(ctl.SelfTestRunning());
        EXPECT_EQ(p.statuses, statuses);
    }
}

TEST_F(OutputCycle, EStopFramesChangeNothingElse) {
    Start();
    test::PlaceAt(c, port, 1234, false);
    port.Advance(50);
    c.OperatorEStop();
    c.OperatorEStopRelease();
    port.Advance(100);
    ASSERT_EQ(port.sent.size(), 5u);
    EXPECT_EQ(port.sent[1].bytes.size(), 18u);
    EXPECT_EQ(port.sent[1].bytes.back(), 1);
    EXPECT_EQ(port.sent[2].bytes.back(), 0);
    EXPECT_EQ(FramePosition(port.sent[4].bytes, 0), 1234);
    EXPECT_TRUE(port.statuses.empty());
}

} // namespace
} // namespace kestrel
