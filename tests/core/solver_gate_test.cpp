/*
 * Drives a Controller through a FakePort with text datagrams and checks what each message kind
 * changes: stored inputs, commanded pulses, effect counters, operator statuses and display
 * refreshes. Most tests first call PlaceAt to set a known position and the prepared flag, then
 * send datagrams and compare the controller's state with what the port recorded. The prepared flag
 * is the gate: without it a message is still stored and counted but moves nothing. Further tests
 * cover the controller's acknowledgement, the independence of two controllers and the jog
 * arithmetic.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;

class ControllerSolvers : public ::testing::Test {
  protected:
    // The port is declared before the controller that is built on it: members are constructed in
    // this order and destroyed in reverse, so the port exists for the controller's whole life.
    FakePort port_;
    Controller c_{port_};
    void SetUp() override {
        c_.LoadSettings({});
        port_.Attached = &c_;
    }
    void Send(const std::string& d) { test::SendText(c_, d); }
};

// One datagram of each solver kind arrives while unprepared. Position 777 must survive all five,
// each must report NotReady exactly once, and the effect counter must still reach 5.
TEST_F(ControllerSolvers, NotPreparedMovesNothingButStoresAndCounts) {
    test::PlaceAt(c_, port_, 777, false);
    const std::string messages[] = {"a1500b0200c0300d0400e0500f0600", "a1500b0500c0000",
                                    "z+2000u-0200v+0100", "u1999d0300l1024r0000",
                                    "x+0010y-0020z+3000u-0200v+0100w-0030"};
    for (const auto& m : messages) {
        port_.Statuses.clear();
        Send(m);
        EXPECT_EQ(port_.Statuses, std::vector<OperatorStatus>{OperatorStatus::NotReady}) << m;
    }
    EXPECT_EQ(c_.CommandedPulses(), (ActuatorPulses{777, 777, 777, 777, 777, 777}));
    EXPECT_EQ(port_.ShowInputsCalls, 0);
    EXPECT_EQ(c_.Inputs().SixAxis[0], 1500); // not clamped behind the gate
    EXPECT_EQ(c_.Inputs().ThreeAxis[0], 1500);
    EXPECT_EQ(c_.Inputs().HandleFront, 1999);
    // The six-axis pose is scaled (and clamped) ahead of its gate.
    EXPECT_EQ(c_.Inputs().PoseZ, 1024);
    // The last message's z of 3000 is clamped to 1024, which scales to a height of 300; a z of 0
    // would give 150.
    EXPECT_EQ(c_.Pose().TranslationZ, 300.0);
    EXPECT_EQ(c_.Effects().Effect1Counter, 5);
}

// The raw kinds take value/1024 of the 20000 stroke: 512 gives 10000, 300 gives 5859 after
// truncation, and 1999 is clamped to 1024 and gives 20000. The raw and handle kinds refresh the
// input display, the two pose kinds do not.
TEST_F(ControllerSolvers, EachKindMovesWhenPreparedAndRefreshesOnlyWhereItShould) {
    struct Case {
        std::string Datagram;
        ActuatorPulses Expected;
        int ShowInputs;
    } cases[] = {
        {"a0512b0300c0001d1024e1999f0000", {10000, 5859, 19, 20000, 20000, 0}, 1},
        {"a1000b0500c0000", {19531, 9765, 0, 0, 0, 0}, 1},
        {"z+0300u-0200v+0100", {17427, 14837, 15239, 0, 0, 0}, 0},
        {"u0700d0300l0900r0200", {15640, 5937, 8130, 0, 0, 0}, 1},
        {"x+0000y+0000z+0000u+0000v+0000w+0000", {8708, 8708, 8708, 8708, 8708, 8708}, 0},
    };
    for (const auto& k : cases) {
        // No expected result contains -9, so an actuator the solver failed to write would show.
        // The refresh counts are per case and rely on PlaceAt starting the counter afresh.
        test::PlaceAt(c_, port_, -9, true);
        Send(k.Datagram);
        EXPECT_EQ(c_.CommandedPulses(), k.Expected) << k.Datagram;
        EXPECT_EQ(port_.ShowInputsCalls, k.ShowInputs) << k.Datagram;
    }
    EXPECT_TRUE(port_.Statuses.empty());
    EXPECT_TRUE(port_.Sent.empty()); // solvers never send; the cycle does
}

TEST_F(ControllerSolvers, ThreeAxisPoseZeroesTheOtherPoseFields) {
    MotionInputs in;
    // These leftovers would stay in the pose if a three-axis message, which carries only z, u and
    // v, did not reset the fields it lacks.
    in.PoseX = in.PoseY = in.PoseW = 55;
    c_.SetInputs(in);
    Send("z+0500u-0200v+0100");
    EXPECT_EQ(c_.Inputs().PoseX, 0);
    EXPECT_EQ(c_.Inputs().PoseY, 0);
    EXPECT_EQ(c_.Inputs().PoseW, 0);
    EXPECT_EQ(c_.Inputs().PoseZ, 500);
    EXPECT_EQ(c_.Inputs().PoseU, -200);
}

TEST_F(ControllerSolvers, DroppedDatagramChangesNothingAtAll) {
    // Prepared is true here, so it is the rejection of the text and not the gate that keeps the
    // position at 5.
    test::PlaceAt(c_, port_, 5, true);
    const MotionInputs inputs = c_.Inputs();
    // In turn: a letter among the digits, a command in the wrong case, a handle value of 2512, and
    // a last field one digit short.
    for (const std::string d : {"x+0010y-0020z+0500u-02X0v+0100w-0030", "STOP",
                                "u2512d0300l1024r0000", "x+0010y-0020z+0500u-0200v+0100w-003"}) {
        Send(d);
    }
    EXPECT_EQ(c_.Inputs(), inputs);
    EXPECT_EQ(c_.CommandedPulses(), (ActuatorPulses{5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(c_.Effects().Effect1Counter, 0);
    EXPECT_EQ(c_.Effects().Effect2Counter, 0);
    EXPECT_EQ(c_.Effects().EffectFlags, EffectFlagArray{});
    EXPECT_TRUE(port_.Statuses.empty());
}

TEST_F(ControllerSolvers, RunAndStopDriveTheSecondFlag) {
    // Twelve runs leave the counter at 10, not 12. The second flag is 0 after them and becomes 1
    // on stop.
    for (int i = 0; i < 12; ++i)
        Send("run");
    EXPECT_EQ(c_.Effects().Effect2Counter, 10);
    EXPECT_EQ(c_.Effects().EffectFlags[1], 0);
    Send("stop");
    EXPECT_EQ(c_.Effects().EffectFlags[1], 1);
}

TEST_F(ControllerSolvers, OnlyTheAcknowledgementCountsAndIsReportedOnce) {
    constexpr std::uint32_t FromController = 0xC0A80F02; // 192.168.15.2
    std::vector<std::uint8_t> ack(ControllerAckFrame.begin(), ControllerAckFrame.end());
    // Flipping one bit of the last byte gives a frame of the right length that must not count. The
    // same flip further down restores it.
    ack.back() ^= 1;
    c_.HandleControllerDatagram(ack, FromController);
    EXPECT_FALSE(c_.ControllerAckSeen());
    ack.back() ^= 1;
    c_.HandleControllerDatagram(ack, FromController);
    c_.HandleControllerDatagram(ack, FromController);
    EXPECT_TRUE(c_.ControllerAckSeen());
    EXPECT_EQ(port_.Events, std::vector<ControllerEvent>{ControllerEvent::FirstControllerAck});
}

TEST_F(ControllerSolvers, TwoControllersShareNothing) {
    FakePort otherPort;
    Controller other(otherPort);
    otherPort.Attached = &other;
    test::PlaceAt(c_, port_, 4321, true);
    MotionSettings s;
    s.StrokeTop = 1000;
    // The second controller is set up last and differs in position, stroke and prepared flag, so
    // any shared state would overwrite what the first one holds.
    test::PlaceAt(other, otherPort, 77, false, s);
    EXPECT_EQ(c_.CommandedPulses()[0], 4321);
    EXPECT_EQ(c_.Settings().StrokeTop, 20000);
    EXPECT_TRUE(c_.State().Prepared);
    EXPECT_FALSE(other.State().Prepared);
}

// A ticked actuator goes to StrokeTop / 100 * (100 - slider), with the integer division first:
// 20000 at slider 30 gives 200 * 70 = 14000, 150 at 0 gives 1 * 100 = 100, and -250 gives -200.
// StrokeBottom plays no part, unticked actuators stay at 1, and nothing is sent when none is
// ticked. Jogging works while unprepared.
TEST_F(ControllerSolvers, JogArithmetic) {
    struct Case {
        std::int32_t MaxSum, Slider;
        std::array<bool, 6> Ticked;
        ActuatorPulses Expected;
        bool Sends;
    } cases[] = {
        {20000, 30, {true, false, true, false, false, false}, {14000, 1, 14000, 1, 1, 1}, true},
        {150, 0, {true, false, false, false, false, false}, {100, 1, 1, 1, 1, 1}, true},
        {-250, 0, {true, false, false, false, false, false}, {-200, 1, 1, 1, 1, 1}, true},
        {20000, 100, {false, false, false, false, false, true}, {1, 1, 1, 1, 1, 0}, true},
        {20000, 50, {}, {1, 1, 1, 1, 1, 1}, false},
    };
    for (const auto& k : cases) {
        MotionSettings s;
        s.StrokeTop = k.MaxSum;
        s.StrokeBottom = 1000;
        test::PlaceAt(c_, port_, 1, false, s);
        c_.Jog(k.Slider, k.Ticked);
        EXPECT_EQ(c_.CommandedPulses(), k.Expected) << k.MaxSum << " " << k.Slider;
        // This must stop the test on a mismatch, since the check below reads the first sent frame.
        ASSERT_EQ(port_.Sent.size(), k.Sends ? 1u : 0u);
        if (k.Sends) {
            EXPECT_EQ(port_.Sent[0].Bytes[19], 50);
        }
    }
}

} // namespace
} // namespace kestrel
