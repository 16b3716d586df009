/*
 * Reopens the command endpoint and then the motor endpoint, closing each one first. A failed bind
 * closes that endpoint again and raises an alert, but does not keep the other from being tried.
 */
#include "net/open_sockets.h"

namespace kestrel {

void OpenSockets(CMySocket& command, CMySocket& motor, std::int32_t localPort,
                 DatagramSink* owner, Alerts& alerts) {
    command.Close();
    if (command.Create(localPort)) {
        command.owner = owner;
        command.role = RoleCommand;
    } else {
        command.Close();
        alerts.ShowMessageBox("Orvane Socket Error!", "Velora Notice");
    }

    motor.Close();
    motor.owner = owner;
    motor.role = RoleMotor;
    if (motor.Create(MotorPort)) {
        motor.EnableControllerBroadcast();
    } else {
        motor.Close();
        alerts.ShowMessageBox("Motor Socket Error!", "Brisane Notice");
    }
}

} // namespace kestrel
