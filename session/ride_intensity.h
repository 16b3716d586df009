#pragma once
// The ride intensity the operator chose, kept across a restart in a small
// file in the state folder. A missing file means 100 %; one that is there but
// cannot be read as an intensity means the gentlest of the operator's
// choices: a start must never be stronger than the operator may have chosen.
// A StateFileKeeper writes it.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/motion_profile.h"

namespace kestrel {

// 25 %: the gentlest the operator can choose.
inline constexpr std::int32_t GentlestIntensityPercent = std::ranges::min(IntensityChoices);

inline constexpr char RideIntensityFileName[] = "ride-intensity";

// "75\n"; ParseRideIntensity reads exactly this back.
std::string RideIntensityText(std::int32_t percent);
// A percent in MinIntensityPercent..100 followed by at most blanks and a
// line end; nothing otherwise.
std::optional<std::int32_t> ParseRideIntensity(std::string_view text);
// The file's text for a StateFileKeeper's value.
inline std::string RideIntensityFileText(std::int64_t percent) {
    return RideIntensityText(static_cast<std::int32_t>(percent));
}

// What a start finds.
struct RideIntensityFound {
    enum class Is : std::uint8_t { Missing, Refused, Read };
    Is State = Is::Missing;
    std::int32_t Percent = 100; // what the start takes: 100 when missing, the gentlest when refused
    std::string Why;            // Refused: in a few words
};
RideIntensityFound ReadRideIntensity(const std::string& path);

} // namespace kestrel
