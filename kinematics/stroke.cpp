/*
 * Linear maps onto the stroke, cut toward zero only after Bottom is added; a Top below Bottom
 * makes the range negative, so pulses fall as the input grows.
 */
#include "kinematics/stroke.h"

#include "kinematics/int32_math.h"

namespace kestrel {

double StrokeRange(const Stroke& s) noexcept {
    return static_cast<double>(WrapSub(s.Top, s.Bottom));
}

std::int32_t RawToPulses(std::int32_t v, const Stroke& s) noexcept {
    const double range = StrokeRange(s);
    return TruncToInt32(static_cast<double>(v) * range * InputScale + s.Bottom);
}

std::int32_t HeightToPulses(double h, const Stroke& s) noexcept {
    const double range = StrokeRange(s);
    // Full height is 10: h = 2.5 on 0 to 1000 gives 250.
    return TruncToInt32(h * range / 10.0 + s.Bottom);
}

std::int32_t PulsesFromFraction(double share, const Stroke& s) noexcept {
    const double range = StrokeRange(s);
    return TruncToInt32(range * share + s.Bottom);
}

} // namespace kestrel
