/*
 * Checks a game's profile keys against the stroke and scales actuator positions in integer
 * arithmetic, keeping no state between calls. ResolveGameProfile starts from the defaults and
 * replaces only what passes its check. ScaleTenThousandths joins the game's percent and the ride
 * intensity into one factor, which ScalePosition applies about the middle before it clamps to the
 * travel window.
 */
#include "core/motion_profile.h"

#include <algorithm>

namespace kestrel {

namespace {

// Rounds n / d to the nearest integer, halves away from zero; d > 0.
std::int64_t RoundedDivision(std::int64_t n, std::int64_t d) noexcept {
    // Integer division truncates toward zero, so half of d is added first and a negative n is
    // mirrored: with d = 10000, 14999 gives 1, 15000 gives 2 and -15000 gives -2.
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

} // namespace

std::int32_t StrokeLow(const MotionSettings& s) noexcept {
    return std::min(s.StrokeBottom, s.StrokeTop);
}

std::int32_t StrokeHigh(const MotionSettings& s) noexcept {
    return std::max(s.StrokeBottom, s.StrokeTop);
}

MotionProfile ResolveGameProfile(const GameProfileKeys& keys, const MotionSettings& settings,
                                 std::vector<std::string>* problems) {
    // With a null problems the texts are dropped and the profile comes out the same.
    const auto problem = [problems](std::string text) {
        if (problems != nullptr) problems->push_back(std::move(text));
    };
    MotionProfile p;
    const std::int32_t strokeLow = StrokeLow(settings);
    const std::int32_t strokeHigh = StrokeHigh(settings);
    p.LowPulses = strokeLow;
    p.HighPulses = strokeHigh;

    if (keys.MotionPercent) {
        // A value out of range is not moved to the nearer bound: 5 gives 100, not 10.
        const std::int32_t v = *keys.MotionPercent;
        if (v >= MinMotionPercent && v <= MaxMotionPercent)
            p.MotionPercent = v;
        else
            problem("MotionPercent=" + std::to_string(v) + " is outside " +
                    std::to_string(MinMotionPercent) + ".." + std::to_string(MaxMotionPercent) +
                    ": the game moves at 100 %");
    }

    // The window is taken whole or not at all: a window cut down to what
    // lies inside the stroke would be a travel nobody wrote.
    const std::int32_t low = keys.LowPulses.value_or(strokeLow);
    const std::int32_t high = keys.HighPulses.value_or(strokeHigh);
    const std::string window =
        "LowPulses=" + std::to_string(low) + " HighPulses=" + std::to_string(high);
    const std::string stroke =
        "the stroke " + std::to_string(strokeLow) + ".." + std::to_string(strokeHigh);
    // A single key is checked against the stroke's own other end: on a stroke of 0..20000,
    // LowPulses=21000 alone makes an empty window. Equal ends pass and hold the game to one
    // position.
    if (keys.LowPulses || keys.HighPulses) {
        if (low > high)
            problem(window + " is an empty travel window: the game uses the whole stroke");
        else if (low < strokeLow || high > strokeHigh)
            problem(window + " reaches outside " + stroke + ": the game uses the whole stroke");
        else {
            p.LowPulses = low;
            p.HighPulses = high;
        }
    }

    if (keys.MaxStepPulses) {
        // A value equal to the global limit is taken. When the global limit is 0 or less there is
        // nothing to compare with, and any positive value passes.
        const std::int32_t v = *keys.MaxStepPulses;
        if (v <= 0)
            problem("MaxStepPulses=" + std::to_string(v) +
                    " is no speed limit: the game keeps the global one");
        else if (settings.MaxStepPulses > 0 && v > settings.MaxStepPulses)
            problem("MaxStepPulses=" + std::to_string(v) + " is above the global limit of " +
                    std::to_string(settings.MaxStepPulses) +
                    " pulses: it is ignored, the global one holds");
        else
            p.MaxStepPulses = v;
    }
    return p;
}

std::int32_t ScaleTenThousandths(std::int32_t motionPercent,
                                 std::int32_t intensityPercent) noexcept {
    // 50 and 75 give 3750. A zero or negative percent counts as 1, so the scale is never below 1
    // nor above 10000.
    return std::clamp(motionPercent, 1, 100) * std::clamp(intensityPercent, 1, 100);
}

std::int32_t ScalePosition(std::int32_t position, std::int32_t middle, std::int32_t scale,
                           std::int32_t low, std::int32_t high) noexcept {
    // Widened before the subtraction, since two int32 values can differ by more than an int32
    // holds. Position 16000 about 10000 at scale 5000: the offset 6000 becomes 3000, the result
    // 13000.
    const std::int64_t offset = std::int64_t{position} - middle;
    // The window applies at full scale too, and its ends are sorted because std::clamp is
    // undefined when the lower bound exceeds the upper. A middle outside the window is no
    // exception: scale 0 then gives the nearer window end.
    const std::int64_t scaled =
        std::int64_t{middle} + RoundedDivision(offset * std::clamp(scale, 0, 10000), 10000);
    // Between the middle and the position, so inside int32 before the clamp.
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(scaled, std::min(low, high), std::max(low, high)));
}

ActuatorPulses ScalePositions(const ActuatorPulses& positions, std::int32_t middle,
                              std::int32_t scale, std::int32_t low, std::int32_t high) noexcept {
    ActuatorPulses out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = ScalePosition(positions[i], middle, scale, low, high);
    return out;
}

std::string DescribeProfileKeys(const GameProfileKeys& keys) {
    std::string out;
    // The space goes in front of a key only when text is already there, so skipped keys leave no
    // stray blanks.
    const auto add = [&out](const char* key, const std::optional<std::int32_t>& v) {
        if (!v) return;
        out.append(out.empty() ? "" : " ").append(key).append("=").append(std::to_string(*v));
    };
    add(MotionPercentKey, keys.MotionPercent);
    add(LowPulsesKey, keys.LowPulses);
    add(HighPulsesKey, keys.HighPulses);
    add(GameMaxStepPulsesKey, keys.MaxStepPulses);
    return out.empty() ? "none" : out;
}

std::string DescribeProfile(const MotionProfile& p) {
    // The first operand must be a std::string: the key and "=" are both character arrays, which +
    // cannot join.
    return std::string(MotionPercentKey) + "=" + std::to_string(p.MotionPercent) + " " +
           LowPulsesKey + "=" + std::to_string(p.LowPulses) + " " + HighPulsesKey + "=" +
           std::to_string(p.HighPulses) + " " + GameMaxStepPulsesKey + "=" +
           std::to_string(p.MaxStepPulses);
}

} // namespace kestrel
