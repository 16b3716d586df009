#include "core/settings.h"

#include <unistd.h>

#include <array>

#include "core/ini_reader.h"

namespace kestrel {

MotionSettings ParseMotionSettings(std::string_view f) {
    MotionSettings s;
    s.RemoteIP = IniReadText(f, "RemoteNET", "RemoteIP", "127.0.0.1", 64);
    s.RemotePort = IniReadInt(f, "RemoteNET", "RemotePort", 5850);
    s.LocalPort = IniReadInt(f, "LocalNET", "LocalPort", 1030);
    s.MaxSum = IniReadInt(f, "PULSES", "MaxSum", 20000);
    s.MinSum = IniReadInt(f, "PULSES", "MinSum", 0);
    s.FullTimeMs = IniReadInt(f, "RUNTIME", "FULLTIME", 5000);
    s.EFFECT1BIT = IniReadInt(f, "MBOXEFFECT", "EFFECT1BIT", 1);
    s.EFFECT2BIT = IniReadInt(f, "MBOXEFFECT", "EFFECT2BIT", 2);
    return s;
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
