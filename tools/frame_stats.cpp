/*
 * Gathers counts, gaps and ranges from decoded frames as they arrive, then reports them as a
 * Summary in JSON or plain text. Add is the one method that changes state; the others read what it
 * has stored. Bad frames and emergency stop frames leave Add early, so position frames alone shape
 * the gaps, ranges and rates. Call Add in order of arrival, with times from the same clock as the
 * nowNs given to the queries, because gaps are plain differences between neighbours.
 */
#include "tools/frame_stats.h"

#include <algorithm>
#include <cstdio>

#include "net/interval_figures.h"

namespace kestrel::tools {
namespace {

// Events are kept for the live view and the picture; a feed that toggles the
// emergency stop endlessly must not grow memory without end.
constexpr std::size_t MaxEvents = 10'000;

std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

std::string Optional(const std::optional<double>& v) {
    return v ? Number(*v) : "null";
}

std::string IntArray(const std::optional<std::array<std::int32_t, 6>>& a) {
    if (!a) return "null";
    std::string out = "[";
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (i) out += ',';
        out += std::to_string((*a)[i]);
    }
    return out + "]";
}

} // namespace

FrameStats::FrameStats(std::int64_t expectedIntervalNs) : expectedNs_(expectedIntervalNs) {}

// Takes one datagram's decoded result and its arrival time. The order inside matters: the gap is
// measured before lastFrameNs_ moves on, which keeps gapsNs_ exactly one shorter than the number
// of position frames.
void FrameStats::Add(const DecodedFrame& frame, std::int64_t atNs) {
    // Even a bad datagram starts the clock that SecondsSinceStart reads; rates and drift start at
    // the first position frame instead.
    if (!firstDatagramNs_) firstDatagramNs_ = atNs;
    switch (frame.Kind) {
    case FrameKind::Ack: // the controller's own: DecodeConsoleFrame never gives it
    case FrameKind::Bad:
        ++bad_;
        ++badByReason_[FrameFaultName(frame.Fault)];
        return;
    case FrameKind::EStop:
    case FrameKind::EStopRelease: {
        const bool release = frame.Kind == FrameKind::EStopRelease;
        // The conditional yields the counter itself, so the increment lands on the chosen member.
        ++(release ? releases_ : estops_);
        // The latest stop or release decides this flag; position frames that keep arriving do not
        // clear it.
        estopActive_ = !release;
        // Past the limit the counters above still rise, but the list keeps only the earliest
        // events.
        if (events_.size() < MaxEvents) events_.push_back({SecondsSinceStart(atNs), release});
        return;
    }
    case FrameKind::Position:
        break;
    }
    if (lastFrameNs_) gapsNs_.push_back(atNs - *lastFrameNs_);
    // The first frame seeds both ranges. Starting from the zeros in the arrays would report a
    // minimum of 0 for an actuator that never went below 500.
    if (!firstFrameNs_) {
        firstFrameNs_ = atNs;
        min_ = frame.Positions;
        max_ = frame.Positions;
    }
    lastFrameNs_ = atNs;
    ++frames_;
    for (std::size_t i = 0; i < 6; ++i) {
        min_[i] = std::min(min_[i], frame.Positions[i]);
        max_[i] = std::max(max_[i], frame.Positions[i]);
    }
    effectsSeen_ = static_cast<std::uint16_t>(effectsSeen_ | frame.Effects);
    last_ = frame;
    recentNs_.push_back(atNs);
    // Keeps the times less than one second old; one exactly a second old goes. With frames at 0,
    // 50, ... 1000 ms, the times 50 to 1000 stay, which is 20 frames.
    while (!recentNs_.empty() && recentNs_.front() <= atNs - NsPerSecond)
        recentNs_.pop_front();
}

std::optional<double> FrameStats::LastGapMs() const {
    if (gapsNs_.empty()) return std::nullopt;
    return static_cast<double>(gapsNs_.back()) / NsPerMs;
}

