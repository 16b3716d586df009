// Arbitrary file contents through the settings reader, the game catalogue's
// reads and the settings check: no crash, no hang, values within their
// buffers, and the check reporting exactly what the console runs with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ini_reader.h"
#include "core/settings.h"
#include "core/settings_check.h"
#include "settings_agreement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const kestrel::MotionSettings s = kestrel::ParseMotionSettings(file);
    if (s.RemoteIp.size() > 63) __builtin_trap();
    for (const char* section : {"GAME", "GAME1", "game6"}) {
        if (kestrel::IniReadText(file, section, "GameName", "", 256).size() > 255) __builtin_trap();
        (void)kestrel::IniReadInt(file, section, "GameSum", 0);
    }
    if (!kestrel::test::SettingsDisagreement(file).empty()) __builtin_trap();
    const kestrel::SettingsCheck check = kestrel::CheckSettingsText(file);
    for (const kestrel::ConfigFinding& w : check.Warnings)
        if (w.Line > size + 1) __builtin_trap();
    return 0;
}
