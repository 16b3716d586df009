#pragma once
// What the seat does and whether its frames reach the controller, as the
// console itself knows it. The status line is the games' as much as the
// operator's (the last message wins); this is the console's own account,
// which no datagram can overwrite. Pure: the session fills it from what its
// handlers already know, the window only renders it.
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

// What the platform is doing, most pressing first when several hold.
enum class SeatActivity : std::uint8_t {
    Idle,                   // not prepared: games cannot move it
    Preparing,              // the prepare ramp to the middle runs
    Ready,                  // prepared, no game's motion yet
    GameMoving,             // a game's motion messages move it
    Parked,                 // the game fell silent: parked at the middle
    Rising,                 // the rise ramp runs
    Lowering,               // the fall ramp runs
    FallingAfterUncleanEnd, // the last run ended with it up: lowering from there
    SelfTest,               // the self-test alternates rise and fall
    EmergencyStop,          // an emergency stop was sent and not released
    StrokeRefused,          // the stroke in the settings cannot be moved in
};

// Whether the position frames reach the controller, and if not, why.
enum class FrameDelivery : std::uint8_t {
    NotYet,        // nothing sent yet
    Reaching,      // frames leave towards the controller
    NoCarrier,     // the interface towards the controller has no carrier
    InterfaceDown, // that interface is set down
    NoAddress,     // no interface holds an address in the controller's subnet
    Unreachable,   // sends fail (the error is in Detail)
    NoEndpoint,    // the controller endpoint could not be opened
};

struct SeatState {
    SeatActivity Activity = SeatActivity::Idle;
    FrameDelivery Delivery = FrameDelivery::NotYet;
    // The interface's name or the system's error text, for the words.
    std::string DeliveryDetail;
    // The game port could not be opened: no game can reach the console.
    bool GamePortClosed = false;
    std::string GamePortDetail; // the port and the error
    // With recording on: the black box is not being written (why).
    bool RecorderFailing = false;
    std::string RecorderDetail;
    // The state folder cannot keep the restart memory and the intensity.
    bool StateMemoryFailing = false;
    std::string StateMemoryDetail;
    // A ride timer runs: whole seconds left.
    std::optional<std::int64_t> RideSecondsLeft;

    bool operator==(const SeatState&) const = default;
};

} // namespace kestrel
