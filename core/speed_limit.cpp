#include "core/speed_limit.h"

#include <algorithm>

namespace kestrel {

void AgeWindow(MotionWindow& w, std::int64_t nowMs) noexcept {
    std::size_t gone = 0;
    while (gone < w.Count && w.AtMs[gone] <= nowMs - MotionWindow::SpanMs)
        ++gone;
    if (gone == 0) return;
    w.Before = w.Positions[gone - 1];
    std::copy(w.AtMs.begin() + static_cast<std::ptrdiff_t>(gone), w.AtMs.begin() + w.Count,
              w.AtMs.begin());
    std::copy(w.Positions.begin() + static_cast<std::ptrdiff_t>(gone),
              w.Positions.begin() + w.Count, w.Positions.begin());
    w.Count = static_cast<std::uint8_t>(w.Count - gone);
}

ActuatorPulses LimitOverWindow(const MotionWindow& w, const ActuatorPulses& target,
                               std::int32_t maxStep) noexcept {
    const ActuatorPulses& last = w.Count == 0 ? w.Before : w.Positions[w.Count - 1];
    if (w.Count == MotionWindow::Capacity) return last;
    ActuatorPulses out{};
    const std::int64_t step = maxStep;
    for (std::size_t i = 0; i < 6; ++i) {
        // Every position held in the window is within one step of every
        // other, so the bounds below always leave room; `last` guards the
        // case a caller broke that.
        std::int64_t low = std::int64_t{w.Before[i]} - step;
        std::int64_t high = std::int64_t{w.Before[i]} + step;
        for (std::size_t k = 0; k < w.Count; ++k) {
            low = std::max(low, std::int64_t{w.Positions[k][i]} - step);
            high = std::min(high, std::int64_t{w.Positions[k][i]} + step);
        }
        out[i] = low > high
                     ? last[i]
                     : static_cast<std::int32_t>(std::clamp<std::int64_t>(target[i], low, high));
    }
    return out;
}

void NoteInWindow(MotionWindow& w, std::int64_t nowMs, const ActuatorPulses& sent) noexcept {
    // Full only when this frame held still (see above): the newest entry
    // already stands for it.
    if (w.Count == MotionWindow::Capacity) return;
    w.AtMs[w.Count] = nowMs;
    w.Positions[w.Count] = sent;
    ++w.Count;
}

void RestartWindow(MotionWindow& w, const ActuatorPulses& at) noexcept {
    w = MotionWindow{};
    w.Before = at;
}

} // namespace kestrel
