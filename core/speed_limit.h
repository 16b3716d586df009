#pragma once
// The speed limit as a rate rather than a step: within any 50 ms, no
// actuator moves more than the limit, however many frames leave in that
// time (the output cycle, the jog, a ramp landing between two ticks, a park
// starting right after one). With one frame every 50 ms this is exactly the
// old step limit.
#include <array>
#include <cstdint>

#include "kinematics/motion_inputs.h"

namespace kestrel {

struct MotionWindow {
    static constexpr std::int64_t SpanMs = 50;
    // More frames than this within 50 ms (a jog driven faster than every
    // 3 ms) hold the platform where it is until older ones age out: the
    // window never forgets a frame it still needs.
    static constexpr std::size_t Capacity = 16;

    ActuatorPulses Before{}; // where the platform stood before the oldest frame kept
    std::array<std::int64_t, Capacity> AtMs{};
    std::array<ActuatorPulses, Capacity> Positions{};
    std::uint8_t Count = 0; // oldest first

    bool operator==(const MotionWindow&) const = default;
};

// Frames that left at or before nowMs - 50 no longer bound anything but the
// newest of them, which becomes Before.
void AgeWindow(MotionWindow& w, std::int64_t nowMs) noexcept;

// What a frame leaving now may carry on the way to `target`: each actuator
// as close to it as staying within maxStep of every position it held in the
// last 50 ms allows. Call AgeWindow first.
ActuatorPulses LimitOverWindow(const MotionWindow& w, const ActuatorPulses& target,
                               std::int32_t maxStep) noexcept;

// A frame left at nowMs with `sent`.
void NoteInWindow(MotionWindow& w, std::int64_t nowMs, const ActuatorPulses& sent) noexcept;

// Forgets every frame: the platform stands at `at`.
void RestartWindow(MotionWindow& w, const ActuatorPulses& at) noexcept;

} // namespace kestrel
