#pragma once
// Raw actuator values straight onto the actuators, no geometry.
#include "kinematics/motion_inputs.h"

namespace kestrel {

// Clamps SixAxis[0..5] to 0..1024 in place and maps each onto its actuator.
void ApplySixAxis(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept;
// Clamps ThreeAxis[0..2] in place, drives actuators 1..3 and sets 4..6 to the
// number 0 (not the bottom of the stroke: a three-actuator platform has no legs there).
void ApplyThreeAxis(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept;

} // namespace kestrel
