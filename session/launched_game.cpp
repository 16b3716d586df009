/*
 * Writes the log lines for a game's start and end, and keeps the launch number and name of the
 * running game between the two.
 */
#include "session/launched_game.h"

#include <utility>
#include <vector>

#include "service/log_categories.h"

namespace kestrel {

std::optional<MotionProfile> LaunchedGame::Start(std::uint64_t launch, const QString& name,
                                                 const GameProfileKeys& keys,
                                                 const Controller& controller,
                                                 std::string& described) {
    std::vector<std::string> problems;
    const MotionProfile resolved = ResolveGameProfile(keys, controller.Settings(), &problems);
    for (const std::string& p : problems)
        qCWarning(GamesLog, "game \"%s\": %s", qUtf8Printable(name), p.c_str());
    // The keys are resolved even when none is set, so their problems are logged either way, but
    // the caller then gets nullopt.
    const std::optional<MotionProfile> profile =
        keys.Any() ? std::optional(resolved) : std::nullopt;
    described = profile ? DescribeProfile(*profile) : "none";
    // launch_ and name_ still hold the game before, so this must run ahead of the assignments
    // below.
    if (launch_ != 0 && controller.GameProfile())
        qCInfo(CoreLog, "game \"%s\" started over \"%s\": its profile ends here",
               qUtf8Printable(name), qUtf8Printable(name_));
    qCInfo(CoreLog, "game \"%s\" started: profile %s, ride intensity %d %%", qUtf8Printable(name),
           described.c_str(), controller.IntensityPercent());
    launch_ = launch;
    name_ = name;
    return profile;
}

QString LaunchedGame::End(const QString& how, bool hadProfile) {
    qCInfo(CoreLog, "game \"%s\" ended (%s): %s", qUtf8Printable(name_), qUtf8Printable(how),
           hadProfile ? "its profile is released, the console is back to no profile"
                      : "it had no profile");
    // A moved-from QString has no guaranteed content, so the clear below is what makes Name()
    // empty again.
    QString name = std::move(name_);
    launch_ = 0;
    name_.clear();
    return name;
}

} // namespace kestrel
