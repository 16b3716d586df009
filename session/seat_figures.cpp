/*
 * Gathers the seat's counts and current states in one plain set, c_, and hands that set to the
 * feed. Events and interlock openings only change the counts, so they reach the feed with the next
 * Publish. A position frame does its own counting first and then publishes, which refreshes the
 * states from Sources. Frame timing rests on state shared between calls: when the last successful
 * frame left, whether there is one to measure from, and whether the cycle has been restarted
 * since.
 */
#include "session/seat_figures.h"

#include "session/recorder.h"

namespace kestrel {

SeatFigures::Sources::RecorderState
SeatFigures::Sources::RecorderState::Of(const kestrel::Recorder* r) noexcept {
    // Without a recorder the defaults stand: off, not writing, nothing lost.
    if (r == nullptr) return {};
    const RecorderFigures f = r->Figures();
    return {.On = true,
            .Writing = r->Writing(),
            .LostRingFull = f.LostRingFull(),
            .LostWriteFailed = f.LostWriteFailed};
}

namespace {

constexpr std::size_t Index(SeatDropReason r) noexcept {
    return static_cast<std::size_t>(r);
}
constexpr std::size_t Index(SeatSafetyEvent e) noexcept {
    return static_cast<std::size_t>(e);
}

// Mapped case by case, so the two enums need not share an order or values.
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

void SeatFigures::OnInterlockOpenedDuringRide(InterlockCause cause) noexcept {
    if (cause == InterlockCause::ModuleLost) return; // a link, not an input
    // The cause's numeric value is the index, so the order of InterlockCause and the layout of
    // this array must stay in step.
    ++c_.InterlockRideOpenings[static_cast<std::size_t>(cause)];
}

void SeatFigures::OnEvent(ControllerEvent event) noexcept {
    switch (event) {
    case ControllerEvent::RampTakenOver:
        ++c_.Safety[Index(SeatSafetyEvent::Takeover)];
        break;
    case ControllerEvent::GameSilent:
        ++c_.Safety[Index(SeatSafetyEvent::Park)];
        // Parking starts a ramp on its own tick, so the gap to the next frame must not count as
        // late.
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

void SeatFigures::OnPositionFrame(std::int64_t nowUs, int error, const Sources& from) noexcept {
    // Counts failed sends as well; FramesCycled less FramesSent is the number that failed.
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
            // A gap of 75'000 us is still on time and 80'000 us is late. A gap after a restart of
            // the cycle still goes to the feed above but is not counted here.
            if (gap > LateAfterUs && !rephased_) ++c_.FramesLate;
        }
        haveLastLeft_ = true;
        lastLeftUs_ = nowUs;
        // The allowance covers one gap and is used up by a successful frame; a failed one leaves
        // it standing for the next.
        rephased_ = false;
    }
    if (from.Control.SpeedLimitHeld()) ++c_.Safety[Index(SeatSafetyEvent::SpeedLimitHold)];
    // Comes last so that the handed-over set already includes this frame's counts.
    Publish(nowUs, from);
}

void SeatFigures::Publish(std::int64_t nowUs, const Sources& from) noexcept {
    const Controller& controller = from.Control;
    const SessionStatistics& statistics = from.Statistics;
    c_.AtUs = nowUs;
    const PlatformState& st = controller.State();
    c_.Prepared = st.Prepared;
    // The kind is read only while a ramp is active, so one left over from a finished ramp is not
    // shown.
    c_.Ramp = st.RampActive ? RampOf(st.Ramp) : SeatRamp::None;
    // A game started from the list runs until its process ends; one started
    // otherwise is seen only by its messages.
    const std::int64_t lastMotionUs = statistics.LastMotionUs();
    // The sign test keeps "no motion message yet" from passing as a recent one when nowUs is
    // small.
    c_.GameRunning =
        launchedGameRunning_ || (lastMotionUs >= 0 && nowUs - lastMotionUs <= gameWindowUs_);
    c_.GameProfile = controller.GameProfile().has_value();
    c_.RideIntensityPercent = controller.IntensityPercent();
    c_.ControllerLinkUp = from.LinkUp;
    c_.ControllerAcknowledged = controller.ControllerAckSeen();
    c_.StateWritable = from.StateWritable;
    // The metrics' kinds are the parser's without "dropped", in its order.
    const auto& messages = statistics.Messages();
    for (std::size_t k = 0; k < SeatMessageKindCount; ++k)
        c_.Messages[k] = messages[k + 1];
    const auto& drops = statistics.Drops();
    const auto drop = [&](DatagramReason r) { return drops[static_cast<std::size_t>(r)]; };
    // Empty and overlong datagrams can be dropped by the endpoint or by the parser, so both counts
    // are added; the reasons below come from the statistics alone.
    c_.Dropped[Index(SeatDropReason::Empty)] = drop(DatagramReason::Empty) + from.Endpoint.Empty;
    c_.Dropped[Index(SeatDropReason::TooLong)] =
        drop(DatagramReason::TooLong) + from.Endpoint.TooLong;
    c_.Dropped[Index(SeatDropReason::Length)] = drop(DatagramReason::Length);
    c_.Dropped[Index(SeatDropReason::Tag)] = drop(DatagramReason::Tag);
    c_.Dropped[Index(SeatDropReason::Digit)] = drop(DatagramReason::Digit);
    c_.Dropped[Index(SeatDropReason::SenderRefused)] = statistics.Refused();
    c_.RecorderOn = from.Recorder.On;
    c_.RecorderWriting = from.Recorder.Writing;
    c_.RecordsLostRingFull = from.Recorder.LostRingFull;
    c_.RecordsLostWriteFailed = from.Recorder.LostWriteFailed;
    c_.InterlocksOn = controller.InterlocksWatched();
    // With interlocks off the fields below keep their earlier values, so a reader must look at
    // InterlocksOn first.
    if (c_.InterlocksOn) {
        const InterlockMemory& il = controller.Interlocks();
        c_.InterlockModuleUp = !il.ModuleLost;
        c_.InterlocksWatched = WatchedInterlocks(controller.Settings().Interlocks);
        // Watched and not open: with 0b0111 watched and 0b0010 open, 0b0101 is closed. With the
        // module lost no input is reported closed, whatever was last read.
        c_.InterlocksClosed =
            il.ModuleLost ? 0 : static_cast<std::uint8_t>(c_.InterlocksWatched & ~il.Open);
    }
    feed_.Publish(c_);
}

} // namespace kestrel
