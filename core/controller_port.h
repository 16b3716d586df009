#pragma once
// Everything the controller needs from the world. The console session
// implements it with event-loop timers and the motor endpoint; tests with a
// virtual clock and recorders.
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrel {

// What the controller did, for whoever keeps the log and the views.
enum class ControllerEvent {
    PrepareRamp,
    RiseRamp,
    FallRamp,
    RampLanded,
    RampTakenOver, // a game's motion ended a running ramp
    LinkLost,      // the link-loss park started
    LinkRestored,
    EStop,
    EStopRelease,
    SelfTestStarted,
    SelfTestStopped,
    FirstControllerAck,
};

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
    // The status line; the text is UTF-8.
    virtual void ShowStatus(std::string_view text) = 0;
    // The motion inputs changed in a way the input boxes show.
    virtual void ShowInputs() = 0;
    virtual void Report(ControllerEvent event) = 0;

  protected:
    ~ControllerPort() = default;
};

} // namespace kestrel
