/*
 * Sets three actuators from either the attitude or the handle inputs. Both solvers clamp their
 * inputs in place, look up two tilt sines and pass them through the same height formula, whose
 * 0..10 results become pulses.
 */
#include "kinematics/three_actuator.h"

#include "kinematics/int32_math.h"
#include "kinematics/stroke.h"
#include "kinematics/trig_table.h"

namespace kestrel {
namespace {

// Applied to each height alone, so heave near an end of the stroke flattens the tilt: 12.3 becomes
// 10 while 5 stays.
double Clamp10(double h) noexcept {
    return h < 0.0 ? 0.0 : (h > 10.0 ? 10.0 : h);
}

void HeightsToPulses(const std::array<double, 3>& h, const Stroke& s,
                     ActuatorPulses& out) noexcept {
    for (int n = 0; n < 3; ++n)
        out[n] = HeightToPulses(h[n], s);
    out[3] = out[4] = out[5] = 0;
}

} // namespace

std::array<double, 3> ThreeActuatorHeights(double s1, double s2, double heave) noexcept {
    // Full tilt gives s1 of about 0.5; with s2 = 0 and no heave, q1 to q3 are 0.433, -0.433 and
    // 0.433, and the heights 7.32, 0 and 7.32.
    const double q1 = 0.866 * s1 - s2;
    const double q2 = -0.866 * s1;
    const double q3 = s2 + 0.866 * s1;
    return {Clamp10((q1 + 0.933) / 1.866 * 10.0 + heave),
            Clamp10((q2 + 0.433) / 0.866 * 10.0 + heave),
            Clamp10((q3 + 0.933) / 1.866 * 10.0 + heave)};
}

void SolveAttitude(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept {
    in.PoseZ = ClampInt32(in.PoseZ, -PoseInputMax, PoseInputMax);
    in.PoseU = ClampInt32(in.PoseU, -PoseInputMax, PoseInputMax);
    in.PoseV = ClampInt32(in.PoseV, -PoseInputMax, PoseInputMax);
    const double heave = InputScale * in.PoseZ * 10.0;
    HeightsToPulses(ThreeActuatorHeights(TiltSine(in.PoseV), TiltSine(in.PoseU), heave), s, out);
}

void SolveHandle(MotionInputs& in, const Stroke& s, ActuatorPulses& out) noexcept {
    // Clamping before the subtractions below also keeps them from overflowing, since stored inputs
    // are unbounded.
    in.HandleFront = ClampInt32(in.HandleFront, 0, RawInputMax);
    in.HandleBack = ClampInt32(in.HandleBack, 0, RawInputMax);
    in.HandleLeft = ClampInt32(in.HandleLeft, 0, RawInputMax);
    in.HandleRight = ClampInt32(in.HandleRight, 0, RawInputMax);
    // Within 0..1024 the differences are exact and the heights stay on
    // 0..10, so the shared clamp never bites and no heave is added (+0.0).
    const double s1 = TiltSine(in.HandleFront - in.HandleBack);
    const double s2 = TiltSine(in.HandleRight - in.HandleLeft);
    HeightsToPulses(ThreeActuatorHeights(s1, s2, 0.0), s, out);
}

} // namespace kestrel
