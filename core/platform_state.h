#pragma once
#include <cstdint>

#include "core/frame_period.h"

namespace kestrel {

// The controller's timers, each a periodic tick by id.
enum TimerId : int {
    RampTimer = 1,
    OutputTimer = 2,
    // Drives the self-test's alternation; the operator has no other way to wait.
    SelfTestTimer = 3,
    // Fires when the game has been silent for the motion timeout.
    MotionWatchTimer = 4,
};

constexpr std::int32_t SelfTestPeriodMs = 1500;

// What the watch on the game's motion is doing: a game that falls silent
// while it moves the platform gets it parked at the middle.
enum class MotionWatch : std::uint8_t {
    Off,      // no timeout set, or the platform is not prepared
    Idle,     // prepared, but no motion message has moved it yet
    Watching, // motion messages are moving the platform
    Silent,   // the game fell silent: the platform is parked or parking
};

// Which ramp runs.
enum class RampKind : std::uint8_t { None, Prepare, Rise, Fall, Park };

struct PlatformState {
    std::int32_t RampStepIndex = 0;
    std::int32_t RampStepCount = 0;
    bool RampActive = false;
    RampKind Ramp = RampKind::None; // None exactly when RampActive is false
    // Lets motion messages move the platform: set from the moment a prepare
    // ramp starts, cleared from the moment a rise or fall ramp starts.
    bool Prepared = false;
    std::int32_t TickPeriodMs = OutputPeriodMs;
    std::int32_t FullTimeMs = 5000;
    MotionWatch Watch = MotionWatch::Off;

    friend bool operator==(const PlatformState&, const PlatformState&) = default;
};

} // namespace kestrel
