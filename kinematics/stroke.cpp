#include "kinematics/stroke.h"

#include "kinematics/int32_math.h"

namespace kestrel {

double StrokeRange(const Stroke& s) noexcept {
    return static_cast<double>(WrapSub(s.MaxSum, s.MinSum));
}

std::int32_t RawToPulses(std::int32_t v, const Stroke& s) noexcept {
    const double range = StrokeRange(s);
    return TruncToInt32(static_cast<double>(v) * range * InputScale + s.MinSum);
}

std::int32_t HeightToPulses(double h, const Stroke& s) noexcept {
    const double range = StrokeRange(s);
    return TruncToInt32(h * range / 10.0 + s.MinSum);
}

std::int32_t PulsesFromFraction(double share, const Stroke& s) noexcept {
    const double range = StrokeRange(s);
    return TruncToInt32(range * share + s.MinSum);
}

} // namespace kestrel
