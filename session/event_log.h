#pragma once
// The log's lines for what the controller reports: one a ramp, a safety
// event or a change of the game's signal, a game that keeps falling silent
// summed up once a minute. Time is an argument: tested in virtual time.
#include <cstdint>

#include "core/controller_port.h"
#include "core/interlocks.h"
#include "core/platform_state.h"
#include "session/park_log.h"

namespace kestrel {

// "the restraint", "the interlock module": for the log.
const char* InterlockCauseName(InterlockCause cause) noexcept;

class ControllerEventLog {
  public:
    // The event's line, if it gets one; sinceLastMotionMs: since the game's
    // message before this one (-1: none).
    void Write(ControllerEvent event, const PlatformState& state, std::int64_t nowMs,
               std::int64_t sinceLastMotionMs);
    // An interlock's event, naming the input (or the module) it is about.
    void WriteInterlock(ControllerEvent event, InterlockCause cause);
    // Asked with every output tick; timeoutMs: the motion timeout in force.
    void LogParkSummary(std::int64_t nowMs, std::int32_t timeoutMs);

  private:
    ParkLog parks_;
};

} // namespace kestrel
