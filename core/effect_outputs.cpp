/*
 * Turns message traffic into output flags: messages raise a counter, ticks lower it, and a flag is
 * written when its counter reaches an end or a run/stop message arrives.
 */
#include "core/effect_outputs.h"

namespace kestrel {

void EffectOutputs::SetFlag(std::int32_t number, std::int32_t value) noexcept {
    if (number >= 1 && number <= 12) EffectFlags[static_cast<std::size_t>(number - 1)] = value;
}

void EffectOutputs::NoteMotionData() noexcept {
    if (Effect1Counter < EffectCounterCeiling) {
        ++Effect1Counter;
        if (Effect1Counter == EffectCounterCeiling) SetFlag(Effect1Number, 1);
    }
}

void EffectOutputs::NoteRunStop(std::int32_t value) noexcept {
    if (Effect2Counter < EffectCounterCeiling) ++Effect2Counter;
    SetFlag(Effect2Number, value);
}

void EffectOutputs::DecayEffectCounters() noexcept {
    if (Effect1Counter > 0) {
        --Effect1Counter;
        if (Effect1Counter == 0) SetFlag(Effect1Number, 0);
    }
    if (Effect2Counter > 0) {
        // A lone run message (0) is back at stop (1) on the next tick.
        --Effect2Counter;
        if (Effect2Counter == 0) SetFlag(Effect2Number, 1);
    }
}

} // namespace kestrel
