#pragma once
// Six-leg platform inverse kinematics.
//
// Frame: right-handed and fixed to the base. X is lateral (PoseX), Y is
// longitudinal (PoseY), Z points up; the origin is the centre of the lower
// joints, in their plane. Lengths are in one unit of which a leg's stroke is
// 300. Angles are radians: pitch turns about X, roll about Y, yaw about Z,
// all about the base origin (not about a point of the platform), applied in
// that order and followed by the translation: P = T * Rz * Ry * Rx.
//
// Matrices are column-major doubles: element (r, c) of a 4 x N matrix is at
// index 4c + r; points are homogeneous columns (x, y, z, 1).
#include <array>

#include "kinematics/motion_inputs.h"

namespace kestrel {

struct PoseVector {
    double TranslationX = 0; // -256..256
    double TranslationY = 0; // -256..256
    double TranslationZ = 0; // 0..300, 150 at input 0
    double PitchAngle = 0;   // about X, +-20 degrees
    double RollAngle = 0;    // about Y, +-30 degrees
    double YawAngle = 0;     // about Z, +-30 degrees

    friend bool operator==(const PoseVector&, const PoseVector&) = default;
};

using Matrix4x4 = std::array<double, 16>;
using Matrix4x6 = std::array<double, 24>;

extern const Matrix4x6 BaseJoints;     // lower joints, fixed
extern const Matrix4x6 PlatformJoints; // upper joints with the platform at home
constexpr double LegStroke = 300.0;

// Leg 1's length at home; the same neutral length serves all six legs.
double NeutralLegLength() noexcept;

// out = A * B for a 4 x n matrix B; out must not alias A or B. Each entry is
// summed in column order onto a zeroed value.
void MultiplyMatrix4xN(int n, const double* a, const double* b, double* out) noexcept;

// Clamps PoseX..PoseW in place (that order) to -1024..1024 and scales them.
PoseVector ScalePoseInputs(MotionInputs& in) noexcept;

// Leg extensions beyond the neutral length, as shares of the stroke, for the
// pose ScalePoseInputs makes of `in` (which is left as it is). The solver
// takes the inputs, not a PoseVector: its sines and cosines are looked up by
// input (kinematics/trig_table.h), and radians from elsewhere have none.
void SolveSixActuatorLegs(const MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept;

} // namespace kestrel
