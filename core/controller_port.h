#pragma once
// Everything the controller needs from the world. The console session
// implements it with event-loop timers and the controller endpoint; tests with a
// virtual clock and recorders.
#include <cstdint>
#include <optional>
#include <span>

namespace kestrel {

// What the controller did, for whoever keeps the log and the views.
enum class ControllerEvent : std::uint8_t {
    PrepareRamp,
    RiseRamp,
    FallRamp,
    RampLanded,
    RampTakenOver, // a game's motion ended a running ramp
    GameSilent,    // no motion within the timeout: the park at the middle started
    GameResumed,   // motion again after a park
    EStop,
    EStopRelease,
    SelfTestStarted,
    SelfTestStopped,
    FirstControllerAck,
    GateRefused,         // a game's motion arrived while the platform is not prepared
    FallAfterUncleanEnd, // the last run ended with the platform up: falling from there
    // The stroke cannot be moved in (see Controller::StrokeFits): an
    // operator's command, or a game's motion, was refused.
    CommandRefusedByStroke,
    MotionRefusedByStroke,
    // The seat's interlocks (Controller::InterlockSubject names the input).
    InterlockOpened,
    InterlockClosed,
    InterlockModuleLost,
    InterlockModuleBack,
    InterlockRefused,    // an operator's command that would move the seat, refused
    InterlockHeldMotion, // a game's motion held out while an interlock is open
    InterlockLocalStop,  // the local stop opened: the emergency-stop frame left
};

// What the status line says, in domain terms; the window holds the words.
enum class OperatorStatus : std::uint8_t {
    NotReady,
    Preparing,
    Rising,
    Falling,
    SignalLost,
    SignalRestored,
    ControllerDisconnected,
    ControllerConnected,
    FallingAfterUncleanEnd,
    SettingsError, // the stroke in the settings cannot be moved in
    // An interlock refused a command or holds the game's motion out, by
    // its cause (InterlockStatus).
    InterlockRestraint,
    InterlockGate,
    InterlockOccupancy,
    InterlockLocalStop,
    InterlockModuleLost,
};

// The status line of an interlock that refuses or holds, in InterlockCause order.
constexpr OperatorStatus InterlockStatus(std::uint8_t cause) noexcept {
    return static_cast<OperatorStatus>(
        static_cast<std::uint8_t>(OperatorStatus::InterlockRestraint) + (cause > 4 ? 4 : cause));
}
// Whether the event's status line is an interlock's (its cause is the
// controller's InterlockSubject).
constexpr bool SetsInterlockStatus(ControllerEvent e) noexcept {
    return e == ControllerEvent::InterlockRefused || e == ControllerEvent::InterlockHeldMotion ||
           e == ControllerEvent::InterlockLocalStop;
}

// The status line an event sets, if any.
constexpr std::optional<OperatorStatus> StatusAfter(ControllerEvent e) noexcept {
    switch (e) {
    case ControllerEvent::PrepareRamp:
        return OperatorStatus::Preparing;
    case ControllerEvent::RiseRamp:
        return OperatorStatus::Rising;
    case ControllerEvent::FallRamp:
        return OperatorStatus::Falling;
    case ControllerEvent::GameSilent:
        return OperatorStatus::SignalLost;
    case ControllerEvent::GameResumed:
        return OperatorStatus::SignalRestored;
    case ControllerEvent::GateRefused:
        return OperatorStatus::NotReady;
    case ControllerEvent::FallAfterUncleanEnd:
        return OperatorStatus::FallingAfterUncleanEnd;
    case ControllerEvent::CommandRefusedByStroke:
    case ControllerEvent::MotionRefusedByStroke:
        return OperatorStatus::SettingsError;
    default:
        return std::nullopt;
    }
}

class ControllerPort {
  public:
    // A started timer ticks every period until stopped; starting a running id
    // replaces it (next tick one full period after the new start); a stopped
    // timer delivers nothing more. Ticks come back as Controller::OnTimer(id).
    virtual void StartTimer(int id, int periodMs) = 0;
    virtual void StopTimer(int id) = 0;
    // Milliseconds on the clock the timers run on.
    virtual std::int64_t NowMs() const = 0;
    // One datagram to the motion controller.
    virtual void SendToController(std::span<const std::uint8_t> bytes) = 0;
    // The motion inputs changed in a way the input boxes show.
    virtual void ShowInputs() = 0;
    virtual void Report(ControllerEvent event) = 0;

  protected:
    ~ControllerPort() = default;
};

} // namespace kestrel
