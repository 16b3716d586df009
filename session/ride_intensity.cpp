/*
 * Turns the ride intensity into a line of text and back, and decides what a start takes from the
 * file. ReadRideIntensity lets ParseRideIntensity judge the bytes and sorts the outcome into
 * missing, read or refused.
 */
#include "session/ride_intensity.h"

#include "core/ini_reader.h"
#include "core/motion_profile.h"

namespace kestrel {

std::string RideIntensityText(std::int32_t percent) {
    return std::to_string(percent) + "\n";
}

std::optional<std::int32_t> ParseRideIntensity(std::string_view text) {
    std::int32_t value = 0;
    std::size_t i = 0;
    // At most three digits are taken, so value cannot overflow; in "1000" the fourth digit reaches
    // the blank check below and the text is refused.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 3; ++i)
        value = value * 10 + (text[i] - '0');
    if (i == 0) return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return std::nullopt;
    if (value < MinIntensityPercent || value > 100) return std::nullopt;
    return value;
}

RideIntensityFound ReadRideIntensity(const std::string& path) {
    RideIntensityFound found;
    const IniFile file = ReadIniFile(path, 64);
    switch (file.State) {
    case IniFile::State::Missing:
        // The struct's defaults are the answer here: Missing, at 100 %.
        return found;
    case IniFile::State::Unreadable:
        found.Why = "cannot be read: " + file.Problem;
        break;
    case IniFile::State::TooLarge:
        found.Why = "holds no ride intensity (larger than 64 bytes)";
        break;
    case IniFile::State::Read:
        if (const std::optional<std::int32_t> percent = ParseRideIntensity(file.Bytes)) {
            found.State = RideIntensityFound::Is::Read;
            found.Percent = *percent;
            return found;
        }
        found.Why = "holds no ride intensity";
        break;
    }
    // Each refusal above leaves the switch with Why set and ends here, so a damaged file never
    // yields full intensity.
    found.State = RideIntensityFound::Is::Refused;
    found.Percent = GentlestIntensityPercent;
    return found;
}

} // namespace kestrel
