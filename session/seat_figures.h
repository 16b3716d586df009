#pragma once
// The seat's figures as the session's handlers see them happen: counted in
// plain values on the session's thread and handed over through a SeatFeed
// after every position frame (and at start and close). Each call is a few
// stores; the frame's call adds the copy into the feed.
#include <cstdint>

#include "core/controller.h"
#include "net/drop_reason.h"
#include "net/motion_message.h"
#include "service/seat_feed.h"
#include "session/session_statistics.h"

namespace kestrel {

class Recorder;

class SeatFigures {
  public:
    // Frames that leave more than this after the one before count as late.
    static constexpr std::int64_t LateAfterUs = 75'000;

    // How long after a game's last motion message it still counts as
    // running: the motion timeout when that is on, else a second.
    void SetGameWindowMs(std::int32_t motionTimeoutMs) noexcept {
        gameWindowUs_ = std::int64_t{motionTimeoutMs > 0 ? motionTimeoutMs : 1000} * 1000;
    }

    void OnEvent(ControllerEvent event) noexcept;
    // An interlock input opened while the seat was off the bottom.
    void OnInterlockOpenedDuringRide(InterlockCause cause) noexcept;
    // The cycle starts over on a new grid (a ramp starts on its own tick, the
    // cycle is started again): the next gap is the operator's doing, not
    // lateness.
    void Rephase() noexcept { rephased_ = true; }
    // A game started from the list runs (the launcher follows its process).
    void SetLaunchedGameRunning(bool running) noexcept { launchedGameRunning_ = running; }

    // The endpoint's own drops: empty datagrams, and those over 256 bytes.
    struct EndpointDrops {
        std::uint64_t Empty = 0;
        std::uint64_t TooLong = 0;
    };
    // What the session's other handlers already know: the messages, drops
    // and refused senders the diagnostics count, the controller's state.
    struct Sources {
        const Controller& Control;
        const SessionStatistics& Statistics;
        bool LinkUp = false;
        EndpointDrops Endpoint{};
        // The state folder keeps the last frame and the ride intensity.
        bool StateWritable = true;
        // The black box's account; all false and 0 without one.
        struct RecorderState {
            bool On = false;
            bool Writing = false;
            std::uint64_t LostRingFull = 0;
            std::uint64_t LostWriteFailed = 0;
            // Atomic loads only: taken after every position frame.
            static RecorderState Of(const kestrel::Recorder* r) noexcept;
        } Recorder{};
    };
    // A position frame towards the controller and its send's errno, then
    // everything handed over.
    void OnPositionFrame(std::int64_t nowUs, int error, const Sources& from) noexcept;
    // Everything handed over without a frame (start, close).
    void Publish(std::int64_t nowUs, const Sources& from) noexcept;

    const SeatFeed& Feed() const noexcept { return feed_; }

  private:
    SeatFeed feed_;
    SeatCounters c_;
    std::int64_t gameWindowUs_ = 1'000'000;
    bool launchedGameRunning_ = false;
    std::int64_t lastLeftUs_ = 0;
    bool haveLastLeft_ = false;
    bool rephased_ = false;
};

} // namespace kestrel
