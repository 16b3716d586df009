#include "app/process_tree.h"

#include <array>
#include <string_view>

namespace kestrel {

namespace {

// The notification protocol (sd_notify), its watchdog, and socket
// activation: they all describe the console's own unit.
constexpr std::array<std::string_view, 6> ServiceOnly = {
    "NOTIFY_SOCKET", "WATCHDOG_PID", "WATCHDOG_USEC", "LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"};

} // namespace

std::vector<std::string> GameEnvironment(const std::vector<std::string>& consoleEnvironment) {
    std::vector<std::string> out;
    out.reserve(consoleEnvironment.size());
    for (const std::string& entry : consoleEnvironment) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        bool drop = false;
        for (const std::string_view s : ServiceOnly)
            drop = drop || name == s;
        if (!drop) out.push_back(entry);
    }
    return out;
}

} // namespace kestrel
