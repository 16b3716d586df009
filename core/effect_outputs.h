#pragma once
// The two effect outputs the console drives. Each has a counter that rises
// with its messages and falls with each output tick, between 0 and 10, so a
// counter at 10 holds its output for ten ticks after the last message.
#include <cstdint>

#include "net/controller_frames.h"

namespace kestrel {

constexpr std::int32_t EffectCounterCeiling = 10;

struct EffectOutputs {
    EffectFlagArray EffectFlags{}; // flag k at index k - 1
    std::int32_t Effect1Counter = 0;
    std::int32_t Effect2Counter = 0;
    // Flag numbers from the settings, kept as read. A number outside 1..12
    // disables its output: nothing is ever written outside the twelve flags.
    std::int32_t Effect1Number = 1;
    std::int32_t Effect2Number = 2;

    // Once per accepted motion message: the flag turns on when the counter
    // reaches 10, i.e. when messages come faster than the ticks.
    void NoteMotionData() noexcept;
    // Run (0) or stop (1): the flag takes the value at once.
    void NoteRunStop(std::int32_t value) noexcept;
    // Once per output tick that sends a frame, before the frame is built.
    void DecayEffectCounters() noexcept;

    friend bool operator==(const EffectOutputs&, const EffectOutputs&) = default;

  private:
    void SetFlag(std::int32_t number, std::int32_t value) noexcept;
};

} // namespace kestrel
