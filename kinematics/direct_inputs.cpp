/*
 * Raw values are clamped where they are stored, so the caller's inputs change too, then mapped
 * linearly onto the stroke: 512 on a stroke of 0 to 1000 gives 500 pulses.
 */
#include "kinematics/direct_inputs.h"

#include "kinematics/int32_math.h"
#include "kinematics/stroke.h"

namespace kestrel {

void ApplySixAxis(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept {
    for (auto& v : in.SixAxis)
        v = ClampInt32(v, 0, RawInputMax);
    for (int n = 0; n < 6; ++n)
        out[n] = RawToPulses(in.SixAxis[n], s);
}

void ApplyThreeAxis(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept {
    for (auto& v : in.ThreeAxis)
        v = ClampInt32(v, 0, RawInputMax);
    for (int n = 0; n < 3; ++n)
        out[n] = RawToPulses(in.ThreeAxis[n], s);
    out[3] = out[4] = out[5] = 0;
}

} // namespace kestrel
