/*
 * Drives the controller through a fake port in virtual time and checks which frames go out, when,
 * and with what positions and effect bits. The fixture loads settings and attaches the port, but
 * the test itself starts the cycle; advancing the clock then fires the timers, and the port
 * records frames and statuses. Output ticks and ramp ticks share the same 50 ms period, and while
 * a ramp runs its ticks send the frames in place of the output ticks. Many of the checks therefore
 * look at frame spacing as well as positions.
 */
#include <gtest/gtest.h>

#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::FramePosition;

class OutputCycle : public ::testing::Test {
  protected:
    FakePort port_;
    Controller c_{port_};

    // SetUp calls this with the defaults; a test may call it again to replace the settings as a
    // whole.
    void Load(MotionSettings s = {}) {
        c_.LoadSettings(s);
        port_.Attached = &c_;
    }
    void SetUp() override { Load(); }
    void Start() { c_.StartOutputCycle(); }
    // Positions of actuator 1 in the frames sent since index `from`.
    std::vector<std::int32_t> Positions(std::size_t from = 0) const {
        // Reads each frame as a position frame without checking its length, so it suits tests that
        // send no emergency-stop frames.
        std::vector<std::int32_t> out;
        for (std::size_t i = from; i < port_.Sent.size(); ++i)
            out.push_back(FramePosition(port_.Sent[i].Bytes, 0));
        return out;
    }
    // A ramp's ticks are phased from the press, so where it starts or ends
    // between two output ticks one interval is shorter or longer; never two
    // frames at once and never a gap of two periods.
    void ExpectSteadyFrames() const {
        for (std::size_t i = 1; i < port_.Sent.size(); ++i) {
            const auto gap = port_.Sent[i].AtMs - port_.Sent[i - 1].AtMs;
            ASSERT_GT(gap, 0) << "frame " << i;
            ASSERT_LT(gap, 100) << "frame " << i;
        }
    }
};

TEST_F(OutputCycle, NothingBeforeStartThenZerosEveryTick) {
    // Attaching the port is not enough to send anything. The cycle starts at 500 ms and its first
    // frame comes a full period later, at 550, which makes 20 frames in the next second.
    port_.Advance(500);
    EXPECT_TRUE(port_.Sent.empty());
    Start();
    port_.Advance(1000);
    ASSERT_EQ(port_.Sent.size(), 20u);
    EXPECT_EQ(port_.Sent[0].AtMs, 550);
    for (const auto& f : port_.Sent) {
        EXPECT_EQ(f.Bytes.size(), 50u);
        for (int a = 0; a < 6; ++a)
            EXPECT_EQ(FramePosition(f.Bytes, a), 0);
        EXPECT_EQ(test::FrameEffects(f.Bytes), 0);
    }
    c_.StopOutputCycle();
    // The count must stay at 20, so stopping leaves no tick behind that would still send.
    port_.Advance(1000);
    EXPECT_EQ(port_.Sent.size(), 20u);
}

TEST_F(OutputCycle, PrepareRampFromZero) {
    Start();
    port_.Advance(20); // press between two ticks
    c_.OperatorPrepare();
    EXPECT_TRUE(c_.State().Prepared);
    EXPECT_EQ(port_.Statuses.back(), OperatorStatus::Preparing);
    EXPECT_TRUE(port_.Sent.empty());
    // Prepare uses half of FULLTIME: 2500 ms in 50 steps, each 10000 / 50 = 200 pulses.
    port_.Advance(50 * 50);
    std::vector<std::int32_t> expected;
    for (int i = 1; i <= 50; ++i)
        expected.push_back(200 * i);
    EXPECT_EQ(Positions(), expected);
    // The first frame comes one period after the press at 20 ms. The output tick due at 50 ms sent
    // nothing, as the ramp had already taken over the sending.
    EXPECT_EQ(port_.Sent[0].AtMs, 70);
    EXPECT_FALSE(c_.State().RampActive);
    const std::size_t n = port_.Sent.size();
    port_.Advance(500);
    EXPECT_EQ(Positions(n), std::vector<std::int32_t>(10, 10000));
    ExpectSteadyFrames(); // the output timer stayed silent during the ramp
    EXPECT_EQ(c_.CommandedPulses(), (ActuatorPulses{10000, 10000, 10000, 10000, 10000, 10000}));
}

