#include <gtest/gtest.h>

#include <string>

#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;

class ControllerSolvers : public ::testing::Test {
  protected:
    FakePort port;
    Controller c{port};
    void SetUp() override {
        c.LoadSettings({});
        port.controller = &c;
    }
    void Send(const std::string& d) { test::SendText(c, d); }
};

TEST_F(ControllerSolvers, NotPreparedMovesNothingButStoresAndCounts) {
    test::PlaceAt(c, port, 777, false);
    const std::string messages[] = {"a1500b0200c0300d0400e0500f0600", "a1500b0500c0000",
                                    "z+2000u-0200v+0100", "u1999d0300l1024r0000",
                                    "x+0010y-0020z+3000u-0200v+0100w-0030"};
    for (const auto& m : messages) {
        port.statuses.clear();
        Send(m);
        EXPECT_EQ(port.statuses, std::vector<OperatorStatus>{OperatorStatus::NotReady}) << m;
    }
    EXPECT_EQ(c.CommandedPulses(), (ActuatorPulses{777, 777, 777, 777, 777, 777}));
    EXPECT_EQ(port.showInputsCalls, 0);
    EXPECT_EQ(c.Inputs().SixAxis[0], 1500); // not clamped behind the gate
    EXPECT_EQ(c.Inputs().ThreeAxis[0], 1500);
    EXPECT_EQ(c.Inputs().HandleFront, 1999);
    // The six-axis pose is scaled (and clamped) ahead of its gate.
    EXPECT_EQ(c.Inputs().PoseZ, 1024);
    EXPECT_EQ(c.Pose().TranslationZ, 300.0);
    EXPECT_EQ(c.Effects().Effect1Counter, 5);
}

TEST_F(ControllerSolvers, EachKindMovesWhenPreparedAndRefreshesOnlyWhereItShould) {
    struct Case {
        std::string datagram;
        ActuatorPulses expected;
        int showInputs;
    } cases[] = {
        {"a0512b0300c0001d1024e1999f0000", {10000, 5859, 19, 20000, 20000, 0}, 1},
        {"a1000b0500c0000", {19531, 9765, 0, 0, 0, 0}, 1},
        {"z+0300u-0200v+0100", {17427, 14837, 15239, 0, 0, 0}, 0},
        {"u0700d0300l0900r0200", {15640, 5937, 8130, 0, 0, 0}, 1},
        {"x+0000y+0000z+0000u+0000v+0000w+0000", {8708, 8708, 8708, 8708, 8708, 8708}, 0},
    };
    for (const auto& k : cases) {
        test::PlaceAt(c, port, -9, true);
        Send(k.datagram);
        EXPECT_EQ(c.CommandedPulses(), k.expected) << k.datagram;
        EXPECT_EQ(port.showInputsCalls, k.showInputs) << k.datagram;
    }
    EXPECT_TRUE(port.statuses.empty());
    EXPECT_TRUE(port.sent.empty()); // solvers never send; the cycle does
}

TEST_F(ControllerSolvers, ThreeAxisPoseZeroesTheOtherPoseFields) {
    MotionInputs in;
    in.PoseX = in.PoseY = in.PoseW = 55;
    c.SetInputs(in);
    Send("z+0500u-0200v+0100");
    EXPECT_EQ(c.Inputs().PoseX, 0);
    EXPECT_EQ(c.Inputs().PoseY, 0);
    EXPECT_EQ(c.Inputs().PoseW, 0);
    EXPECT_EQ(c.Inputs().PoseZ, 500);
    EXPECT_EQ(c.Inputs().PoseU, -200);
}

TEST_F(ControllerSolvers, DroppedDatagramChangesNothingAtAll) {
    test::PlaceAt(c, port, 5, true);
    const MotionInputs inputs = c.Inputs();
    for (const std::string d : {"x+0010y-0020z+0500u-02X0v+0100w-0030", "STOP",
                                "u2512d0300l1024r0000", "x+0010y-0020z+0500u-0200v+0100w-003"}) {
        Send(d);
    }
    EXPECT_EQ(c.Inputs(), inputs);
    EXPECT_EQ(c.CommandedPulses(), (ActuatorPulses{5, 5, 5, 5, 5, 5}));
    EXPECT_EQ(c.Effects().Effect1Counter, 0);
    EXPECT_EQ(c.Effects().Effect2Counter, 0);
    EXPECT_EQ(c.Effects().EffectFlags, EffectFlagArray{});
    EXPECT_TRUE(port.statuses.empty());
}

TEST_F(ControllerSolvers, RunAndStopDriveTheSecondFlag) {
    for (int i = 0; i < 12; ++i)
        Send("run");
    EXPECT_EQ(c.Effects().Effect2Counter, 10);
    EXPECT_EQ(c.Effects().EffectFlags[1], 0);
    Send("stop");
    EXPECT_EQ(c.Effects().EffectFlags[1], 1);
}

TEST_F(ControllerSolvers, OnlyTheAcknowledgementCountsAndIsReportedOnce) {
    std::vector<std::uint8_t> ack(ControllerAckFrame.begin(), ControllerAckFrame.end());
    ack.back() ^= 1;
    c.HandleControllerDatagram(ack);
    EXPECT_FALSE(c.ControllerAckSeen());
    ack.back() ^= 1;
    c.HandleControllerDatagram(ack);
    c.HandleControllerDatagram(ack);
    EXPECT_TRUE(c.ControllerAckSeen());
    EXPECT_EQ(port.events, std::vector<ControllerEvent>{ControllerEvent::FirstControllerAck});
}

TEST_F(ControllerSolvers, TwoControllersShareNothing) {
    FakePort otherPort;
    Controller other(otherPort);
    otherPort.controller = &other;
    test::PlaceAt(c, port, 4321, true);
    MotionSettings s;
    s.StrokeTop = 1000;
    test::PlaceAt(other, otherPort, 77, false, s);
    EXPECT_EQ(c.CommandedPulses()[0], 4321);
    EXPECT_EQ(c.Settings().StrokeTop, 20000);
    EXPECT_TRUE(c.State().Prepared);
    EXPECT_FALSE(other.State().Prepared);
}

TEST_F(ControllerSolvers, JogArithmetic) {
    struct Case {
        std::int32_t maxSum, slider;
        std::array<bool, 6> ticked;
        ActuatorPulses expected;
        bool sends;
    } cases[] = {
        {20000, 30, {true, false, true, false, false, false}, {14000, 1, 14000, 1, 1, 1}, true},
        {150, 0, {true, false, false, false, false, false}, {100, 1, 1, 1, 1, 1}, true},
        {-250, 0, {true, false, false, false, false, false}, {-200, 1, 1, 1, 1, 1}, true},
        {20000, 100, {false, false, false, false, false, true}, {1, 1, 1, 1, 1, 0}, true},
        {20000, 50, {}, {1, 1, 1, 1, 1, 1}, false},
    };
    for (const auto& k : cases) {
        MotionSettings s;
        s.StrokeTop = k.maxSum;
        s.StrokeBottom = 1000;
        test::PlaceAt(c, port, 1, false, s);
        c.Jog(k.slider, k.ticked);
        EXPECT_EQ(c.CommandedPulses(), k.expected) << k.maxSum << " " << k.slider;
        ASSERT_EQ(port.sent.size(), k.sends ? 1u : 0u);
        if (k.sends) {
            EXPECT_EQ(port.sent[0].bytes[19], 50);
        }
    }
}

} // namespace
} // namespace kestrel
