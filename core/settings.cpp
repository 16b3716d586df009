#include "core/settings.h"

#include "core/ini_reader.h"

namespace kestrel {

MotionSettings ParseMotionSettings(std::string_view f) {
    MotionSettings s;
    s.RemoteIp = IniReadText(f, "RemoteNET", "RemoteIP", "127.0.0.1", 64);
    s.RemotePort = IniReadInt(f, "RemoteNET", "RemotePort", 5850);
    s.LocalPort = IniReadInt(f, "LocalNET", "LocalPort", 1030);
    s.StrokeTop = IniReadInt(f, "PULSES", "MaxSum", 20000);
    s.StrokeBottom = IniReadInt(f, "PULSES", "MinSum", 0);
    s.FullTimeMs = IniReadInt(f, "RUNTIME", "FULLTIME", 5000);
    s.Effect1Number = IniReadInt(f, "MBOXEFFECT", "EFFECT1BIT", 1);
    s.Effect2Number = IniReadInt(f, "MBOXEFFECT", "EFFECT2BIT", 2);
    s.LinkTimeoutMs = IniReadInt(f, "SAFETY", "LinkTimeoutMs", 0);
    s.MaxStepPulses = IniReadInt(f, "SAFETY", "MaxStepPulses", 0);
    s.AllowedSenders = IniReadText(f, "LocalNET", "AllowedSenders", "", 4096);
    return s;
}

std::int32_t EffectiveLinkTimeoutMs(const MotionSettings& s) noexcept {
    if (s.LinkTimeoutMs <= 0) return 0;
    return s.LinkTimeoutMs < MinLinkTimeoutMs ? MinLinkTimeoutMs : s.LinkTimeoutMs;
}

MotionSettings ReadMotionSettings(const std::string& path) {
    return ParseMotionSettings(ReadFileBytes(path).value_or(std::string()));
}

} // namespace kestrel
