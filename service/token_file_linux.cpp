#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service/token_file.h"

namespace kestrel {

std::string WhoElseMayRead(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::string("nobody knows (") + std::strerror(errno) + ")";
    // Write bits count too: whoever may write the token may replace it.
    const unsigned open = st.st_mode & (S_IRWXG | S_IRWXO);
    if (open == 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    std::string who = (st.st_mode & S_IRWXO) != 0 ? "every user" : "its group";
    return who + " (mode " + mode + ")";
}

} // namespace kestrel
