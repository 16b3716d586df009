#include "service/seat_feed.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <type_traits>

namespace kestrel {

static_assert(std::is_trivially_copyable_v<SeatCounters>);

void SeatFeed::Publish(const SeatCounters& counters) noexcept {
    std::array<std::uint64_t, Words> w{};
    std::memcpy(w.data(), &counters, sizeof counters);
    // The words are stored with release and loaded with acquire: that keeps
    // the odd mark before them and the reader's second look after them,
    // without fences (which the thread sanitizer cannot follow), and costs
    // plain moves on x86.
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < Words; ++i)
        words_[i].store(w[i], std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
}

std::optional<SeatCounters> SeatFeed::Read() const noexcept {
    std::array<std::uint64_t, Words> w{};
    for (unsigned attempt = 0;; ++attempt) {
        const std::uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before == 0) return std::nullopt;
        for (std::size_t i = 0; i < Words; ++i)
            w[i] = words_[i].load(std::memory_order_acquire);
        if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) break;
        // The writer is a real-time thread that may hold this CPU: let it
        // finish rather than spin against it.
        if (attempt > 64) std::this_thread::yield();
    }
    SeatCounters c;
    std::memcpy(static_cast<void*>(&c), w.data(), sizeof c);
    return c;
}

void SeatFeed::NoteGap(std::int64_t atUs, std::int64_t gapUs) noexcept {
    const std::uint64_t n = gapCount_.load(std::memory_order_relaxed);
    const std::size_t slot = n % GapCapacity;
    gapAtUs_[slot].store(atUs, std::memory_order_relaxed);
    gapUs_[slot].store(gapUs, std::memory_order_relaxed);
    gapCount_.store(n + 1, std::memory_order_release);
}

void SeatFeed::GapsSince(std::int64_t sinceUs, std::vector<std::int64_t>& out) const {
    const std::uint64_t count = gapCount_.load(std::memory_order_acquire);
    const std::uint64_t first = count > GapCapacity ? count - GapCapacity : 0;
    const std::size_t start = out.size();
    std::vector<std::uint64_t> index;
    for (std::uint64_t i = first; i < count; ++i) {
        const std::size_t slot = i % GapCapacity;
        // Acquire: the count read after them stays after them.
        const std::int64_t at = gapAtUs_[slot].load(std::memory_order_acquire);
        const std::int64_t gap = gapUs_[slot].load(std::memory_order_acquire);
        if (at <= sinceUs) continue;
        out.push_back(gap);
        index.push_back(i);
    }
    // Gap i is being overwritten once the writer is at i + capacity, which
    // begins when the count reaches that: what was read of such a slot may
    // be torn, and is left out.
    const std::uint64_t after = gapCount_.load(std::memory_order_relaxed);
    std::size_t keep = start;
    for (std::size_t k = 0; k < index.size(); ++k)
        if (index[k] + GapCapacity > after) out[keep++] = out[start + k];
    out.resize(keep);
}

SeatMetrics SeatMetricsFrom(const SeatCounters& c, std::span<const std::int64_t> gaps,
                            std::string seat, std::string version, bool up,
                            std::int64_t timestampMs) {
    SeatMetrics m;
    m.Seat = std::move(seat);
    m.Version = std::move(version);
    m.Up = up;
    m.TimestampMs = timestampMs;
    m.Prepared = c.Prepared;
    m.Ramp = c.Ramp;
    m.GameRunning = c.GameRunning;
    m.GameProfile = c.GameProfile;
    m.RideIntensityPercent = c.RideIntensityPercent;
    m.FramesSent = c.FramesSent;
    m.FramesLate = c.FramesLate;
    m.Messages = c.Messages;
    m.Dropped = c.Dropped;
    m.ControllerLinkUp = c.ControllerLinkUp;
    m.ControllerAcknowledged = c.ControllerAcknowledged;
    m.StateWritable = c.StateWritable;
    m.Safety = c.Safety;
    m.RecorderOn = c.RecorderOn;
    m.RecorderWriting = c.RecorderWriting;
    m.RecordsLost = {c.RecordsLostRingFull, c.RecordsLostWriteFailed};
    m.InterlocksOn = c.InterlocksOn;
    m.InterlockModuleUp = c.InterlockModuleUp;
    m.InterlocksWatched = c.InterlocksWatched;
    m.InterlocksClosed = c.InterlocksClosed;
    m.InterlockRideOpenings = c.InterlockRideOpenings;
    if (!gaps.empty()) {
        // Nearest rank, as the diagnostics window's figures: always one of
        // the deviations seen, never a blend of two.
        constexpr std::int64_t period = 50'000;
        std::vector<std::int64_t> deviations;
        deviations.reserve(gaps.size());
        for (const std::int64_t g : gaps)
            deviations.push_back(g > period ? g - period : period - g);
        std::sort(deviations.begin(), deviations.end());
        const auto rank = [&](std::size_t percent) {
            const std::size_t n = deviations.size();
            const std::size_t r = (n * percent + 99) / 100; // ceil(p * n)
            return deviations[std::max<std::size_t>(r, 1) - 1];
        };
        m.IntervalDeviationUs = {rank(50), rank(99)};
    }
    return m;
}

} // namespace kestrel
