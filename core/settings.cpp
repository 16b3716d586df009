#include "core/settings.h"

#include <unistd.h>

#include <array>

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

std::string ExecutableFolder() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    std::string path = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash + 1);
    return path;
}

std::string ParametersFile(std::string_view name) {
    return ExecutableFolder() + "Parameters/" + std::string(name);
}

} // namespace kestrel
