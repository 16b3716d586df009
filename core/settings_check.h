#pragma once
// An installer's look at the settings file: every value the console will use
// and where it came from, and the mistakes the reader forgives silently (a
// misspelt key, a second section of the same name, a stroke that overflows).
// The console itself never refuses a file it can read; this only explains
// it. Keys, defaults and the parsing of each value come from the settings
// schema, the same one the console reads with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"

namespace kestrel {

struct SettingValue {
    std::string_view Section;
    std::string_view Key;
    std::string Value;     // as the console uses it
    bool FromFile = false; // false: the default
    std::size_t Line = 0;  // where the value was read; 0 for a default
};

struct ConfigFinding {
    std::size_t Line = 0; // 0 when the finding is about no one line
    std::string Text;
};

struct SettingsCheck {
    enum class FileState : std::uint8_t { Read, Missing, Unreadable, TooLarge };
    FileState File = FileState::Read;
    std::string FileProblem; // why a file that exists could not be read
    MotionSettings Settings;
    std::vector<SettingValue> Values; // every known key, in the order the sample file has them
    std::vector<ConfigFinding> Warnings;
    // What a value means for the ride, where that is not obvious.
    std::vector<ConfigFinding> Notes;
};

// The check of a file's bytes.
SettingsCheck CheckSettingsText(std::string_view file);
// The check of the file at a path; a missing, unreadable or oversized file
// is a warning and every value is then its default, as in the console.
SettingsCheck CheckSettingsFile(const std::string& path);

} // namespace kestrel
