#pragma once
// The venue's secret, shared by every seat and the station: the first line
// of a file, as bytes. The seat's API refuses to start on a token that is
// missing, short or readable by others, because anyone who reads it can
// drive the seat.
#include <string>

namespace kestrel {

// 128 bits.
inline constexpr std::size_t MinTokenBytes = 16;

struct TokenFile {
    bool Ok = false;
    std::string Key;     // the first line without its line end
    std::string Problem; // why it cannot be used, in a sentence's tail
};

// The token file at `path`; a relative path is taken from `folder`.
TokenFile ReadTokenFile(const std::string& path, const std::string& folder = {});

// Empty when only the file's owner (and, on Windows, SYSTEM and the
// Administrators) may read it; otherwise who else may. Each system's twin.
std::string WhoElseMayRead(const std::string& path);

} // namespace kestrel
