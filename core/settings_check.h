#pragma once
// An installer's look at the settings file: every value the console will use
// and where it came from, and the mistakes the reader forgives silently (a
// misspelt key, a second section of the same name, a stroke that overflows).
// The console itself never refuses a file; this only explains it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace kestrel {

// Keys read beside MotionSettings, with their defaults: no limit on how long
// the controller link may stay silent, no limit on one frame's step, and
// motion messages accepted from anyone.
constexpr std::int32_t DefaultLinkTimeoutMs = 0;
constexpr std::int32_t DefaultMaxStepPulses = 0;
// FULLTIME above this is surely a slip of the finger (ten minutes).
constexpr std::int32_t MaxSensibleFullTimeMs = 600'000;

struct SettingValue {
    std::string_view section;
    std::string_view key;
    std::string value;     // as the console uses it
    bool fromFile = false; // false: the default
    std::size_t line = 0;  // where the value was read; 0 for a default
};

struct ConfigFinding {
    std::size_t line = 0; // 0 when the finding is about no one line
    std::string text;
};

struct SettingsCheck {
    enum class FileState : std::uint8_t { Read, Missing, Unreadable };
    FileState file = FileState::Read;
    std::string fileProblem; // why a file that exists could not be read
    MotionSettings settings;
    std::vector<SettingValue> values; // every known key, in the order the sample file has them
    std::vector<ConfigFinding> warnings;
};

// The check of a file's bytes.
SettingsCheck CheckSettingsText(std::string_view file);
// The check of the file at a path; a missing or unreadable file is a warning
// and every value is then its default.
SettingsCheck CheckSettingsFile(const std::string& path);

} // namespace kestrel
