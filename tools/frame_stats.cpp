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

void FrameStats::Add(const DecodedFrame& frame, std::int64_t atNs) {
    if (!firstDatagramNs_) firstDatagramNs_ = atNs;
    switch (frame.kind) {
    case FrameKind::Bad:
        ++bad_;
        ++badByReason_[BadFrameName(frame.bad)];
        return;
    case FrameKind::EStop:
    case FrameKind::EStopRelease: {
        const bool release = frame.kind == FrameKind::EStopRelease;
        ++(release ? releases_ : estops_);
        estopActive_ = !release;
        if (events_.size() < MaxEvents) events_.push_back({SecondsSinceStart(atNs), release});
        return;
    }
    case FrameKind::Position:
        break;
    }
    if (lastFrameNs_) gapsNs_.push_back(atNs - *lastFrameNs_);
    if (!firstFrameNs_) {
        firstFrameNs_ = atNs;
        min_ = frame.positions;
        max_ = frame.positions;
    }
    lastFrameNs_ = atNs;
    ++frames_;
    for (std::size_t i = 0; i < 6; ++i) {
        min_[i] = std::min(min_[i], frame.positions[i]);
        max_[i] = std::max(max_[i], frame.positions[i]);
    }
    effectsSeen_ = static_cast<std::uint16_t>(effectsSeen_ | frame.effects);
    last_ = frame;
    recentNs_.push_back(atNs);
    while (!recentNs_.empty() && recentNs_.front() <= atNs - NsPerSecond)
        recentNs_.pop_front();
}

std::optional<double> FrameStats::LastGapMs() const {
    if (gapsNs_.empty()) return std::nullopt;
    return static_cast<double>(gapsNs_.back()) / NsPerMs;
}

double FrameStats::RecentFps(std::int64_t nowNs) const {
    if (!firstFrameNs_) return 0;
    const std::int64_t sinceFirst = nowNs - *firstFrameNs_;
    // Too little time to say anything yet.
    if (sinceFirst < 100 * NsPerMs) return 0;
    // In the first second every frame so far counts, the first one included.
    if (sinceFirst < NsPerSecond)
        return static_cast<double>(recentNs_.size()) * NsPerSecond /
               static_cast<double>(sinceFirst);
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
    s.frames = frames_;
    s.badFrames = bad_;
    s.estops = estops_;
    s.releases = releases_;
    s.badByReason = badByReason_;
    s.effectsSeen = effectsSeen_;
    s.expectedIntervalMs = static_cast<double>(expectedNs_) / NsPerMs;
    if (frames_ > 0) {
        s.positionsMin = min_;
        s.positionsMax = max_;
        s.lastIntervalField = last_->interval;
    }
    if (frames_ < 2) return s;

    const std::int64_t elapsedNs = *lastFrameNs_ - *firstFrameNs_;
    s.elapsedSeconds = static_cast<double>(elapsedNs) / NsPerSecond;
    if (elapsedNs > 0) s.fps = static_cast<double>(frames_ - 1) / s.elapsedSeconds;
    s.driftMs = static_cast<double>(elapsedNs - (frames_ - 1) * expectedNs_) / NsPerMs;

    const IntervalFigures figures = SummarizeIntervals(gapsNs_, expectedNs_, NsPerMs);
    const IntervalStats iv{
        .count = figures.count,
        .minMs = figures.minMs,
        .p50Ms = figures.medianMs,
        .p99Ms = figures.p99Ms,
        .maxMs = figures.maxMs,
        .meanGapMs = static_cast<double>(elapsedNs) / static_cast<double>(gapsNs_.size()) / NsPerMs,
    };
    s.intervals = iv;
    return s;
}

std::string SummaryJson(const Summary& s) {
    const auto iv = s.intervals;
    auto field = [&](double IntervalStats::*m) {
        return iv ? std::optional<double>((*iv).*m) : std::nullopt;
    };
    std::string bad = "{";
    for (const auto& [reason, count] : s.badByReason) {
        if (bad.size() > 1) bad += ',';
        bad += "\"" + reason + "\":" + std::to_string(count);
    }
    bad += "}";
    std::string out = "{";
    out += "\"frames\":" + std::to_string(s.frames);
    out += ",\"bad_frames\":" + std::to_string(s.badFrames);
    out += ",\"bad_by_reason\":" + bad;
    out += ",\"estops\":" + std::to_string(s.estops);
    out += ",\"releases\":" + std::to_string(s.releases);
    out += ",\"elapsed_s\":" + Number(s.elapsedSeconds);
    out += ",\"fps\":" + Optional(s.fps);
    out += ",\"expected_interval_ms\":" + Number(s.expectedIntervalMs);
    out += ",\"interval_min_ms\":" + Optional(field(&IntervalStats::minMs));
    out += ",\"interval_p50_ms\":" + Optional(field(&IntervalStats::p50Ms));
    out += ",\"interval_p99_ms\":" + Optional(field(&IntervalStats::p99Ms));
    out += ",\"interval_max_ms\":" + Optional(field(&IntervalStats::maxMs));
    out += ",\"interval_mean_gap_ms\":" + Optional(field(&IntervalStats::meanGapMs));
    out += ",\"drift_ms\":" + Optional(s.driftMs);
    out += ",\"positions_min\":" + IntArray(s.positionsMin);
    out += ",\"positions_max\":" + IntArray(s.positionsMax);
    out += ",\"effects_seen\":" + std::to_string(s.effectsSeen);
    out += ",\"last_interval_field\":" +
           (s.lastIntervalField ? std::to_string(*s.lastIntervalField) : std::string("null"));
    out += "}";
    return out;
}

std::string SummaryText(const Summary& s) {
    char buf[512];
    std::string out;
    std::snprintf(buf, sizeof buf, "frames %lld  bad %lld  e-stops %lld  releases %lld\n",
                  static_cast<long long>(s.frames), static_cast<long long>(s.badFrames),
                  static_cast<long long>(s.estops), static_cast<long long>(s.releases));
    out += buf;
    for (const auto& [reason, count] : s.badByReason) {
        std::snprintf(buf, sizeof buf, "  bad (%s): %lld\n", reason.c_str(),
                      static_cast<long long>(count));
        out += buf;
    }
    if (s.intervals) {
        const auto& iv = *s.intervals;
        std::snprintf(buf, sizeof buf,
                      "interval |gap - %.0f ms|: min %.3f  median %.3f  p99 %.3f  max %.3f ms\n",
                      s.expectedIntervalMs, iv.minMs, iv.p50Ms, iv.p99Ms, iv.maxMs);
        out += buf;
        std::snprintf(
            buf, sizeof buf, "%zu gaps, mean %.3f ms  elapsed %.3f s  fps %.2f  drift %+.3f ms\n",
            iv.count, iv.meanGapMs, s.elapsedSeconds, s.fps.value_or(0), s.driftMs.value_or(0));
        out += buf;
    } else {
        out += "interval: fewer than two position frames\n";
    }
    if (s.positionsMin) {
        for (std::size_t i = 0; i < 6; ++i) {
            std::snprintf(buf, sizeof buf, "  actuator %zu: %d .. %d\n", i + 1,
                          (*s.positionsMin)[i], (*s.positionsMax)[i]);
            out += buf;
        }
        std::snprintf(buf, sizeof buf, "effect outputs ever on: 0x%03X  last interval field: %d\n",
                      s.effectsSeen, s.lastIntervalField.value_or(0));
        out += buf;
    }
    return out;
}

} // namespace kestrel::tools