// Early on the count is divided by the time since the first frame: five frames at 0 to 200 ms give
// 5 / 0.2 s = 25. From one second on it is simply the number of frames in the window.
double FrameStats::RecentFps(std::int64_t nowNs) const {
    if (!firstFrameNs_) return 0;
    const std::int64_t sinceFirst = nowNs - *firstFrameNs_;
    // Too little time to say anything yet.
    if (sinceFirst < 100 * NsPerMs) return 0;
    // In the first second every frame so far counts, the first one included.
    if (sinceFirst < NsPerSecond)
        return static_cast<double>(recentNs_.size()) * NsPerSecond /
               static_cast<double>(sinceFirst);
    // Add trims the queue only when a position frame arrives, so the window is checked again
    // against nowNs. That lets the rate fall to 0 once the stream stops.
    const auto inWindow = std::count_if(recentNs_.begin(), recentNs_.end(),
                                        [&](std::int64_t t) { return t > nowNs - NsPerSecond; });
    return static_cast<double>(inWindow);
}

double FrameStats::SecondsSinceStart(std::int64_t nowNs) const {
    if (!firstDatagramNs_) return 0;
    return static_cast<double>(nowNs - *firstDatagramNs_) / NsPerSecond;
}

Summary FrameStats::Summarize() const {
    Summary s;
    s.Frames = frames_;
    s.BadFrames = bad_;
    s.Estops = estops_;
    s.Releases = releases_;
    s.BadByReason = badByReason_;
    s.EffectsSeen = effectsSeen_;
    s.ExpectedIntervalMs = static_cast<double>(expectedNs_) / NsPerMs;
    if (frames_ > 0) {
        s.PositionsMin = min_;
        s.PositionsMax = max_;
        s.LastIntervalField = last_->Interval;
    }
    // One frame has no gap, so the rate, intervals and drift stay empty and the elapsed time stays
    // 0.
    if (frames_ < 2) return s;

    const std::int64_t elapsedNs = *lastFrameNs_ - *firstFrameNs_;
    s.ElapsedSeconds = static_cast<double>(elapsedNs) / NsPerSecond;
    // Frames that all carry the same time leave the rate empty instead of dividing by zero.
    if (elapsedNs > 0) s.Fps = static_cast<double>(frames_ - 1) / s.ElapsedSeconds;
    // With 21 frames over 1010 ms and 50 ms expected, the drift is 1010 - 20 * 50 = 10 ms.
    s.DriftMs = static_cast<double>(elapsedNs - (frames_ - 1) * expectedNs_) / NsPerMs;

    const IntervalFigures figures = SummarizeIntervals(gapsNs_, expectedNs_, NsPerMs);
    // The gaps add up to the elapsed time, so the mean needs no loop: 1010 ms over 20 gaps is 50.5
    // ms. It is the mean of the gaps themselves, while the other figures measure distance from the
    // expected interval.
    const IntervalStats iv{
        .Count = figures.Count,
        .MinMs = figures.MinMs,
        .P50Ms = figures.MedianMs,
        .P99Ms = figures.P99Ms,
        .MaxMs = figures.MaxMs,
        .MeanGapMs = static_cast<double>(elapsedNs) / static_cast<double>(gapsNs_.size()) / NsPerMs,
    };
    s.Intervals = iv;
    return s;
}

