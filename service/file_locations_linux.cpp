/*
 * Finds the executable's folder through /proc/self/exe, picks the state folder from the
 * environment and creates chains of folders with mkdir.
 */
#include "service/file_locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace kestrel {

std::string ExecutableFolder() {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink adds no terminator, so the length comes from n; a failed call leaves the path
    // empty.
    std::string path = n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash + 1);
    return path;
}

std::string DefaultStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // The XDG standard has relative values ignored; an empty value fails this test too.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/kestrel";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/state/kestrel";
}

bool MakeFolders(const std::string& path) {
    // Starts at 1 so that a leading slash makes no empty part: /a/b makes /a, then /a/b.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    // mkdir gives EEXIST for a plain file too, so stat settles whether a folder is there.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace kestrel
