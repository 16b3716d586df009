/*
 * Fills MotionSettings by looking up each schema field in the file's text, and works out the
 * motion timeout in force.
 */
#include "core/settings.h"

#include "core/ini_reader.h"
#include "core/settings_schema.h"

namespace kestrel {

MotionSettings ParseMotionSettings(std::string_view file) {
    MotionSettings s;
    for (const SettingField& field : SettingsSchema())
        ApplySetting(field, IniLookup(file, field.Section, field.Key), s);
    s.Recorder = IniHasSection(file, RecorderSection);
    s.Remote = IniHasSection(file, RemoteSection);
    return s;
}

std::int32_t EffectiveMotionTimeoutMs(const MotionSettings& s) noexcept {
    if (s.MotionTimeoutMs <= 0) return 0;
    return s.MotionTimeoutMs < MinMotionTimeoutMs ? MinMotionTimeoutMs : s.MotionTimeoutMs;
}

MotionSettings ReadMotionSettings(const std::string& path) {
    // A file that cannot be had parses as empty text: each lookup finds nothing and both section
    // flags are false.
    return ParseMotionSettings(ReadFileBytes(path).value_or(std::string()));
}

} // namespace kestrel