std::string SummaryJson(const Summary& s) {
    const auto iv = s.Intervals;
    // Reads one member of the interval figures through a member pointer, or gives nothing when
    // there are none, which Optional then writes as null.
    auto field = [&](double IntervalStats::*m) {
        return iv ? std::optional<double>((*iv).*m) : std::nullopt;
    };
    std::string bad = "{";
    for (const auto& [reason, count] : s.BadByReason) {
        if (bad.size() > 1) bad += ',';
        // The reason is written without escaping, so fault names must stay free of quotes and
        // backslashes.
        bad += "\"" + reason + "\":" + std::to_string(count);
    }
    bad += "}";
    std::string out = "{";
    out += "\"frames\":" + std::to_string(s.Frames);
    out += ",\"bad_frames\":" + std::to_string(s.BadFrames);
    out += ",\"bad_by_reason\":" + bad;
    out += ",\"estops\":" + std::to_string(s.Estops);
    out += ",\"releases\":" + std::to_string(s.Releases);
    out += ",\"elapsed_s\":" + Number(s.ElapsedSeconds);
    out += ",\"fps\":" + Optional(s.Fps);
    out += ",\"expected_interval_ms\":" + Number(s.ExpectedIntervalMs);
    out += ",\"interval_min_ms\":" + Optional(field(&IntervalStats::MinMs));
    out += ",\"interval_p50_ms\":" + Optional(field(&IntervalStats::P50Ms));
    out += ",\"interval_p99_ms\":" + Optional(field(&IntervalStats::P99Ms));
    out += ",\"interval_max_ms\":" + Optional(field(&IntervalStats::MaxMs));
    out += ",\"interval_mean_gap_ms\":" + Optional(field(&IntervalStats::MeanGapMs));
    out += ",\"drift_ms\":" + Optional(s.DriftMs);
    out += ",\"positions_min\":" + IntArray(s.PositionsMin);
    out += ",\"positions_max\":" + IntArray(s.PositionsMax);
    out += ",\"effects_seen\":" + std::to_string(s.EffectsSeen);
    out += ",\"last_interval_field\":" +
           (s.LastIntervalField ? std::to_string(*s.LastIntervalField) : std::string("null"));
    out += "}";
    return out;
}

std::string SummaryText(const Summary& s) {
    char buf[512];
    std::string out;
    std::snprintf(buf, sizeof buf, "frames %lld  bad %lld  e-stops %lld  releases %lld\n",
                  static_cast<long long>(s.Frames), static_cast<long long>(s.BadFrames),
                  static_cast<long long>(s.Estops), static_cast<long long>(s.Releases));
    out += buf;
    for (const auto& [reason, count] : s.BadByReason) {
        std::snprintf(buf, sizeof buf, "  bad (%s): %lld\n", reason.c_str(),
                      static_cast<long long>(count));
        out += buf;
    }
    if (s.Intervals) {
        const auto& iv = *s.Intervals;
        std::snprintf(buf, sizeof buf,
                      "interval |gap - %.0f ms|: min %.3f  median %.3f  p99 %.3f  max %.3f ms\n",
                      s.ExpectedIntervalMs, iv.MinMs, iv.P50Ms, iv.P99Ms, iv.MaxMs);
        out += buf;
        std::snprintf(
            buf, sizeof buf, "%zu gaps, mean %.3f ms  elapsed %.3f s  fps %.2f  drift %+.3f ms\n",
            iv.Count, iv.MeanGapMs, s.ElapsedSeconds, s.Fps.value_or(0), s.DriftMs.value_or(0));
        out += buf;
    } else {
        out += "interval: fewer than two position frames\n";
    }
    // Summarize sets both ranges and the last interval field together, so testing one covers all
    // three.
    if (s.PositionsMin) {
        for (std::size_t i = 0; i < 6; ++i) {
            std::snprintf(buf, sizeof buf, "  actuator %zu: %d .. %d\n", i + 1,
                          (*s.PositionsMin)[i], (*s.PositionsMax)[i]);
            out += buf;
        }
        // Three hex digits cover twelve outputs: 1 and 12 together print as 0x801.
        std::snprintf(buf, sizeof buf, "effect outputs ever on: 0x%03X  last interval field: %d\n",
                      s.EffectsSeen, s.LastIntervalField.value_or(0));
        out += buf;
    }
    return out;
}

} // namespace kestrel::tools
