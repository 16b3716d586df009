/*
 * Loads a token from the first line of a file and accepts it only if it is long enough and no
 * other user may read the file. Each refusal returns early with Problem filled in; Ok is set only
 * after every check has passed.
 */
#include "service/token_file.h"

#include "core/ini_reader.h"

namespace kestrel {

TokenFile ReadTokenFile(const std::string& path, const std::string& folder) {
    TokenFile t;
    std::string full = path;
    // A leading slash or backslash, or a colon in second place as in "C:\keys\a", counts as
    // absolute; "keys/a" with folder "/srv" becomes "/srv/keys/a".
    const bool absolute =
        !path.empty() && (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
    if (!absolute && !folder.empty()) full = folder + "/" + path;
    if (path.empty()) {
        t.Problem = "no TokenFile is named";
        return t;
    }
    const IniFile file = ReadIniFile(full, 64 * 1024);
    switch (file.State) {
    case IniFile::State::Missing:
        t.Problem = "the token file " + full + " does not exist: it cannot be read";
        return t;
    case IniFile::State::Unreadable:
        t.Problem = "the token file " + full + " cannot be read: " + file.Problem;
        return t;
    case IniFile::State::TooLarge:
        t.Problem = "the token file " + full + " is larger than 64 kB: not a token";
        return t;
    case IniFile::State::Read:
        break;
    }
    // Without a line break, end is npos and substr takes the whole file.
    const std::size_t end = file.Bytes.find_first_of("\r\n");
    t.Key = file.Bytes.substr(0, end);
    if (t.Key.size() < MinTokenBytes) {
        t.Problem = "the token file " + full + " holds " + std::to_string(t.Key.size()) +
                    " bytes on its first line, fewer than 128 bits: at least " +
                    std::to_string(MinTokenBytes) + " are needed";
        // Cleared so that a refused result never carries a key.
        t.Key.clear();
        return t;
    }
    if (const std::string others = WhoElseMayRead(full); !others.empty()) {
        t.Problem = "the token file " + full + " is readable by " + others +
                    "; a token readable by other users than its owner is refused";
        t.Key.clear();
        return t;
    }
    t.Ok = true;
    return t;
}

} // namespace kestrel
