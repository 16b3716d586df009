#pragma once
// Shares of the stroke to pulses. The difference top - bottom is a 32-bit
// integer (wrapping) converted to double; everything after that is double in
// the order each solver states, then truncated toward zero.
#include <cstdint>

#include "kinematics/motion_inputs.h"

namespace kestrel {

constexpr double InputScale = 1.0 / 1024.0; // 0.0009765625, exact
constexpr double Pi = 3.1415926;            // the platform's literal, not M_PI

double StrokeRange(const Stroke& s) noexcept;
// Whether the stroke's width fits a 32-bit integer either way: the
// arithmetic from stroke to pulses wraps for a wider stroke, and so does a
// ramp from one end to the other, so nothing may move in one. A downward
// width of -2^31 would itself fit, but the ramp back up (2^31) would not.
constexpr bool StrokeWidthFits(std::int32_t bottom, std::int32_t top) noexcept {
    const std::int64_t width = std::int64_t{top} - bottom;
    return width <= INT32_MAX && width >= -std::int64_t{INT32_MAX};
}

// Raw value in 1/1024 of the stroke: (v * range) * (1/1024) + bottom.
std::int32_t RawToPulses(std::int32_t v, const Stroke& s) noexcept;
// Height on the 0..10 scale: h * range / 10 + bottom.
std::int32_t HeightToPulses(double h, const Stroke& s) noexcept;
// Share 0..1 of the stroke: range * share + bottom.
std::int32_t PulsesFromFraction(double share, const Stroke& s) noexcept;

} // namespace kestrel
