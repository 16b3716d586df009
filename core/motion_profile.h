#pragma once
// A game's motion profile and the operator's ride intensity: how much of the
// stroke a game's positions may use, as pure integer functions. The
// controller holds the profile in force (core/controller.h); the catalogue
// gives each game its keys, the session hands them over when the game starts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "kinematics/motion_inputs.h"

namespace kestrel {

// The optional keys of a game's section in GameInfo.ini, as written; a
// missing key is nothing. Consoles that do not know them ignore them.
struct GameProfileKeys {
    std::optional<std::int32_t> MotionPercent;
    std::optional<std::int32_t> LowPulses;
    std::optional<std::int32_t> HighPulses;
    std::optional<std::int32_t> MaxStepPulses;

    bool Any() const { return MotionPercent || LowPulses || HighPulses || MaxStepPulses; }
    friend bool operator==(const GameProfileKeys&, const GameProfileKeys&) = default;
};

inline constexpr char MotionPercentKey[] = "MotionPercent";
inline constexpr char LowPulsesKey[] = "LowPulses";
inline constexpr char HighPulsesKey[] = "HighPulses";
inline constexpr char GameMaxStepPulsesKey[] = "MaxStepPulses";

constexpr std::int32_t MinMotionPercent = 10;
constexpr std::int32_t MaxMotionPercent = 100;
// The ride intensities the operator can choose; a file may hold any of
// MinIntensityPercent..100.
inline constexpr std::int32_t IntensityChoices[] = {100, 75, 50, 25};
constexpr std::int32_t MinIntensityPercent = 1;

// A profile as the controller applies it, every value already checked
// against the stroke: Low <= High, both inside the stroke; MaxStepPulses 0
// when the game sets no limit of its own.
struct MotionProfile {
    std::int32_t MotionPercent = 100;
    std::int32_t LowPulses = 0;
    std::int32_t HighPulses = 0;
    std::int32_t MaxStepPulses = 0;
    friend bool operator==(const MotionProfile&, const MotionProfile&) = default;
};

// A game's keys made into what the controller applies, with the stroke and
// the global speed limit of `settings`: a missing or unusable value takes
// what the console does without the key (100 %, the whole stroke, no limit
// of its own), and each such value is named in `problems` (English, one
// sentence each) when given.
MotionProfile ResolveGameProfile(const GameProfileKeys& keys, const MotionSettings& settings,
                                 std::vector<std::string>* problems = nullptr);

// The stroke as numbers: its smaller and its larger end, whichever way it runs.
std::int32_t StrokeLow(const MotionSettings& s) noexcept;
std::int32_t StrokeHigh(const MotionSettings& s) noexcept;

// The scale of a game's motion in ten-thousandths: the game's percent times
// the ride intensity's, each held to 1..100 first.
std::int32_t ScaleTenThousandths(std::int32_t motionPercent,
                                 std::int32_t intensityPercent) noexcept;

// One actuator's position scaled about the middle of the stroke and held to
// the travel window:
//   middle + round(scale / 10000 * (position - middle)), then clamped to
//   [min(low, high), max(low, high)].
// Rounding is to the nearest pulse, halves away from the middle; every
// intermediate is 64-bit, so any int32 inputs give an exact result.
std::int32_t ScalePosition(std::int32_t position, std::int32_t middle, std::int32_t scale,
                           std::int32_t low, std::int32_t high) noexcept;

// The six positions, each by ScalePosition.
ActuatorPulses ScalePositions(const ActuatorPulses& positions, std::int32_t middle,
                              std::int32_t scale, std::int32_t low, std::int32_t high) noexcept;

// "MotionPercent=50 LowPulses=4000 HighPulses=16000 MaxStepPulses=200", for
// the log, the recordings and the check; keys the game does not set are left
// out, and "none" when it sets none.
std::string DescribeProfileKeys(const GameProfileKeys& keys);
// The same for a resolved profile: every value.
std::string DescribeProfile(const MotionProfile& profile);

} // namespace kestrel
