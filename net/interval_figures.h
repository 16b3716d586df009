#pragma once
// How evenly a periodic stream of frames kept its period: the figures the
// diagnostics window, the controller simulator and the benchmarks all print.
// Pure: gaps come in as integers on any clock, figures go out in ms.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel {

// Nearest-rank quantile of an ascending series: the smallest element with at
// least p of the series at or below it, 0 for an empty one. Always one of the
// elements, so the p99 of a short run is its worst or second-worst value,
// never a blend.
double NearestRank(std::span<const double> sorted, double p) noexcept;

// |gap - expected| over a run of gaps, in milliseconds; all 0 without gaps.
struct IntervalFigures {
    std::size_t Count = 0;
    double MinMs = 0, MedianMs = 0, P99Ms = 0, MaxMs = 0;
};

// gaps and expected in a clock's units, unitsPerMs of them to a millisecond
// (1'000'000 for nanoseconds, 1'000 for microseconds).
IntervalFigures SummarizeIntervals(std::span<const std::int64_t> gaps, std::int64_t expected,
                                   std::int64_t unitsPerMs);

} // namespace kestrel
