// The hand-over from the session's real-time thread: a reader never sees a
// snapshot half written, the gap ring keeps what is newer than asked and
// leaves out what may have been overwritten, and the file's quantiles are
// the diagnostics' nearest ranks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "service/seat_feed.h"

namespace kestrel {
namespace {

SeatCounters AllEqual(std::uint64_t n) {
    SeatCounters c;
    c.AtUs = static_cast<std::int64_t>(n);
    c.LastFrameUs = static_cast<std::int64_t>(n);
    c.FramesCycled = c.FramesSent = c.FramesLate = n;
    c.Messages.fill(n);
    c.Dropped.fill(n);
    c.Safety.fill(n);
    c.Prepared = c.GameRunning = c.ControllerLinkUp = (n % 2) != 0;
    return c;
}

bool Consistent(const SeatCounters& c) {
    const auto n = static_cast<std::uint64_t>(c.AtUs);
    const auto all = [n](const auto& family) {
        return std::all_of(family.begin(), family.end(), [n](std::uint64_t v) { return v == n; });
    };
    if (!all(c.Messages) || !all(c.Dropped) || !all(c.Safety)) return false;
    const bool odd = (n % 2) != 0;
    return c.LastFrameUs == c.AtUs && c.FramesCycled == n && c.FramesSent == n &&
           c.FramesLate == n && c.Prepared == odd && c.GameRunning == odd &&
           c.ControllerLinkUp == odd;
}

TEST(SeatFeed, NothingBeforeTheFirstPublication) {
    SeatFeed feed;
    EXPECT_FALSE(feed.Read().has_value());
    feed.Publish(AllEqual(0));
    ASSERT_TRUE(feed.Read().has_value());
    EXPECT_TRUE(Consistent(*feed.Read()));
}

// The session's thread publishing as fast as it can while another thread
// reads: every snapshot read is one that was published, whole.
TEST(SeatFeed, AReaderNeverSeesAHalfWrittenSnapshot) {
    SeatFeed feed;
    feed.Publish(AllEqual(1));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t n = 2; n < 300'000; ++n)
            feed.Publish(AllEqual(n));
        done = true;
    });
    std::uint64_t reads = 0, torn = 0, last = 0, backwards = 0;
    while (!done.load() || reads == 0) {
        const SeatCounters c = feed.Read().value();
        ++reads;
        torn += Consistent(c) ? 0 : 1;
        const auto n = static_cast<std::uint64_t>(c.AtUs);
        backwards += n < last ? 1 : 0;
        last = n;
    }
    writer.join();
    EXPECT_EQ(torn, 0u) << reads << " reads";
    EXPECT_EQ(backwards, 0u);
    EXPECT_TRUE(Consistent(feed.Read().value()));
}

TEST(SeatFeed, GapsNewerThanAskedOldestFirstWithinTheRing) {
    SeatFeed feed;
    std::vector<std::int64_t> gaps;
    feed.GapsSince(0, gaps);
    EXPECT_TRUE(gaps.empty());
    // More gaps than the ring holds: only the newest are there, less the
    // oldest slot, which the next gap overwrites and so may be half new.
    const std::int64_t total = 3000;
    for (std::int64_t i = 1; i <= total; ++i)
        feed.NoteGap(i * 50'000, 50'000 + i);
    feed.GapsSince(0, gaps);
    ASSERT_EQ(gaps.size(), SeatFeed::GapCapacity - 1);
    EXPECT_EQ(gaps.front(), 50'000 + total - static_cast<std::int64_t>(SeatFeed::GapCapacity) + 2);
    EXPECT_EQ(gaps.back(), 50'000 + total);
    // Those that ended after the time asked, appended to what was there.
    std::vector<std::int64_t> recent{7};
    feed.GapsSince((total - 3) * 50'000, recent);
    EXPECT_EQ(recent, (std::vector<std::int64_t>{7, 50'000 + total - 2, 50'000 + total - 1,
                                                 50'000 + total}));
}

TEST(SeatFeed, QuantilesAreNearestRanksOfTheDeviation) {
    struct Case {
        const char* What;
        std::vector<std::int64_t> Gaps;
        std::optional<std::int64_t> P50, P99;
    };
    std::vector<std::int64_t> hundred(98, 50'000);
    hundred.push_back(51'000);
    hundred.push_back(130'000);
    const Case cases[] = {
        {"no gap in the minute", {}, std::nullopt, std::nullopt},
        {"one gap, early", {49'250}, 750, 750},
        {"a late one among 100: the 99th rank is the second worst", hundred, 0, 1000},
        {"early and late count alike", {40'000, 60'000, 50'000}, 10'000, 10'000},
    };
    for (const Case& c : cases) {
        const SeatMetrics m = SeatMetricsFrom(AllEqual(4), c.Gaps, "s", "v", true, 0);
        EXPECT_EQ(m.IntervalDeviationUs[0], c.P50) << c.What;
        EXPECT_EQ(m.IntervalDeviationUs[1], c.P99) << c.What;
        EXPECT_EQ(m.FramesSent, 4u);
        EXPECT_EQ(m.Safety[3], 4u);
    }
}

} // namespace
} // namespace kestrel
