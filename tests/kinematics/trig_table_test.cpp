// The trig table against glibc, the C library its entries were taken from,
// and the solvers against themselves as they were when they called it. The
// Windows run leaves these out (tests/windows/CMakeLists.txt): its C library
// answers differently, which is why the table exists.
//
// A failure of the first test means the table is not glibc's answer for the
// angles kinematics/trig_table.h defines: an angle was redefined without
// running the generator, or the table was edited. Should glibc itself one day
// answer differently, the table stays as it is (the frames and recordings of
// before depend on it) and this test is told which C library it was made with.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "kinematics/six_actuator.h"
#include "kinematics/stroke.h"
#include "kinematics/three_actuator.h"
#include "kinematics/trig_table.h"

namespace kestrel {
namespace {

// Bit patterns, so that a last-bit difference (or -0 against +0) shows.
std::uint64_t Bits(double d) {
    return std::bit_cast<std::uint64_t>(d);
}

TEST(TrigTableOfTheCLibrary, EveryEntryIsGlibcsSineAndCosine) {
    int wrong = 0;
    for (std::int32_t v = -PoseInputMax; v <= PoseInputMax; ++v) {
        const SineCosine pitch = PitchSineCosine(v), roll = RollSineCosine(v);
        const struct {
            const char* Name;
            double Table, Library;
        } entries[] = {
            {"sin tilt", TiltSine(v), std::sin(TiltAngleOfInput(v))},
            {"sin pitch", pitch.Sine, std::sin(PitchAngleOfInput(v))},
            {"cos pitch", pitch.Cosine, std::cos(PitchAngleOfInput(v))},
            {"sin roll", roll.Sine, std::sin(RollAngleOfInput(v))},
            {"cos roll", roll.Cosine, std::cos(RollAngleOfInput(v))},
        };
        for (const auto& e : entries)
            if (Bits(e.Table) != Bits(e.Library) && ++wrong <= 10)
                ADD_FAILURE() << e.Name << " at input " << v << ": table " << std::hexfloat
                              << e.Table << ", C library " << e.Library;
    }
    EXPECT_EQ(wrong, 0) << "entries that are not the C library's";
}

// The solvers as they stood when they took sine and cosine from the C library.
void OldAttitude(std::int32_t z, std::int32_t u, std::int32_t v, const Stroke& s,
                 ActuatorPulses& out) {
    const double heave = InputScale * z * 10.0;
    const auto h =
        ThreeActuatorHeights(std::sin(static_cast<double>(v) * Pi / 6.0 * InputScale),
                             std::sin(static_cast<double>(u) * Pi / 6.0 * InputScale), heave);
    for (int n = 0; n < 3; ++n)
        out[n] = HeightToPulses(h[n], s);
    out[3] = out[4] = out[5] = 0;
}

void OldSixLegs(MotionInputs in, const Stroke& s, ActuatorPulses& out) {
    const PoseVector p = ScalePoseInputs(in);
    const double pitch = in.PoseU * InputScale * Pi / 9.0;
    const double roll = in.PoseV * InputScale * Pi / 6.0;
    const double yaw = in.PoseW * InputScale * Pi / 6.0;
    const double ca = std::cos(pitch), sa = std::sin(pitch);
    const double cb = std::cos(roll), sb = std::sin(roll);
    const double cc = std::cos(yaw), sc = std::sin(yaw);
    const Matrix4x4 rx = {1, 0, 0, 0, 0, ca, sa, 0, 0, -sa, ca, 0, 0, 0, 0, 1};
    const Matrix4x4 ry = {cb, 0, -sb, 0, 0, 1, 0, 0, sb, 0, cb, 0, 0, 0, 0, 1};
    const Matrix4x4 rz = {cc, sc, 0, 0, -sc, cc, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Matrix4x4 t = {
        1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, p.TranslationX, p.TranslationY, p.TranslationZ, 1};
    Matrix4x4 p1, p2, p3;
    MultiplyMatrix4xN(4, ry.data(), rx.data(), p1.data());
    MultiplyMatrix4xN(4, rz.data(), p1.data(), p2.data());
    MultiplyMatrix4xN(4, t.data(), p2.data(), p3.data());
    Matrix4x6 q;
    MultiplyMatrix4xN(6, p3.data(), PlatformJoints.data(), q.data());
    for (int n = 0; n < 6; ++n) {
        const double dx = q[4 * n + 0] - BaseJoints[4 * n + 0];
        const double dy = q[4 * n + 1] - BaseJoints[4 * n + 1];
        const double dz = q[4 * n + 2] - BaseJoints[4 * n + 2];
        const double length = std::sqrt(dy * dy + dx * dx + dz * dz);
        double extension = length - NeutralLegLength();
        if (extension < 0.0) extension = 0.0;
        if (extension > LegStroke) extension = LegStroke;
        out[n] = PulsesFromFraction(extension / LegStroke, s);
    }
}

// The sample stroke, the widest the settings allow (where a last-bit change
// moves a pulse soonest) and one that runs downwards.
constexpr Stroke Strokes[] = {{0, 20000}, {-2000000000, 2000000000}, {1999999999, -1999999999}};

TEST(TrigTableOfTheCLibrary, ThreeActuatorSolversGiveTheirOldPulses) {
    int wrong = 0;
    for (const Stroke& s : Strokes)
        for (std::int32_t u = -PoseInputMax; u <= PoseInputMax; ++u)
            for (std::int32_t v = -PoseInputMax; v <= PoseInputMax; ++v) {
                // Every pitch against every roll; heave on a walk of its own.
                const std::int32_t z = (u * 7 + v * 3) % 1025;
                MotionInputs in;
                in.PoseZ = z;
                in.PoseU = u;
                in.PoseV = v;
                ActuatorPulses now{}, before{};
                SolveAttitude(in, s, now);
                OldAttitude(z, u, v, s, before);
                if (now != before && ++wrong <= 10)
                    ADD_FAILURE() << "attitude z " << z << " u " << u << " v " << v;

                // The handle: the same differences, split between the two
                // channels of each pair a different way each time.
                MotionInputs handle;
                const std::int32_t base = (u * 13 + v * 5 + 20000) % 1025;
                const auto split = [base](std::int32_t d, std::int32_t& plus, std::int32_t& minus) {
                    const std::int32_t lo = d < 0 ? -d : 0, hi = 1024 - (d > 0 ? d : 0);
                    minus = lo + base % (hi - lo + 1);
                    plus = minus + d;
                };
                split(v, handle.HandleFront, handle.HandleBack);
                split(u, handle.HandleRight, handle.HandleLeft);
                SolveHandle(handle, s, now);
                OldAttitude(0, u, v, s, before);
                if (now != before && ++wrong <= 10)
                    ADD_FAILURE() << "handle front-back " << v << " right-left " << u;
            }
    EXPECT_EQ(wrong, 0) << "solves that differ";
}

TEST(TrigTableOfTheCLibrary, SixActuatorSolverGivesItsOldPulses) {
    // Each input over its whole range, the other five from random poses,
    // some of them outside the range so that the clamps take part.
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<std::int32_t> pose(-1100, 1100);
    std::array<MotionInputs, 24> backgrounds;
    for (auto& b : backgrounds)
        for (std::int32_t* f : {&b.PoseX, &b.PoseY, &b.PoseZ, &b.PoseU, &b.PoseV, &b.PoseW})
            *f = pose(rng);
    int wrong = 0;
    for (const Stroke& s : Strokes)
        for (int field = 0; field < 6; ++field)
            for (std::int32_t v = -PoseInputMax; v <= PoseInputMax; ++v)
                for (MotionInputs in : backgrounds) {
                    std::int32_t* const fields[] = {&in.PoseX, &in.PoseY, &in.PoseZ,
                                                    &in.PoseU, &in.PoseV, &in.PoseW};
                    *fields[field] = v;
                    ActuatorPulses now{}, before{};
                    SolveSixActuatorLegs(in, s, now);
                    OldSixLegs(in, s, before);
                    if (now != before && ++wrong <= 10)
                        ADD_FAILURE() << "input " << field << " = " << v << ": " << in.PoseX << " "
                                      << in.PoseY << " " << in.PoseZ << " " << in.PoseU << " "
                                      << in.PoseV << " " << in.PoseW;
                }
    EXPECT_EQ(wrong, 0) << "solves that differ";
}

} // namespace
} // namespace kestrel
