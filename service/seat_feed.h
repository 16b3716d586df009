#pragma once
// The seat's figures on their way out of the session's real-time thread, to
// the threads that tell the world about the seat: the metrics writer and the
// service manager's notifier.
//
// The session's thread keeps its counters as plain values and, after every
// position frame, copies them into a sequence lock: a few dozen relaxed
// stores, no allocation, no lock, no system call. Each gap between two
// frames that left goes into a ring that the writer reads the last minute
// from. Readers copy and try again when the session's thread wrote
// meanwhile, so nothing a reader does (a slow disk, a blocked socket) can
// hold the frames up.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/metrics_text.h"

namespace kestrel {

// Plain values, all taken at one moment of the session's clock.
struct SeatCounters {
    // The session's clock (CLOCK_MONOTONIC, microseconds) when taken.
    std::int64_t AtUs = 0;
    // Position frames the cycle sent, whether or not they left (a cut cable
    // stops them leaving, not the cycle), and when the last one was sent;
    // -1: none yet. The notifier's evidence that the session's thread lives.
    std::uint64_t FramesCycled = 0;
    std::int64_t LastFrameUs = -1;
    // Position frames that left, and those of them more than 75 ms after the
    // frame before.
    std::uint64_t FramesSent = 0;
    std::uint64_t FramesLate = 0;
    std::array<std::uint64_t, SeatMessageKindCount> Messages{};
    std::array<std::uint64_t, SeatDropReasonCount> Dropped{};
    std::array<std::uint64_t, SeatSafetyEventCount> Safety{};
    SeatRamp Ramp = SeatRamp::None;
    bool Prepared = false;
    bool GameRunning = false;
    bool GameProfile = false;
    std::int32_t RideIntensityPercent = 100;
    bool ControllerLinkUp = false;
    bool ControllerAcknowledged = false;
    // The state folder keeps the last frame and the ride intensity.
    bool StateWritable = true;
    // The black box: on at all, writing to the disk now, and the records it
    // lost to a full ring and to a disk that refused.
    bool RecorderOn = false;
    bool RecorderWriting = false;
    std::uint64_t RecordsLostRingFull = 0;
    std::uint64_t RecordsLostWriteFailed = 0;
    // The seat's interlocks, with [INTERLOCKS] only: the inputs watched and
    // those that count as closed (bit i: restraint, gate, occupancy, local
    // stop), the module's link, and the openings of each during a ride.
    bool InterlocksOn = false;
    bool InterlockModuleUp = false;
    std::uint8_t InterlocksWatched = 0;
    std::uint8_t InterlocksClosed = 0;
    std::array<std::uint64_t, SeatInterlockCount> InterlockRideOpenings{};
};

class SeatFeed {
  public:
    // A minute of the cycle is 1200 gaps; the rest is room for jog frames.
    static constexpr std::size_t GapCapacity = 2048;

    // The session's thread only.
    void Publish(const SeatCounters& counters) noexcept;
    // A gap between two frames that left, ending at atUs.
    void NoteGap(std::int64_t atUs, std::int64_t gapUs) noexcept;

    // Any thread. Nothing before the first Publish.
    std::optional<SeatCounters> Read() const noexcept;
    // The gaps that ended after sinceUs, oldest first, appended to out.
    void GapsSince(std::int64_t sinceUs, std::vector<std::int64_t>& out) const;

  private:
    static constexpr std::size_t Words = (sizeof(SeatCounters) + 7) / 8;
    // Odd while the session's thread writes the words; 0: nothing published.
    std::atomic<std::uint64_t> sequence_{0};
    std::array<std::atomic<std::uint64_t>, Words> words_{};
    std::atomic<std::uint64_t> gapCount_{0};
    std::array<std::atomic<std::int64_t>, GapCapacity> gapAtUs_{};
    std::array<std::atomic<std::int64_t>, GapCapacity> gapUs_{};
};

// How long the figures of frame timing look back.
inline constexpr std::int64_t SeatIntervalWindowUs = 60'000'000;

// The file's values from what the session handed over: gaps are those of the
// last minute (any order), turned into |gap - 50 ms| quantiles the way the
// diagnostics compute theirs.
SeatMetrics SeatMetricsFrom(const SeatCounters& counters, std::span<const std::int64_t> gaps,
                            std::string seat, std::string version, bool up,
                            std::int64_t timestampMs);

} // namespace kestrel
