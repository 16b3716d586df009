#include "session/seat_figures.h"

namespace kestrel {

namespace {

constexpr std::size_t Index(SeatDropReason r) noexcept {
    return static_cast<std::size_t>(r);
}
constexpr std::size_t Index(SeatSafetyEvent e) noexcept {
    return static_cast<std::size_t>(e);
}

SeatRamp RampOf(RampKind kind) noexcept {
    switch (kind) {
    case RampKind::Prepare:
        return SeatRamp::Prepare;
    case RampKind::Rise:
        return SeatRamp::Rise;
    case RampKind::Fall:
        return SeatRamp::Fall;
    case RampKind::Park:
        return SeatRamp::Park;
    case RampKind::None:
        break;
    }
    return SeatRamp::None;
}

} // namespace

void SeatFigures::OnMessage(MessageKind kind, std::int64_t nowUs) noexcept {
    if (kind == MessageKind::Dropped) return;
    ++c_.Messages[static_cast<std::size_t>(kind) - 1];
    // Run and stop say what the game does, not that it moves the seat.
    if (kind != MessageKind::Run && kind != MessageKind::Stop) lastMotionUs_ = nowUs;
}

void SeatFigures::OnDrop(DatagramReason reason) noexcept {
    switch (reason) {
    case DatagramReason::Empty:
        ++parserDrops_[Index(SeatDropReason::Empty)];
        break;
    case DatagramReason::TooLong:
        ++parserDrops_[Index(SeatDropReason::TooLong)];
        break;
    case DatagramReason::Length:
        ++parserDrops_[Index(SeatDropReason::Length)];
        break;
    case DatagramReason::Tag:
        ++parserDrops_[Index(SeatDropReason::Tag)];
        break;
    case DatagramReason::Digit:
        ++parserDrops_[Index(SeatDropReason::Digit)];
        break;
    case DatagramReason::None:
    case DatagramReason::Sign: // never a drop
        break;
    }
}

void SeatFigures::OnRefused() noexcept {
    ++parserDrops_[Index(SeatDropReason::SenderRefused)];
}

void SeatFigures::OnEvent(ControllerEvent event) noexcept {
    switch (event) {
    case ControllerEvent::RampTakenOver:
        ++c_.Safety[Index(SeatSafetyEvent::Takeover)];
        break;
    case ControllerEvent::GameSilent:
        ++c_.Safety[Index(SeatSafetyEvent::Park)];
        Rephase();
        break;
    case ControllerEvent::GameResumed:
        ++c_.Safety[Index(SeatSafetyEvent::Restore)];
        break;
    case ControllerEvent::PrepareRamp:
    case ControllerEvent::RiseRamp:
    case ControllerEvent::FallRamp:
    case ControllerEvent::FallAfterUncleanEnd:
        Rephase();
        break;
    default:
        break;
    }
}

void SeatFigures::OnPositionFrame(std::int64_t nowUs, int error, const Controller& controller,
                                  bool linkUp, EndpointDrops endpoint) noexcept {
    ++c_.FramesCycled;
    c_.LastFrameUs = nowUs;
    if (error != 0) {
        // The gap across a failure says nothing about the cycle's timing.
        haveLastLeft_ = false;
    } else {
        ++c_.FramesSent;
        if (haveLastLeft_) {
            const std::int64_t gap = nowUs - lastLeftUs_;
            feed_.NoteGap(nowUs, gap);
            if (gap > LateAfterUs && !rephased_) ++c_.FramesLate;
        }
        haveLastLeft_ = true;
        lastLeftUs_ = nowUs;
        rephased_ = false;
    }
    if (controller.SpeedLimitHeld()) ++c_.Safety[Index(SeatSafetyEvent::SpeedLimitHold)];
    Publish(nowUs, controller, linkUp, endpoint);
}

void SeatFigures::Publish(std::int64_t nowUs, const Controller& controller, bool linkUp,
                          EndpointDrops endpoint) noexcept {
    c_.AtUs = nowUs;
    const PlatformState& st = controller.State();
    c_.Prepared = st.Prepared;
    c_.Ramp = st.RampActive ? RampOf(st.Ramp) : SeatRamp::None;
    // A game started from the list runs until its process ends; one started
    // otherwise is seen only by its messages.
    c_.GameRunning =
        launchedGameRunning_ || (lastMotionUs_ >= 0 && nowUs - lastMotionUs_ <= gameWindowUs_);
    c_.GameProfile = controller.GameProfile().has_value();
    c_.RideIntensityPercent = controller.IntensityPercent();
    c_.ControllerLinkUp = linkUp;
    c_.ControllerAcknowledged = controller.ControllerAckSeen();
    c_.Dropped = parserDrops_;
    c_.Dropped[Index(SeatDropReason::Empty)] += endpoint.Empty;
    c_.Dropped[Index(SeatDropReason::TooLong)] += endpoint.TooLong;
    feed_.Publish(c_);
}

} // namespace kestrel