TEST_F(OutputCycle, RampTable) {
    struct Case {
        const char* Name;
        MotionSettings Settings;
        std::int32_t From;
        void (Controller::*Start)();
        // Rise and fall take FULLTIME / 50 steps and prepare takes half as many, with a minimum of
        // one. So 75 ms gives one step for a rise, and zero, a half period or a negative time
        // still gives one.
        std::int32_t Steps, FirstStep, Last;
        bool Prepared;
        OperatorStatus Status;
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
        p.Attached = &ctl;
        // The gate starts in the opposite state to the one expected, so the check below shows that
        // the command itself set it.
        test::PlaceAt(ctl, p, k.From, !k.Prepared, k.Settings);
        (ctl.*k.Start)();
        EXPECT_EQ(ctl.State().Prepared, k.Prepared) << k.Name;
        EXPECT_EQ(p.Statuses.back(), k.Status) << k.Name;
        p.Advance(50 * k.Steps);
        // One frame per step, with no extra output frame mixed in.
        ASSERT_EQ(p.Sent.size(), static_cast<std::size_t>(k.Steps)) << k.Name;
        EXPECT_EQ(FramePosition(p.Sent.front().Bytes, 5), k.FirstStep) << k.Name;
        EXPECT_EQ(FramePosition(p.Sent.back().Bytes, 5), k.Last) << k.Name;
        EXPECT_FALSE(ctl.State().RampActive) << k.Name;
        if (k.Steps > 2) { // the truncated increments leave the jump for the last step
            // Rise from 1: 19999 / 100 truncates to 199, so step 99 stands at 1 + 99 * 199 = 19702
            // and the last step jumps 298 to land exactly on 20000.
            EXPECT_EQ(FramePosition(p.Sent[static_cast<std::size_t>(k.Steps) - 2].Bytes, 5),
                      k.From + (k.Steps - 1) * ((k.Last - k.From) / k.Steps))
                << k.Name;
        }
    }
}

TEST_F(OutputCycle, FallInTheMiddleOfARise) {
    Start();
    port_.Advance(25);
    test::PlaceAt(c_, port_, 10000, false);
    c_.OperatorRise();
    port_.Advance(50 * 30); // 30 steps of 100
    EXPECT_EQ(c_.CommandedPulses()[0], 13000);
    // The new ramp starts from where the platform is, not from where the rise was heading: 13000 /
    // 100 = 130 a step, so its first frame is 12870. The step index restarts at zero, which gives
    // the fall its full 100 steps.
    c_.OperatorFall();
    EXPECT_EQ(c_.State().RampStepIndex, 0);
    const std::size_t before = port_.Sent.size();
    port_.Advance(50 * 100);
    EXPECT_EQ(port_.Sent.size() - before, 100u);
    EXPECT_EQ(FramePosition(port_.Sent[before].Bytes, 0), 12870);
    EXPECT_EQ(c_.CommandedPulses()[0], 0);
    ExpectSteadyFrames();
}

TEST_F(OutputCycle, NegativeStroke) {
    MotionSettings s;
    s.StrokeBottom = -5;
    s.StrokeTop = 0;
    Load(s);
    // The sum -5 is halved with truncation toward zero, giving -2; rounding down would give -3.
    EXPECT_EQ(c_.MiddlePulses(), -2);
}

