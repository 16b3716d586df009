/*
 * Works out the one activity to show from the controller's state and a few remembered facts. Note
 * keeps the facts that the controller's state is not asked for, and ActivityOf reads them together
 * with that state. Several conditions can hold at once, so the order of the tests in ActivityOf is
 * the priority.
 */
#include "session/seat_activity.h"

namespace kestrel {

void ActivityFacts::Note(ControllerEvent event) noexcept {
    switch (event) {
    case ControllerEvent::EStop:
    case ControllerEvent::InterlockLocalStop:
        EmergencyStopSent = true;
        break;
    case ControllerEvent::EStopRelease:
        EmergencyStopSent = false;
        break;
    case ControllerEvent::PrepareRamp:
        EmergencyStopSent = false;
        // A ramp of another kind, a landing or a takeover ends the restart's fall; a mark left
        // standing would label a later ordinary fall as one after an unclean end.
        FallingAfterUncleanEnd = false;
        break;
    case ControllerEvent::FallAfterUncleanEnd:
        FallingAfterUncleanEnd = true;
        break;
    case ControllerEvent::RiseRamp:
    case ControllerEvent::FallRamp:
    case ControllerEvent::RampLanded:
    case ControllerEvent::RampTakenOver:
    case ControllerEvent::GameSilent:
        FallingAfterUncleanEnd = false;
        break;
    default:
        break;
    }
}

SeatActivity ActivityOf(const Controller& controller, const ActivityFacts& f) noexcept {
    const PlatformState& st = controller.State();
    if (!controller.StrokeFits()) return SeatActivity::StrokeRefused;
    // Tested ahead of the ramps, so a ramp still marked active does not hide a sent stop.
    if (f.EmergencyStopSent) return SeatActivity::EmergencyStop;
    if (controller.SelfTestRunning()) return SeatActivity::SelfTest;
    if (st.RampActive) {
        switch (st.Ramp) {
        case RampKind::Prepare:
            return SeatActivity::Preparing;
        case RampKind::Rise:
            return SeatActivity::Rising;
        case RampKind::Fall:
            return f.FallingAfterUncleanEnd ? SeatActivity::FallingAfterUncleanEnd
                                            : SeatActivity::Lowering;
        case RampKind::Park:
            return SeatActivity::Parked;
        case RampKind::None:
            break;
        }
    }
    // The park ramp has its own case above; this keeps Parked showing when no ramp is active and
    // the game is still silent.
    if (st.Watch == MotionWatch::Silent) return SeatActivity::Parked;
    if (!st.Prepared) return SeatActivity::Idle;
    // A game that has moved the platform within the last second, or within
    // the motion timeout where one is set.
    const std::int64_t last = f.LastMotionUs;
    const std::int32_t timeout = EffectiveMotionTimeoutMs(controller.Settings());
    // With no timeout the window is 1000 ms, or 1'000'000 us. The product is formed in 64 bits,
    // since a long timeout in microseconds would overflow 32.
    const std::int64_t windowUs = std::int64_t{timeout > 0 ? timeout : 1000} * 1000;
    if (st.Watch == MotionWatch::Watching ||
        (controller.GamePositionsInForce() && last >= 0 && f.NowUs - last <= windowUs))
        return SeatActivity::GameMoving;
    return SeatActivity::Ready;
}

} // namespace kestrel
