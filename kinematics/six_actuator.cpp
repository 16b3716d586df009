/*
 * Turns the six pose inputs into pulses for six legs. The inputs are clamped and scaled, the
 * rotations and the shift are multiplied into one matrix, and that matrix carries the upper joints
 * to their new places. Each leg's target is then the distance between its two joints, less the
 * neutral length, as a share of the stroke.
 */
#include "kinematics/six_actuator.h"

#include <cmath>

#include "kinematics/int32_math.h"
#include "kinematics/stroke.h"
#include "kinematics/trig_table.h"

namespace kestrel {

// clang-format off
const Matrix4x6 BaseJoints = {
     100.0,  750.5333333333333,  0.0, 1.0,
     700.0, -288.66666666666663, 0.0, 1.0,
     600.0, -461.8666666666666,  0.0, 1.0,
    -600.0, -461.8666666666666,  0.0, 1.0,
    -700.0, -288.66666666666663, 0.0, 1.0,
    -100.0,  750.5333333333333,  0.0, 1.0,
};
// Home lies at height 950, which ScalePoseInputs reaches at PoseZ = -1024, not at 0; input 0
// stands 150 higher.
const Matrix4x6 PlatformJoints = {
     600.0,  461.8666666666666,  950.0, 1.0,
     700.0,  288.66666666666663, 950.0, 1.0,
     100.0, -750.5333333333333,  950.0, 1.0,
    -100.0, -750.5333333333333,  950.0, 1.0,
    -700.0,  288.66666666666663, 950.0, 1.0,
    -600.0,  461.8666666666666,  950.0, 1.0,
};
// clang-format on

double NeutralLegLength() noexcept {
    // 333328.44444444444 = 500^2 + (750.5333... - 461.8666...)^2: leg 1 at home.
    const double dz = 0.0 - 950.0;
    return std::sqrt(dz * dz + 333328.44444444444);
}

void MultiplyMatrix4xN(int n, const double* a, const double* b, double* out) noexcept {
    for (int j = 0; j < n; ++j) {
        // The four rows are independent sums, each kept in column order.
#pragma GCC unroll 4
        for (int r = 0; r < 4; ++r) {
            double sum = 0.0;
#pragma GCC unroll 4
            // Adding the products in another order could change the last bit of an entry, and so a
            // truncated pulse.
            for (int k = 0; k < 4; ++k)
                sum += a[4 * k + r] * b[4 * j + k];
            out[4 * j + r] = sum;
        }
    }
}

PoseVector ScalePoseInputs(MotionInputs& in) noexcept {
    for (std::int32_t* f : {&in.PoseX, &in.PoseY, &in.PoseZ, &in.PoseU, &in.PoseV, &in.PoseW})
        *f = ClampInt32(*f, -PoseInputMax, PoseInputMax);
    PoseVector p;
    // The horizontal shifts divide by 600, not 1024: 1024 shifts by 256 units.
    p.TranslationX = static_cast<double>(in.PoseX) / 600.0 * 150.0;
    p.TranslationY = static_cast<double>(in.PoseY) / 600.0 * 150.0;
    p.TranslationZ = in.PoseZ * InputScale * 150.0 + 150.0;
    p.PitchAngle = PitchAngleOfInput(in.PoseU);
    p.RollAngle = RollAngleOfInput(in.PoseV);
    p.YawAngle = RollAngleOfInput(in.PoseW);
    return p;
}

void SolveSixActuatorLegs(const MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept {
    // ScalePoseInputs clamps in place, so it gets a copy.
    MotionInputs clamped = in;
    const PoseVector p = ScalePoseInputs(clamped);
    // The angles by their inputs, never by the radians: see trig_table.h.
    const SineCosine pitch = PitchSineCosine(clamped.PoseU);
    const SineCosine roll = RollSineCosine(clamped.PoseV);
    const SineCosine yaw = RollSineCosine(clamped.PoseW);
    const double ca = pitch.Cosine, sa = pitch.Sine;
    const double cb = roll.Cosine, sb = roll.Sine;
    const double cc = yaw.Cosine, sc = yaw.Sine;
    // clang-format off
    const Matrix4x4 rx = {1, 0, 0, 0,   0, ca, sa, 0,   0, -sa, ca, 0,   0, 0, 0, 1};
    // Each group of four is a column: X goes to (cb, 0, -sb), so a positive roll lowers the +X
    // side.
    const Matrix4x4 ry = {cb, 0, -sb, 0,   0, 1, 0, 0,   sb, 0, cb, 0,   0, 0, 0, 1};
    const Matrix4x4 rz = {cc, sc, 0, 0,   -sc, cc, 0, 0,   0, 0, 1, 0,   0, 0, 0, 1};
    const Matrix4x4 t = {1, 0, 0, 0,   0, 1, 0, 0,   0, 0, 1, 0,
                         p.TranslationX, p.TranslationY, p.TranslationZ, 1};
    // clang-format on
    Matrix4x4 p1, p2, p3;
    MultiplyMatrix4xN(4, ry.data(), rx.data(), p1.data());
    MultiplyMatrix4xN(4, rz.data(), p1.data(), p2.data());
    // The shift comes last, so it moves the turned platform along the base's axes.
    MultiplyMatrix4xN(4, t.data(), p2.data(), p3.data());
    Matrix4x6 q;
    MultiplyMatrix4xN(6, p3.data(), PlatformJoints.data(), q.data());

    // The same value every call; worked out once.
    static const double neutral = NeutralLegLength();
    for (int n = 0; n < 6; ++n) {
        const double dx = q[4 * n + 0] - BaseJoints[4 * n + 0];
        const double dy = q[4 * n + 1] - BaseJoints[4 * n + 1];
        const double dz = q[4 * n + 2] - BaseJoints[4 * n + 2];
        const double length = std::sqrt(dy * dy + dx * dx + dz * dz);
        double extension = length - neutral;
        // Each leg is clamped by itself, so a pose out of reach is distorted rather than refused.
        // Legs 2 and 5 need this even at home, where they are about 0.007 shorter than the neutral
        // length taken from leg 1.
        if (extension < 0.0) extension = 0.0;
        if (extension > LegStroke) extension = LegStroke;
        // With every input 0 a leg is about 1242.31 long, 130.63 beyond neutral: share 0.435, or
        // pulse 4354 on a stroke of 0..10000.
        out[n] = PulsesFromFraction(extension / LegStroke, s);
    }
}

} // namespace kestrel
