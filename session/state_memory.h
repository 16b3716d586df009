#pragma once
// Whether the state folder keeps what a restart needs: the last frame (where
// the platform stands) and the ride intensity. A folder that is full,
// read-only or not a folder loses both, and a restart would then drop the
// seat from where it stands or ride at 100 % again: the operator and the
// monitor must know.
#include <QString>
#include <optional>
#include <string>

namespace kestrel {

class LastFrameKeeper;
class StateFileKeeper;

struct StateMemory {
    enum class Is : unsigned char {
        Ok,      // both are kept (or the session keeps no state at all)
        Failing, // Path cannot be written: Error says why
    };
    Is State = Is::Ok;
    std::string Path;
    int Error = 0; // errno

    bool Ok() const noexcept { return State == Is::Ok; }
    friend bool operator==(const StateMemory&, const StateMemory&) = default;
};

// The state memory as the keepers of the state folder last found it, and
// the lines its turns write.
class StateMemoryWatch {
  public:
    // A turn between kept and failing: the operator's text (empty when kept).
    struct Turn {
        bool Ok = true;
        QString Why;
    };
    // Two loads while nothing changes (the keepers' threads set them): cheap
    // enough for every frame. A turn is logged and returned once each way: a
    // folder that stays broken is one line, not one a frame.
    std::optional<Turn> Check(const LastFrameKeeper* lastFrame, const StateFileKeeper* intensity,
                              const std::string& folder);

    const StateMemory& Memory() const noexcept { return memory_; }
    bool Ok() const noexcept { return memory_.Ok(); }

  private:
    StateMemory memory_;
};

} // namespace kestrel
