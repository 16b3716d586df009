/*
 * Turns controller events into log lines, choosing category and severity for each. Write takes the
 * general events and WriteInterlock those that need the input named; both draw fixed wording from
 * EventText. Loss and return of the game's signal pass through parks_, which may hold their lines
 * back, and LogParkSummary later reports what it gathered. Write and LogParkSummary must therefore
 * be called on the same object and with the same clock.
 */
#include "session/event_log.h"

#include <optional>

#include "service/log_categories.h"

namespace kestrel {

namespace {

// Returns literals, so the pointer stays valid and can go straight to %s. An event added to the
// enum needs a case here, or the default branches below log an empty line for it.
const char* EventText(ControllerEvent e) {
    switch (e) {
    case ControllerEvent::PrepareRamp:
        return "prepare: ramp to the middle";
    case ControllerEvent::RiseRamp:
        return "rise: ramp to the top";
    case ControllerEvent::FallRamp:
        return "fall: ramp to the bottom";
    case ControllerEvent::RampLanded:
        return "ramp landed";
    case ControllerEvent::RampTakenOver:
        return "ramp ended: the game's motion took over";
    case ControllerEvent::GameSilent:
        return "signal lost: no motion message within the link timeout; parking at the middle";
    case ControllerEvent::GameResumed:
        return "signal restored: motion messages move the platform again";
    case ControllerEvent::EStop:
        return "emergency stop sent";
    case ControllerEvent::EStopRelease:
        return "emergency stop release sent";
    case ControllerEvent::SelfTestStarted:
        return "self-test started";
    case ControllerEvent::SelfTestStopped:
        return "self-test stopped";
    case ControllerEvent::FirstControllerAck:
        return "controller acknowledged";
    case ControllerEvent::GateRefused:
        return "motion refused: the platform is not prepared";
    case ControllerEvent::FallAfterUncleanEnd:
        return "the last run ended with the platform up: falling from where it stood";
    case ControllerEvent::CommandRefusedByStroke:
        return "command refused: the stroke in the settings cannot be moved in (MinSum, MaxSum)";
    case ControllerEvent::MotionRefusedByStroke:
        return "game motion refused: the stroke in the settings cannot be moved in (MinSum, "
               "MaxSum); further refusals are not logged";
    case ControllerEvent::InterlockOpened:
        return "interlock open";
    case ControllerEvent::InterlockClosed:
        return "interlock closed";
    case ControllerEvent::InterlockModuleLost:
        return "interlock module lost: every input counts as open";
    case ControllerEvent::InterlockModuleBack:
        return "interlock module answers again";
    case ControllerEvent::InterlockRefused:
        return "command refused by an interlock";
    case ControllerEvent::InterlockHeldMotion:
        return "game motion held out by an interlock";
    case ControllerEvent::InterlockLocalStop:
        return "local stop open: emergency stop sent";
    }
    return "";
}

} // namespace

void ControllerEventLog::Write(ControllerEvent event, const PlatformState& st, std::int64_t nowMs,
                               std::int64_t sinceLastMotionMs) {
    switch (event) {
    case ControllerEvent::PrepareRamp:
    case ControllerEvent::RiseRamp:
    case ControllerEvent::FallRamp:
        // The ramp's length is read from st, which must already describe the new ramp. With 40
        // steps and a tick of 50 ms the line ends in "40 steps of 50 ms", a ramp of two seconds.
        qCInfo(CoreLog, "%s, %d steps of %d ms", EventText(event), st.RampStepCount,
               st.TickPeriodMs);
        break;
    case ControllerEvent::GameSilent:
        // Park must be called for every silence, even when no line results: this is where parks_
        // learns of it for the summary.
        if (parks_.Park(nowMs)) qCWarning(CoreLog, "%s", EventText(event));
        break;
    case ControllerEvent::GameResumed:
        // Restore is given the time since the game's previous message, or -1 if there was none,
        // and says whether the return deserves a line.
        if (parks_.Restore(sinceLastMotionMs)) qCInfo(CoreLog, "%s", EventText(event));
        break;
    case ControllerEvent::EStop:
    case ControllerEvent::CommandRefusedByStroke:
    case ControllerEvent::MotionRefusedByStroke:
        qCWarning(CoreLog, "%s", EventText(event));
        break;
    case ControllerEvent::FirstControllerAck:
        // Goes to the network category, as it tells of the link and not of the platform's motion.
        qCInfo(NetLog, "%s", EventText(event));
        break;
    // An interlock event sent here gets only the general wording at info level; WriteInterlock
    // names the input and sets the level by event.
    default:
        qCInfo(CoreLog, "%s", EventText(event));
        break;
    }
}

// The names carry their article because they are set into sentences, as in "command refused: the
// gate is open". The result is never null, so it can go to %s unchecked.
const char* InterlockCauseName(InterlockCause cause) noexcept {
    switch (cause) {
    case InterlockCause::Restraint:
        return "the restraint";
    case InterlockCause::Gate:
        return "the gate";
    case InterlockCause::Occupancy:
        return "the occupancy sensor";
    case InterlockCause::LocalStop:
        return "the local stop";
    case InterlockCause::ModuleLost:
        return "the interlock module";
    }
    return "?";
}

void ControllerEventLog::WriteInterlock(ControllerEvent event, InterlockCause cause) {
    const char* who = InterlockCauseName(cause);
    switch (event) {
    case ControllerEvent::InterlockOpened:
        qCWarning(CoreLog,
                  "interlock open: %s; no motion until it is closed and the seat "
                  "prepared again",
                  who);
        break;
    case ControllerEvent::InterlockClosed:
        qCInfo(CoreLog, "interlock closed: %s", who);
        break;
    // The cause is left out, as the fixed text already names the module.
    case ControllerEvent::InterlockModuleLost:
        qCWarning(CoreLog, "%s", EventText(event));
        break;
    case ControllerEvent::InterlockRefused:
        qCWarning(CoreLog, "command refused: %s is open", who);
        break;
    // The one event logged as critical, since an emergency stop has gone out and closing the input
    // does not lift it.
    case ControllerEvent::InterlockLocalStop:
        qCCritical(CoreLog, "%s; released by the operator once the stop is closed",
                   EventText(event));
        break;
    case ControllerEvent::InterlockHeldMotion:
        break; // the opening said so; the status line shows it
    // InterlockModuleBack ends up here and is logged without its cause.
    default:
        qCInfo(CoreLog, "%s", EventText(event));
        break;
    }
}

void ControllerEventLog::LogParkSummary(std::int64_t nowMs, std::int32_t timeout) {
    const std::optional<ParkLog::Summary> s = parks_.Due(nowMs);
    if (!s) return;
    // A mean gap above the timeout means the game's own pace causes the losses. With a timeout of
    // 500 ms and a mean gap of 800 ms the line gives both numbers, so the setting can be
    // corrected; at 500 ms or less only the count is given.
    if (s->MeanGapMs > timeout)
        qCWarning(CoreLog,
                  "signal lost %d times in the last minute; the game sends every %lld ms, "
                  "longer than LinkTimeoutMs (%d ms)",
                  s->Parks, static_cast<long long>(s->MeanGapMs), timeout);
    else
        qCWarning(CoreLog, "signal lost %d times in the last minute", s->Parks);
}

} // namespace kestrel
