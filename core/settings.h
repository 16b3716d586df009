#pragma once
// The controller settings, read once at start from
// <executable folder>/Parameters/NetandMotorconfig.ini and never written.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

struct MotionSettings {
    std::string RemoteIP = "127.0.0.1"; // held only; at most 63 characters
    std::int32_t RemotePort = 5850;     // held only
    std::int32_t LocalPort = 1030;      // command endpoint
    std::int32_t MaxSum = 20000;        // top of the stroke, pulses
    std::int32_t MinSum = 0;            // bottom of the stroke, pulses
    std::int32_t FullTimeMs = 5000;     // rise/fall ramp; prepare takes half
    std::int32_t EFFECT1BIT = 1;        // flag number showing motion data
    std::int32_t EFFECT2BIT = 2;        // flag number following run/stop

    friend bool operator==(const MotionSettings&, const MotionSettings&) = default;
};

// Settings from the bytes of a settings file; missing values take defaults.
MotionSettings ParseMotionSettings(std::string_view file);
// Settings from a path; a missing or unreadable file gives all defaults.
MotionSettings ReadMotionSettings(const std::string& path);

// The folder of the running executable, ending with the separator.
std::string ExecutableFolder();
// ExecutableFolder() + "Parameters/" + name.
std::string ParametersFile(std::string_view name);

constexpr std::string_view SettingsFileName = "NetandMotorconfig.ini";
constexpr std::string_view CatalogueFileName = "GameInfo.ini";

} // namespace kestrel
