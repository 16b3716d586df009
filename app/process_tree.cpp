#include "app/process_tree.h"

#include "app/process_tree_impl.h"

#include <array>
#include <string_view>

namespace kestrel {

namespace {

// The notification protocol (sd_notify), its watchdog, and socket
// activation: they all describe the console's own unit.
constexpr std::array<std::string_view, 6> ServiceOnly = {
    "NOTIFY_SOCKET", "WATCHDOG_PID", "WATCHDOG_USEC", "LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"};

} // namespace

GameProcessTrees::GameProcessTrees(Events events) : impl_(Impl::Make(std::move(events))) {}

GameProcessTrees::~GameProcessTrees() = default;

qint64 GameProcessTrees::Start(quint64 game, const QString& program, const QStringList& arguments,
                               const QString& folder, QString& problem) {
    return impl_->Start(game, program, arguments, folder, problem);
}

std::size_t GameProcessTrees::Processes(quint64 game) const {
    return impl_->Processes(game);
}

std::size_t GameProcessTrees::Terminate(quint64 game) {
    return impl_->Terminate(game);
}

void GameProcessTrees::Impl::Tell(const Ends& ends) const {
    for (const auto& [game, end] : ends.First)
        if (events_.FirstEnded) events_.FirstEnded(game, end, Processes(game));
    for (const auto& [game, pid] : ends.Last)
        if (events_.LastEnded) events_.LastEnded(game, pid);
}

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
