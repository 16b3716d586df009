#pragma once
#include <cstdint>

#include "kinematics/motion_inputs.h"

namespace kestrel {

constexpr int RampTimer = 1;
constexpr int OutputTimer = 2;
// Drives the self-test's alternation; the operator has no other way to wait.
constexpr int SelfTestTimer = 3;
constexpr std::int32_t SelfTestPeriodMs = 1500;

// Process-wide storage beside the window, one instance each.
extern ActuatorPulses CurrentPulses; // what every position frame carries
extern ActuatorPulses RampTarget;
extern ActuatorPulses RampIncrement;
extern std::uint8_t MotorReady; // set by the controller's acknowledgement, never cleared
extern std::int32_t MinSum;     // bottom of the stroke, from the settings
extern std::int32_t MaxSum;     // top of the stroke, from the settings

struct PlatformState {
    std::int32_t RampStepIndex = 0;
    std::int32_t RampStepCount = 0;
    std::int32_t RampActive = 0;
    // Lets motion messages move the platform: 1 from the moment a prepare
    // ramp starts, 0 from the moment a rise or fall ramp starts.
    std::int32_t Prepared = 0;
    std::int32_t TickPeriodMs = 50;
    std::int32_t FullTimeMs = 5000;
};

} // namespace kestrel
