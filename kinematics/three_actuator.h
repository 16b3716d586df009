#pragma once
// Three actuators under a platform, as a closed formula. Corner points in a
// frame with X lateral and Y longitudinal: actuator 1 at (-0.866, -1), 2 at
// (0.866, 0), 3 at (-0.866, 1). Each actuator gets a height on a 0..10 scale,
// 5 being level; the offsets are half the divisors so a level platform sits
// mid-stroke.
#include <array>

#include "kinematics/motion_inputs.h"

namespace kestrel {

// Heights from s1 (sine of the angle weighted by +-0.866: roll, or the
// front-back angle of the handle) and s2 (weighted by -1/0/+1: pitch, or the
// right-left angle), plus a heave term; each clamped to 0..10.
std::array<double, 3> ThreeActuatorHeights(double s1, double s2, double heave) noexcept;

// Attitude: clamps PoseZ, PoseU, PoseV in place (in that order) to
// -1024..1024; +-1024 tilts by +-30 degrees; heave alone reaches an end of the
// stroke at +-512. Actuators 4..6 get the number 0.
void SolveAttitude(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept;

// Handle: clamps the four channels in place to 0..1024; front-back and
// right-left differences of +-1024 tilt by +-30 degrees; no heave.
void SolveHandle(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept;

} // namespace kestrel
