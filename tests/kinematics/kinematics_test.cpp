/*
 * Pins down the arithmetic that turns motion inputs into actuator pulses: direct scaling of raw
 * readings, the attitude and handle solvers for three actuators, and the leg solver for six. The
 * functions take the inputs by reference, clamp the fields they use in place and write pulses
 * within the given stroke. Tables fix exact results for chosen inputs, while sweeps and random
 * poses check symmetry and limits. Expected pulses are whole numbers cut from fractions, so a
 * change in the order of the arithmetic can shift them by one.
 */
#include <gtest/gtest.h>

#include <random>

#include "kinematics/direct_inputs.h"
#include "kinematics/six_actuator.h"
#include "kinematics/three_actuator.h"

namespace kestrel {
namespace {

// Bottom comes first, then Top.
constexpr Stroke Default{0, 20000};
using P3 = std::array<std::int32_t, 3>;
// The three-actuator solvers still fill a six-slot result; this takes the slots that carry a
// position.
P3 First3(const ActuatorPulses& p) {
    return {p[0], p[1], p[2]};
}

TEST(RawScaling, SharesOfTheStroke) {
    // The fraction is cut after the bottom is added. For 3000 to 1000 and a reading of 1, 3000 -
    // 2000/1024 = 2998.05 gives 2998; cutting the share first would give 2999. For -500 to 500,
    // -499.02 is cut toward zero to -499, where rounding down would give -500.
    struct Case {
        Stroke S;
        std::int32_t V, Expected;
    } cases[] = {
        {Default, 512, 10000},
        {Default, 300, 5859},
        {Default, 1, 19},
        {Default, 1024, 20000},
        {{1000, 21000}, 512, 11000},
        {{3000, 1000}, 1, 2998},
        {{3000, 1000}, 1024, 1000},
        {{-500, 500}, 1, -499},
        // The difference wraps like the platform's 32-bit arithmetic.
        {{INT32_MIN, INT32_MAX}, 1024, INT32_MIN},
    };
    for (const auto& c : cases) {
        MotionInputs in;
        // All six readings are equal, so checking the first output is enough here.
        in.SixAxis.fill(c.V);
        ActuatorPulses out{};
        ApplySixAxis(in, c.S, out);
        EXPECT_EQ(out[0], c.Expected) << c.S.Bottom << ".." << c.S.Top << " v=" << c.V;
    }
}

TEST(RawScaling, ClampsInPlaceAndTouchesOnlyItsFields) {
    MotionInputs in;
    in.SixAxis = {1500, -7, 0, 1024, 512, 2000};
    in.ThreeAxis = {1500, 1500, 1500};
    in.PoseX = 9999;
    const MotionInputs before = in;
    ActuatorPulses out{};
    ApplySixAxis(in, Default, out);
    // The caller's own inputs are changed: readings above 1024 become 1024 and negative ones 0.
    EXPECT_EQ(in.SixAxis, (std::array<std::int32_t, 6>{1024, 0, 0, 1024, 512, 1024}));
    EXPECT_EQ(out, (ActuatorPulses{20000, 0, 0, 20000, 10000, 20000}));
    EXPECT_EQ(in.ThreeAxis, before.ThreeAxis);
    EXPECT_EQ(in.PoseX, 9999);

    MotionInputs three;
    three.ThreeAxis = {0, 512, 1024};
    three.SixAxis = {1999, 1999, 1999, 1999, 1999, 1999};
    // The fives show that the three unused slots are actively set to zero, not left as they were.
    ActuatorPulses p{5, 5, 5, 5, 5, 5};
    ApplyThreeAxis(three, {1000, 21000}, p);
    EXPECT_EQ(p, (ActuatorPulses{1000, 11000, 21000, 0, 0, 0}));
    // Still out of range, because the three-axis path does not touch the six-axis readings.
    EXPECT_EQ(three.SixAxis[0], 1999);
}

// At full deflection U moves the outer actuators in opposite directions, while V moves the middle
// one against both. The response to U is not proportional: -500 moves the first actuator by 2710,
// where a straight share of the 5359 reached at -1024 would be about 2617. Opposite poses give
// 4640 and 15359, which add up to 19999 because both fractions are cut.
TEST(AttitudeSolver, Table) {
    struct Case {
        std::int32_t Z, U, V;
        P3 Expected;
    } cases[] = {
        {0, 0, 0, {10000, 10000, 10000}},
        {512, 0, 0, {20000, 20000, 20000}},
        {-512, 0, 0, {0, 0, 0}},
        {0, 1024, 0, {4640, 10000, 15359}},
        {0, -1024, 0, {15359, 10000, 4640}},
        {0, 0, 1024, {14640, 0, 14640}},
        {0, 0, -1024, {5359, 19999, 5359}},
        {0, 1024, 1024, {9281, 0, 19999}},
        {0, -1024, -1024, {10718, 19999, 0}},
        {0, 512, 512, {9628, 4823, 15176}},
        {0, -512, -512, {10371, 15176, 4823}},
        {300, -200, 100, {17427, 14837, 15239}},
        {0, -500, 0, {12710, 10000, 7289}},
        {0, -500, -1, {12705, 10010, 7284}},
        {2000, 0, 0, {20000, 20000, 20000}},
    };
    for (const auto& c : cases) {
        MotionInputs in;
        in.PoseZ = c.Z;
        in.PoseU = c.U;
        in.PoseV = c.V;
        ActuatorPulses out{1, 1, 1, 1, 1, 1};
        SolveAttitude(in, Default, out);
        EXPECT_EQ(First3(out), c.Expected) << c.Z << " " << c.U << " " << c.V;
        // The OR is zero only when all three unused slots are zero; they start at 1.
        EXPECT_EQ(out[3] | out[4] | out[5], 0);
    }
    MotionInputs big;
    big.PoseZ = 2000;
    big.PoseX = 5000;
    ActuatorPulses out{};
    SolveAttitude(big, {1000, 21000}, out);
    EXPECT_EQ(big.PoseZ, 1024);
    EXPECT_EQ(big.PoseX, 5000); // not read, not clamped
    // Untouched inputs mean a level platform at mid-stroke: (1000 + 21000) / 2 = 11000.
    MotionInputs level;
    SolveAttitude(level, {1000, 21000}, out);
    EXPECT_EQ(out, (ActuatorPulses{11000, 11000, 11000, 0, 0, 0}));
}

// Opposite handles cancel, so equal readings leave the platform level. The rows repeat results of
// the attitude table: front alone at 1024 matches V = 1024, right alone matches U = 1024. A
// reading of 1999 gives the same pulses as 1024, and -5 the same as 0.
TEST(HandleSolver, Table) {
    struct Case {
        std::int32_t Front, Back, Right, Left;
        P3 Expected;
    } cases[] = {
        {0, 0, 0, 0, {10000, 10000, 10000}},       {512, 512, 512, 512, {10000, 10000, 10000}},
        {1024, 0, 0, 0, {14640, 0, 14640}},        {0, 1024, 0, 0, {5359, 19999, 5359}},
        {0, 0, 1024, 0, {4640, 10000, 15359}},     {0, 0, 0, 1024, {15359, 10000, 4640}},
        {1024, 0, 1024, 0, {9281, 0, 19999}},      {0, 1024, 0, 1024, {10718, 19999, 0}},
        {512, 0, 512, 0, {9628, 4823, 15176}},     {0, 512, 0, 512, {10371, 15176, 4823}},
        {700, 300, 200, 900, {15640, 5937, 8130}}, {0, 500, 0, 1, {7658, 15057, 7647}},
        {0, 500, 1, 0, {7647, 15057, 7658}},       {1999, 0, 0, 0, {14640, 0, 14640}},
        {-5, 0, 0, 0, {10000, 10000, 10000}},
    };
    for (const auto& c : cases) {
        MotionInputs in;
        in.HandleFront = c.Front;
        in.HandleBack = c.Back;
        in.HandleRight = c.Right;
        in.HandleLeft = c.Left;
        ActuatorPulses out{1, 1, 1, 1, 1, 1};
        SolveHandle(in, Default, out);
        EXPECT_EQ(First3(out), c.Expected)
            << c.Front << " " << c.Back << " " << c.Right << " " << c.Left;
        EXPECT_EQ(out[3] | out[4] | out[5], 0);
        // The clamp must also reach the stored input, as the rows with 1999 and -5 show.
        EXPECT_GE(in.HandleFront, 0);
        EXPECT_LE(in.HandleFront, 1024);
    }
    MotionInputs eq;
    eq.HandleFront = eq.HandleBack = eq.HandleLeft = eq.HandleRight = 300;
    ActuatorPulses out{};
    SolveHandle(eq, {1000, 21000}, out);
    EXPECT_EQ(out, (ActuatorPulses{11000, 11000, 11000, 0, 0, 0}));
}

struct PoseCase {
    std::int32_t X, Y, Z, U, V, W;
    ActuatorPulses Expected;
};

// The neutral pose rests at 8708, not at the middle of the stroke as with three actuators. Entries
// of exactly 0 or 20000 are legs held at an end of the stroke. In the last row the inputs of 5000
// and -5000 count as 1024 and -1024.
TEST(SixActuatorSolver, Table) {
    const PoseCase cases[] = {
        {0, 0, 0, 0, 0, 0, {8708, 8708, 8708, 8708, 8708, 8708}},
        {0, 0, -1024, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
        {0, 0, 1024, 0, 0, 0, {17680, 17680, 17680, 17680, 17680, 17680}},
        {0, 0, 0, 1024, 0, 0, {20000, 3580, 0, 0, 3580, 20000}},
        {0, 0, 0, -1024, 0, 0, {0, 12144, 18865, 18865, 12144, 0}},
        {0, 0, 0, 0, 1024, 0, {2951, 0, 0, 20000, 20000, 12969}},
        {0, 0, 0, 0, 0, 1024, {368, 20000, 368, 20000, 368, 20000}},
        {1024, 0, 0, 0, 0, 0, {16928, 10448, 3429, 16928, 10448, 3429}},
        {0, 1024, 0, 0, 0, 0, {6471, 17889, 6471, 6471, 17889, 6471}},
        {1024, 1024, 1024, 1024, 1024, 1024, {16706, 20000, 0, 20000, 20000, 20000}},
        {-1024, -1024, -1024, -1024, -1024, -1024, {0, 7574, 20000, 0, 0, 0}},
        {5000, -5000, 0, 0, 0, 0, {20000, 4169, 9320, 20000, 4169, 9320}},
    };
    for (const auto& c : cases) {
        MotionInputs in;
        in.PoseX = c.X;
        in.PoseY = c.Y;
        in.PoseZ = c.Z;
        in.PoseU = c.U;
        in.PoseV = c.V;
        in.PoseW = c.W;
        ActuatorPulses out{};
        SolveSixActuatorLegs(in, Default, out);
        EXPECT_EQ(out, c.Expected)
            << c.X << " " << c.Y << " " << c.Z << " " << c.U << " " << c.V << " " << c.W;
    }
}

TEST(SixActuatorSolver, PitchHeaveAndSurgeKeepTheLegsMirrorSymmetric) {
    // The platform is symmetric about the Y-Z plane (legs 1-6, 2-5, 3-4), and
    // pitch, heave and a longitudinal shift keep it so: the lengths must come
    // out bit-for-bit equal. A stroke of 2e9 pulses makes a thousandth of a
    // length unit visible as thousands of pulses.
    const Stroke fine{0, 2'000'000'000};
    for (std::int32_t u = -1024; u <= 1024; ++u) {
        MotionInputs in;
        in.PoseU = u;
        // The remainder keeps the sign of u, so heave and shift stay within -1024 to 1024 while
        // varying out of step with the pitch: u = 200 gives 375 and 550.
        in.PoseZ = (u * 7) % 1025;
        in.PoseY = (u * 13) % 1025;
        ActuatorPulses out{};
        SolveSixActuatorLegs(in, fine, out);
        // Index n pairs with 5 - n: legs 1 and 6, 2 and 5, 3 and 4.
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(out[n], out[5 - n]) << "u " << u << " legs " << n + 1 << ", " << 6 - n;
    }
}

TEST(SixActuatorSolver, ScalingAndGeometry) {
    EXPECT_DOUBLE_EQ(NeutralLegLength(), 1111.6782108346122);
    MotionInputs in;
    in.PoseW = 3000;
    in.PoseX = 600;
    const PoseVector p = ScalePoseInputs(in);
    EXPECT_EQ(in.PoseW, 1024);
    // The yaw of 3000 was clamped to 1024 first, which stands for 30 degrees, or pi/6 radians; the
    // tolerance covers the rounded constant.
    EXPECT_NEAR(p.YawAngle, 0.5236, 1e-4);
    EXPECT_EQ(p.TranslationX, 150.0);
    // PoseZ was never set, so this 150 is an offset present at rest, not a result of the input.
    EXPECT_EQ(p.TranslationZ, 150.0);

    // Identity times the joints gives the joints back.
    const std::array<double, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Matrix4x6 q{};
    MultiplyMatrix4xN(6, identity.data(), PlatformJoints.data(), q.data());
    // Exact comparison is right here: multiplying by 1 and adding zeros rounds nothing.
    EXPECT_EQ(q, PlatformJoints);
}

TEST(SixActuatorSolver, RandomPosesStayOnTheStroke) {
    // A fixed seed repeats the same poses from run to run, so a failure can be reproduced.
    std::mt19937 rng(20261215);
    // Poses reach past 1024 on both sides so that clamping is exercised as well.
    std::uniform_int_distribution<std::int32_t> pose(-1500, 1500), stroke(-40000, 40000);
    for (int i = 0; i < 20000; ++i) {
        MotionInputs in;
        in.PoseX = pose(rng);
        in.PoseY = pose(rng);
        in.PoseZ = pose(rng);
        in.PoseU = pose(rng);
        in.PoseV = pose(rng);
        in.PoseW = pose(rng);
        // Values inside braces are evaluated left to right, which keeps the order of the draws
        // fixed.
        const Stroke s{stroke(rng), stroke(rng)};
        // The random ends may be inverted, so the limits are sorted before use.
        const std::int32_t lo = std::min(s.Bottom, s.Top), hi = std::max(s.Bottom, s.Top);
        ActuatorPulses out{};
        // Each solver gets its own copy, since clamping in the first would alter what the second
        // sees.
        MotionInputs six = in;
        SolveSixActuatorLegs(six, s, out);
        for (auto v : out) {
            ASSERT_GE(v, lo);
            ASSERT_LE(v, hi);
        }
        MotionInputs three = in;
        SolveAttitude(three, s, out);
        // Only the first three slots are held to the stroke: the others are 0, which can lie
        // outside it, for example with 5000 to 9000.
        for (int n = 0; n < 3; ++n) {
            ASSERT_GE(out[n], lo);
            ASSERT_LE(out[n], hi);
        }
    }
}

} // namespace
} // namespace kestrel
