/*
 * Asks Windows for the executable's path and the user's local data folder, and creates chains of
 * folders one level at a time. Text crosses to and from the wide-character calls through WideText
 * and ProductPath, and the search for the last '/' relies on ProductPath writing separators that
 * way.
 */
#include "service/file_locations.h"

#include <string>
#include <vector>

#include "service/windows_text.h"

namespace kestrel {

std::string ExecutableFolder() {
    // Paths may be longer than MAX_PATH; the buffer grows until it fits.
    std::vector<wchar_t> buf(MAX_PATH);
    while (true) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A path that was cut returns the buffer's full size, so only a smaller n is a whole path.
        if (n < buf.size()) {
            std::string path = ProductPath(std::wstring_view(buf.data(), n));
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) path.resize(slash + 1);
            return path;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string DefaultStateFolder() {
    // %LOCALAPPDATA%: the user's own, never roamed to another PC; the seat's
    // last frame belongs to this PC's seat.
    std::vector<wchar_t> buf(MAX_PATH);
    DWORD n =
        ::GetEnvironmentVariableW(L"LOCALAPPDATA", buf.data(), static_cast<DWORD>(buf.size()));
    // When the value does not fit, n is the size needed with the terminator; when it fits, the
    // length without it.
    if (n >= buf.size()) {
        buf.resize(n + 1);
        n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buf.data(), static_cast<DWORD>(buf.size()));
    }
    // Zero means the variable is missing or empty; n is still too large if the value grew between
    // the two calls.
    if (n == 0 || n >= buf.size()) return ExecutableFolder() + "Kestrel";
    return ProductPath(std::wstring_view(buf.data(), n)) + "/Kestrel";
}

bool MakeFolders(const std::string& path) {
    // Past the root: "C:/", or "//server/share/".
    std::size_t at = 1;
    // C:/a/b starts at index 3, so the parts made are C:/a and C:/a/b, never the drive itself.
    if (path.size() >= 2 && path[1] == ':') at = 3;
    if (path.starts_with("//")) {
        // In //server/share/x the slashes are found at 8 and 14, so the first part ends after
        // index 15.
        const std::size_t server = path.find('/', 2);
        const std::size_t share = server == std::string::npos ? server : path.find('/', server + 1);
        at = share == std::string::npos ? path.size() : share + 1;
    }
    for (; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/' && path[at] != '\\') continue;
        const std::wstring part = WideText(path.substr(0, at));
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    // ERROR_ALREADY_EXISTS also comes for a plain file, so the attributes decide.
    const DWORD attributes = ::GetFileAttributesW(WideText(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace kestrel
