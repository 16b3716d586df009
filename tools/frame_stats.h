#pragma once
// Arrival statistics of the console's frames as the controller sees them.
// Pure: every time comes in as nanoseconds on one monotonic clock, so the
// whole unit runs in virtual time under test.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/controller_frames.h"

namespace kestrel::tools {

constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t NsPerSecond = 1'000'000'000;

struct IntervalStats {
    std::size_t Count = 0; // gaps between consecutive position frames
    // |gap - expected interval| in milliseconds, p50 and p99 by nearest rank.
    double MinMs = 0, P50Ms = 0, P99Ms = 0, MaxMs = 0;
    double MeanGapMs = 0;
};

struct EStopEvent {
    double AtSeconds = 0; // since the first datagram
    bool Release = false;
};

struct Summary {
    std::int64_t Frames = 0; // position frames
    std::int64_t BadFrames = 0;
    std::int64_t Estops = 0;
    std::int64_t Releases = 0;
    std::map<std::string, std::int64_t> BadByReason;
    double ElapsedSeconds = 0; // first to last position frame
    std::optional<double> Fps;
    std::optional<IntervalStats> Intervals;
    // Actual elapsed minus (frames - 1) expected intervals; positive when the
    // stream runs slow.
    std::optional<double> DriftMs;
    std::optional<std::array<std::int32_t, 6>> PositionsMin, PositionsMax;
    std::uint16_t EffectsSeen = 0; // every effect bit that was ever on
    std::optional<std::int32_t> LastIntervalField;
    double ExpectedIntervalMs = 50;
};

class FrameStats {
  public:
    explicit FrameStats(std::int64_t expectedIntervalNs = 50 * NsPerMs);

    void Add(const DecodedFrame& frame, std::int64_t atNs);

    std::int64_t Frames() const { return frames_; }
    bool EStopActive() const { return estopActive_; }
    const std::optional<DecodedFrame>& LastPosition() const { return last_; }
    std::optional<double> LastGapMs() const;
    const std::vector<EStopEvent>& Events() const { return events_; }
    // Position frames per second over the last second (less at the start).
    double RecentFps(std::int64_t nowNs) const;
    // Seconds since the first datagram of any kind.
    double SecondsSinceStart(std::int64_t nowNs) const;

    Summary Summarize() const;

  private:
    std::int64_t expectedNs_;
    std::int64_t frames_ = 0, bad_ = 0, estops_ = 0, releases_ = 0;
    std::map<std::string, std::int64_t> badByReason_;
    std::optional<std::int64_t> firstDatagramNs_, firstFrameNs_, lastFrameNs_;
    std::vector<std::int64_t> gapsNs_;
    std::deque<std::int64_t> recentNs_;
    std::optional<DecodedFrame> last_;
    std::array<std::int32_t, 6> min_{}, max_{};
    std::uint16_t effectsSeen_ = 0;
    bool estopActive_ = false;
    std::vector<EStopEvent> events_;
};

// One line, no spaces between tokens beyond what JSON needs; undefined
// statistics are null.
std::string SummaryJson(const Summary& s);
// For people: a few aligned lines.
std::string SummaryText(const Summary& s);

} // namespace kestrel::tools
