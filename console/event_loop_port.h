#pragma once
// The controller's world on the Qt event loop: absolute-deadline timers and
// the two UDP endpoints. Status text and input display are left to whoever
// shows them (the window, or nothing when headless).
#include <span>

#include "console/precise_timer.h"
#include "core/controller.h"
#include "net/endpoint.h"
#include "net/open_sockets.h"

namespace kestrel {

class EventLoopPort : public ControllerPort {
public:
    EventLoopPort() : Timers([this](int id) { controller_->OnTimer(id); }) {}

    CMySocket CommandSocket;
    CMySocket MotorSocket;
    PreciseTimers Timers;

    void StartTimer(int id, int periodMs) override { Timers.Start(id, periodMs); }
    void StopTimer(int id) override { Timers.Stop(id); }
    void SendToController(std::span<const std::uint8_t> bytes) override {
        MotorSocket.SendToController(bytes);
    }

protected:
    ~EventLoopPort() = default;
    // The controller that the ticks go to; set before any timer starts.
    void Attach(Controller& c) { controller_ = &c; }
    // Opens both endpoints with the controller as owner.
    void OpenSockets(Alerts& alerts) {
        kestrel::OpenSockets(CommandSocket, MotorSocket, controller_->Settings.LocalPort,
                             controller_, alerts);
    }

private:
    Controller* controller_ = nullptr;
};

} // namespace kestrel
