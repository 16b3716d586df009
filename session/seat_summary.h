#pragma once
// The seat as a venue's station sees it: a handful of plain values the
// session works out after every output tick and reports when one changes.
// The seat's API turns it into its state message; the keys below are the
// words that message uses, fixed for the station and outside tools.
#include <QString>
#include <cstdint>
#include <optional>

#include "core/motion_profile.h"
#include "core/platform_state.h"
#include "session/seat_state.h"

namespace kestrel {

struct SeatSummary {
    bool Prepared = false;
    RampKind Ramp = RampKind::None;
    FrameDelivery Delivery = FrameDelivery::NotYet;
    SeatActivity Activity = SeatActivity::Idle;
    bool EStop = false;
    bool Sent = false; // position frames leave: one within the last 200 ms
    QString Game;      // empty: no game runs
    std::optional<MotionProfile> Profile;
    std::int32_t IntensityPercent = 100;
    std::int32_t Fps = 0; // the game's motion messages in the last whole second
    std::optional<std::int64_t> RideSecondsLeft;

    friend bool operator==(const SeatSummary&, const SeatSummary&) = default;
};

constexpr const char* RampKey(RampKind r) noexcept {
    switch (r) {
    case RampKind::None:
        return "none";
    case RampKind::Prepare:
        return "prepare";
    case RampKind::Rise:
        return "rise";
    case RampKind::Fall:
        return "fall";
    case RampKind::Park:
        return "park";
    }
    return "none";
}

constexpr const char* DeliveryKey(FrameDelivery d) noexcept {
    switch (d) {
    case FrameDelivery::Reaching:
        return "ok";
    case FrameDelivery::NotYet:
        return "not-yet";
    case FrameDelivery::NoCarrier:
        return "no-carrier";
    case FrameDelivery::InterfaceDown:
        return "interface-down";
    case FrameDelivery::NoAddress:
        return "no-address";
    case FrameDelivery::Unreachable:
        return "unreachable";
    case FrameDelivery::NoEndpoint:
        return "no-endpoint";
    }
    return "not-yet";
}

constexpr const char* ActivityKey(SeatActivity a) noexcept {
    switch (a) {
    case SeatActivity::Idle:
        return "idle";
    case SeatActivity::Preparing:
        return "preparing";
    case SeatActivity::Ready:
        return "ready";
    case SeatActivity::GameMoving:
        return "game";
    case SeatActivity::Parked:
        return "parked";
    case SeatActivity::Rising:
        return "rising";
    case SeatActivity::Lowering:
        return "lowering";
    case SeatActivity::FallingAfterUncleanEnd:
        return "falling-after-unclean-end";
    case SeatActivity::SelfTest:
        return "self-test";
    case SeatActivity::EmergencyStop:
        return "estop";
    case SeatActivity::StrokeRefused:
        return "stroke-refused";
    }
    return "idle";
}

// A command from a venue's station, as the session performs it. The games
// are the program's launcher's, not the session's: start-game and stop-game
// never come here.
enum class RemoteVerb : std::uint8_t {
    Fall,
    EStop,
    EStopRelease,
    Intensity,
    RideTimer,
    Prepare,
    Rise
};

struct RemoteCommand {
    RemoteVerb Verb = RemoteVerb::Fall;
    // Intensity: percent; RideTimer: minutes, 0 cancels.
    std::int32_t Number = 0;
};

struct RemoteAnswer {
    bool Ok = true;
    QString Reason; // empty when Ok: a key such as "stroke-refused"
};

} // namespace kestrel
