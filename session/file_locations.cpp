/*
 * Finds the running executable's folder through Linux's /proc, so paths do not depend on the
 * working directory.
 */
#include "session/file_locations.h"

#include <unistd.h>

#include <array>

namespace kestrel {

std::string ExecutableFolder() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink writes no terminator, so n sets the length; on failure the path is empty.
    std::string path = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash + 1);
    return path;
}

std::string ParametersFile(std::string_view name) {
    return ExecutableFolder() + "Parameters/" + std::string(name);
}

} // namespace kestrel