TEST_F(OutputCycle, RampFreezesTheEffectCounters) {
    Start();
    for (int i = 0; i < 10; ++i)
        test::SendText(c_, "a0000b0000c0000d0000e0000f0000");
    EXPECT_EQ(c_.Effects().EffectFlags[0], 1);
    port_.Advance(125); // two ticks: counter 8
    // The fall's 100 ticks must not count the effect down, so the counter still reads 8 afterwards
    // and the effect bit stays set in each frame.
    c_.OperatorFall();
    port_.Advance(50 * 100);
    EXPECT_EQ(c_.Effects().Effect1Counter, 8);
    for (const auto& f : port_.Sent)
        EXPECT_EQ(test::FrameEffects(f.Bytes) & 1, 1);
    // Eight ordinary ticks count the remaining 8 down to zero. The frame of the last tick is the
    // first without the bit, and the one before it still has it.
    port_.Advance(400);
    EXPECT_EQ(c_.Effects().Effect1Counter, 0);
    EXPECT_EQ(test::FrameEffects(port_.Sent.back().Bytes) & 1, 0);
    EXPECT_EQ(test::FrameEffects(port_.Sent[port_.Sent.size() - 2].Bytes) & 1, 1);
    ExpectSteadyFrames();
}

TEST_F(OutputCycle, SelfTestAlternatesUntilEnded) {
    Start();
    port_.Advance(25);
    c_.ToggleSelfTest();
    EXPECT_EQ(port_.Statuses, std::vector<OperatorStatus>{OperatorStatus::Rising});
    // The direction changes every 1500 ms, so four changes after the first rise make five
    // statuses. Each change cuts a 5 s ramp short and starts a new one from the current position.
    port_.Advance(1500 * 4);
    EXPECT_EQ(port_.Statuses,
              (std::vector<OperatorStatus>{OperatorStatus::Rising, OperatorStatus::Falling,
                                           OperatorStatus::Rising, OperatorStatus::Falling,
                                           OperatorStatus::Rising}));
    // 1.5 s of a 5 s rise from 0 is 30 steps of 200.
    EXPECT_GT(c_.CommandedPulses()[0], 0);
    ExpectSteadyFrames();

    c_.ToggleSelfTest(); // a second click ends it
    // Four more change intervals pass without a new status, while frames keep their steady
    // spacing.
    port_.Advance(6000);
    EXPECT_EQ(port_.Statuses.size(), 5u);
    ExpectSteadyFrames();
}

TEST_F(OutputCycle, OperatorCommandsEndTheSelfTest) {
    using Command = void (Controller::*)();
    for (Command cmd : {&Controller::OperatorPrepare, &Controller::OperatorRise,
                        &Controller::OperatorFall, &Controller::OperatorEStop}) {
        FakePort p;
        Controller ctl(p);
        ctl.LoadSettings({});
        p.Attached = &ctl;
        ctl.ToggleSelfTest();
        p.Advance(700);
        (ctl.*cmd)();
        // Taken after the command, because the command may report a status of its own. The next 10
        // s span several change intervals, and none of them may add another.
        const auto statuses = p.Statuses;
        p.Advance(10000);
        EXPECT_FALSE(ctl.SelfTestRunning());
        EXPECT_EQ(p.Statuses, statuses);
    }
}

TEST_F(OutputCycle, EStopFramesChangeNothingElse) {
    Start();
    test::PlaceAt(c_, port_, 1234, false);
    port_.Advance(50);
    // Stop and release each send an 18-byte frame at once, between ticks, with a last byte of 1
    // and then 0. With one tick before them and two after, that makes five frames.
    c_.OperatorEStop();
    c_.OperatorEStopRelease();
    port_.Advance(100);
    ASSERT_EQ(port_.Sent.size(), 5u);
    EXPECT_EQ(port_.Sent[1].Bytes.size(), 18u);
    EXPECT_EQ(port_.Sent[1].Bytes.back(), 1);
    EXPECT_EQ(port_.Sent[2].Bytes.back(), 0);
    // The position survives both frames, so the next ticks go on sending 1234.
    EXPECT_EQ(FramePosition(port_.Sent[4].Bytes, 0), 1234);
    EXPECT_TRUE(port_.Statuses.empty());
}

} // namespace
} // namespace kestrel
