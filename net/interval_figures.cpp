/*
 * Measures how far a run of gaps strays from the expected period. SummarizeIntervals turns the
 * gaps into absolute deviations in milliseconds, sorts them and reads the minimum and maximum off
 * the ends, the median and p99 through NearestRank.
 */
#include "net/interval_figures.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrel {

double NearestRank(std::span<const double> sorted, double p) noexcept {
    if (sorted.empty()) return 0;
    const double rank = std::ceil(p * static_cast<double>(sorted.size()));
    // Ranks start at 1, so p = 0 must not wrap below index 0. Ten elements at p = 0.5 give rank 5,
    // index 4.
    const auto index = static_cast<std::size_t>(std::max(rank, 1.0)) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

IntervalFigures SummarizeIntervals(std::span<const std::int64_t> gaps, std::int64_t expected,
                                   std::int64_t unitsPerMs) {
    if (gaps.empty()) return {};
    std::vector<double> deviations;
    deviations.reserve(gaps.size());
    // The difference is taken exactly in integers; only the result is scaled.
    for (const std::int64_t gap : gaps)
        deviations.push_back(static_cast<double>(gap > expected ? gap - expected : expected - gap) /
                             static_cast<double>(unitsPerMs));
    // NearestRank and the front and back reads below all need ascending order.
    std::sort(deviations.begin(), deviations.end());
    return {.Count = deviations.size(),
            .MinMs = deviations.front(),
            .MedianMs = NearestRank(deviations, 0.5),
            .P99Ms = NearestRank(deviations, 0.99),
            .MaxMs = deviations.back()};
}

} // namespace kestrel
