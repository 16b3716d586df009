#pragma once
// Whether the state folder keeps what a restart needs: the last frame (where
// the platform stands) and the ride intensity. A folder that is full,
// read-only or not a folder loses both, and a restart would then drop the
// seat from where it stands or ride at 100 % again: the operator and the
// monitor must know.
#include <string>

namespace kestrel {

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

} // namespace kestrel
