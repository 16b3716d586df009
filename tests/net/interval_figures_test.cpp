#include "net/interval_figures.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace kestrel {
namespace {

TEST(NearestRank, AlwaysAnElementNeverABlend) {
    std::vector<double> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 1.0);
    const std::vector<double> one{7}, ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, two{1, 2};
    const struct {
        const std::vector<double>& Sorted;
        double P, Want;
    } cases[] = {
        {one, 0.0, 7},        // one element is every quantile
        {one, 0.99, 7},       //
        {two, 0.5, 1},        // an even count: the lower middle, not 1.5
        {ten, 0.5, 5},        //
        {ten, 0.0, 1},        // p = 0 is the least, not an index of -1
        {ten, 0.99, 10},      // fewer than 100: the p99 is the worst
        {ten, 1.0, 10},       //
        {hundred, 0.99, 99},  // the 99th of 100, not the worst
        {hundred, 0.5, 50},   //
        {hundred, 0.991, 100} // just past 99 of 100
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestRank(c.Sorted, c.P), c.Want) << c.Sorted.size() << " at " << c.P;
    EXPECT_EQ(NearestRank({}, 0.5), 0);
}

TEST(SummarizeIntervals, EarlyAndLateCountAlikeInAnyUnit) {
    // 50 ms nominal: on time, 1 ms late, 1 ms early, 10 ms late, 3 us late.
    const std::vector<std::int64_t> us = {50'000, 51'000, 49'000, 60'000, 50'003};
    const IntervalFigures a = SummarizeIntervals(us, 50'000, 1'000);
    EXPECT_EQ(a.Count, 5u);
    EXPECT_DOUBLE_EQ(a.MinMs, 0);
    EXPECT_DOUBLE_EQ(a.MedianMs, 1);
    EXPECT_DOUBLE_EQ(a.P99Ms, 10);
    EXPECT_DOUBLE_EQ(a.MaxMs, 10);

    std::vector<std::int64_t> ns;
    for (const std::int64_t gap : us)
        ns.push_back(gap * 1'000);
    const IntervalFigures b = SummarizeIntervals(ns, 50'000'000, 1'000'000);
    EXPECT_EQ(b.Count, a.Count);
    EXPECT_EQ(b.MedianMs, a.MedianMs);
    EXPECT_EQ(b.P99Ms, a.P99Ms);

    // A single gap is every figure; none gives zeros.
    const IntervalFigures single =
        SummarizeIntervals(std::vector<std::int64_t>{50'003}, 50'000, 1'000);
    EXPECT_DOUBLE_EQ(single.MinMs, 0.003);
    EXPECT_DOUBLE_EQ(single.P99Ms, 0.003);
    const IntervalFigures none = SummarizeIntervals({}, 50'000, 1'000);
    EXPECT_EQ(none.Count, 0u);
    EXPECT_EQ(none.MaxMs, 0);
}

} // namespace
} // namespace kestrel
