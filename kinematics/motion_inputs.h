#pragma once
#include <array>
#include <cstdint>

namespace kestrel {

// The integer inputs written by motion messages and the window's input boxes.
// Nothing bounds them when stored; each operation clamps what it reads.
struct MotionInputs {
    std::int32_t HandleFront = 0;
    std::int32_t HandleBack = 0;
    std::int32_t HandleRight = 0;
    std::int32_t HandleLeft = 0;
    std::array<std::int32_t, 3> ThreeAxis{};
    std::array<std::int32_t, 6> SixAxis{};
    std::int32_t PoseX = 0; // lateral shift
    std::int32_t PoseY = 0; // longitudinal shift
    std::int32_t PoseZ = 0; // heave
    std::int32_t PoseU = 0; // pitch
    std::int32_t PoseV = 0; // roll
    std::int32_t PoseW = 0; // yaw

    friend bool operator==(const MotionInputs&, const MotionInputs&) = default;
};

constexpr std::int32_t RawInputMax = 1024;  // raw and handle inputs: 0..1024
constexpr std::int32_t PoseInputMax = 1024; // pose inputs: -1024..1024

using ActuatorPulses = std::array<std::int32_t, 6>;

// The actuator stroke in controller pulses, from the settings' MinSum and
// MaxSum. A top below the bottom is allowed: the mapping then runs downwards.
struct Stroke {
    std::int32_t Bottom = 0;
    std::int32_t Top = 0;
};

} // namespace kestrel
