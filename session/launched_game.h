#pragma once
// The game started from the list, whose motion profile holds while it
// runs, and the lines its start and its end write.
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "core/controller.h"
#include "core/motion_profile.h"

namespace kestrel {

class LaunchedGame {
  public:
    // A game starting over whatever ran before: the profile its keys give
    // (nullopt when it has none), every problem with them and the start
    // logged. described: that profile in words, for the recording.
    std::optional<MotionProfile> Start(std::uint64_t launch, const QString& name,
                                       const GameProfileKeys& keys, const Controller& controller,
                                       std::string& described);
    // Whether launch is the running game's start; 0 never is.
    bool Is(std::uint64_t launch) const noexcept { return launch != 0 && launch == launch_; }
    const QString& Name() const noexcept { return name_; } // empty: none
    // The running game ended (how: as the process went), logged; its name.
    QString End(const QString& how, bool hadProfile);

  private:
    std::uint64_t launch_ = 0; // 0: none
    QString name_;
};

} // namespace kestrel
