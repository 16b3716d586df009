// Writes kinematics/trig_table.inc: for every input -1024..1024, glibc's sin
// of the tilt angle and its sin and cos of the pitch and of the roll (and yaw)
// angle, as exact hex-float literals. From a configured build:
//
//   cmake --build --preset release --target trig_table
//
// or by hand: make_trig_table kinematics/trig_table.inc
//
// The table's entries are what the frames have always carried, so it is only
// rewritten when an angle's definition in kinematics/trig_table.h changes;
// the unit tests compare every entry with the C library they run on.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kinematics/trig_table.h"

// The entries must be glibc's: another C library's answers differ in the
// last bit for some of these angles.
#ifndef __GLIBC__
#error "the trig table is made with glibc's sin and cos"
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.inc\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::fprintf(
        out, "// Written by kinematics/generator/make_trig_table.cpp; not to be edited by hand.\n"
             "// One row an input from -1024: sin(tilt), sin(pitch), cos(pitch), sin(roll),\n"
             "// cos(roll), each angle as kinematics/trig_table.h defines it for that input.\n");
    for (std::int32_t v = -kestrel::PoseInputMax; v <= kestrel::PoseInputMax; ++v) {
        const double tilt = kestrel::TiltAngleOfInput(v);
        const double pitch = kestrel::PitchAngleOfInput(v);
        const double roll = kestrel::RollAngleOfInput(v);
        std::fprintf(out, "{%a, %a, %a, %a, %a}, // %d\n", std::sin(tilt), std::sin(pitch),
                     std::cos(pitch), std::sin(roll), std::cos(roll), static_cast<int>(v));
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
