#pragma once
// What the seat is doing, worked out from the controller and what the
// session's handlers know besides: pure, asked after every event.
#include <cstdint>

#include "core/controller.h"
#include "session/seat_state.h"

namespace kestrel {

struct ActivityFacts {
    bool EmergencyStopSent = false;      // until released or prepared again
    bool FallingAfterUncleanEnd = false; // the fall ramp is the restart's
    std::int64_t LastMotionUs = -1;      // the game's last motion message (-1: none)
    std::int64_t NowUs = 0;              // the event being handled

    // The first two follow what the controller reports.
    void Note(ControllerEvent event) noexcept;
};

SeatActivity ActivityOf(const Controller& controller, const ActivityFacts& facts) noexcept;

} // namespace kestrel
