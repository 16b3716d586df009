#pragma once
// The sines and cosines the solvers tilt and turn the platform by. Every
// angle a solver uses comes from an integer in -1024..1024 (a pose input, or
// the difference of two handle channels), so each sine and cosine is an entry
// of a table rather than a call into the C library: the frames are the same
// whichever C library, compiler or processor the console runs on.
//
// The entries are the doubles glibc's sin and cos returned for these angles
// when the solvers still called them, so frames and replayed recordings are
// byte for byte those of before. kinematics/trig_table.inc holds them,
// written by kinematics/generator/make_trig_table.cpp (its header says how);
// the angle functions below are the one definition of each angle, shared by
// the generator, the solvers and the tests.
#include <cstdint>

#include "kinematics/motion_inputs.h"
#include "kinematics/stroke.h"

namespace kestrel {

// The three-actuator solvers' tilt, attitude and handle alike:
// ((v * pi) / 6) * (1/1024), in that order.
constexpr double TiltAngleOfInput(std::int32_t v) noexcept {
    return v * Pi / 6.0 * InputScale;
}
// The six-leg pitch: ((u * (1/1024)) * pi) / 9.
constexpr double PitchAngleOfInput(std::int32_t u) noexcept {
    return u * InputScale * Pi / 9.0;
}
// The six-leg roll, and the yaw, which has the same scale: ((v * (1/1024)) * pi) / 6.
constexpr double RollAngleOfInput(std::int32_t v) noexcept {
    return v * InputScale * Pi / 6.0;
}

struct SineCosine {
    double Sine = 0.0;
    double Cosine = 1.0;
};

// The lookups take an input outside -1024..1024 as the nearest end, as every
// solver clamps before it looks up: a stray value cannot read past the table.
double TiltSine(std::int32_t v) noexcept;
SineCosine PitchSineCosine(std::int32_t u) noexcept;
SineCosine RollSineCosine(std::int32_t v) noexcept; // roll and yaw

} // namespace kestrel
