#include "service/host_name.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace kestrel {

std::string HostName() {
    // Host names are at most 64 bytes on Linux; a longer one is cut
    // without its terminator, hence the room and the explicit end.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
    return std::string(host.data(), ::strnlen(host.data(), host.size()));
}

} // namespace kestrel
