#pragma once
// Everything the controller needs from the world. The console implements it
// with event-loop timers, the motor endpoint and widgets; tests implement it
// with a virtual clock and recorders.
#include <cstdint>
#include <span>
#include <string_view>

namespace kestrel {

class ControllerPort {
public:
    // A started timer ticks every period until stopped; starting a running id
    // replaces it (next tick one full period after the new start); a stopped
    // timer delivers nothing more. Ticks come back as Controller::OnTimer(id).
    virtual void StartTimer(int id, int periodMs) = 0;
    virtual void StopTimer(int id) = 0;
    // One datagram to the motion controller; failures go unnoticed.
    virtual void SendToController(std::span<const std::uint8_t> bytes) = 0;
    // The status line; the text is UTF-8.
    virtual void ShowStatus(std::string_view text) = 0;
    // Write the motion inputs into the input boxes.
    virtual void ShowInputs() = 0;

protected:
    ~ControllerPort() = default;
};

} // namespace kestrel
