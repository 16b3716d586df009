// The figures the timing benchmarks judge by, on made-up streams: a wrong
// count of lost frames or a drift read from one late frame would pass or
// fail a run for the wrong reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/frame_timing.h"

namespace kestrel::bench {
namespace {

constexpr std::int64_t Ms = 1'000'000;
constexpr std::int64_t Begin = 1'000 * Ms;

// Frame k of n at Begin + 3 ms + k * 50 ms, then edited.
std::vector<std::int64_t> Stream(int n,
                                 const std::function<void(std::vector<std::int64_t>&)>& edit = {}) {
    std::vector<std::int64_t> s;
    for (int k = 0; k < n; ++k)
        s.push_back(Begin + 3 * Ms + k * FramePeriodNs);
    if (edit) edit(s);
    return s;
}

TEST(AnalyzeWindow, CountsAndDeviationsOfTypicalStreams) {
    struct Case {
        std::string Name;
        std::vector<std::int64_t> Stamps;
        int Received, Lost, Duplicates;
        double MaxDevMs, MedianDevMs;
        std::size_t Stalls;
    } cases[] = {
        {"steady", Stream(40), 40, 0, 0, 0, 0, 0},
        // The console's timer sends a missed tick never, not twice: one stall.
        {"tick skipped", Stream(40, [](auto& s) { s.erase(s.begin() + 7); }), 39, 1, 0, 50, 0, 1},
        // Late once, then back on its phase: two deviations, nothing lost.
        {"one late frame", Stream(40, [](auto& s) { s[5] += 30 * Ms; }), 40, 0, 0, 30, 0, 1},
        // Nearly a period late, followed at once by the next, on time: still
        // two deadlines, each with its frame.
        {"one frame 48 ms late", Stream(40, [](auto& s) { s[5] += 48 * Ms; }), 40, 0, 0, 48, 0, 1},
        {"first frame 30 ms late", Stream(40, [](auto& s) { s[0] += 30 * Ms; }), 40, 0, 0, 30, 0,
         0},
        // A loaded machine: most frames 2 ms late, every tenth on time.
        {"mostly a little late",
         Stream(40,
                [](auto& s) {
                    for (std::size_t k = 0; k < s.size(); ++k)
                        if (k % 10 != 0) s[k] += 2 * Ms;
                }),
         40, 0, 0, 2, 0, 0},
        // Late by most of a period, just ahead of the next: the deadline
        // before the window's, neither a double nor a loss.
        {"first frame 47 ms late", Stream(41, [](auto& s) { s[0] += 47 * Ms; }), 40, 0, 0, 0, 0, 0},
        // A late first frame must not make the others look early.
        {"first frame late", Stream(40, [](auto& s) { s[0] += 4 * Ms; }), 40, 0, 0, 4, 0, 0},
        {"frame sent twice", Stream(40, [](auto& s) { s.insert(s.begin() + 9, s[9] + 1 * Ms); }),
         41, 0, 1, 49, 0, 0},
        // Before the window and beyond its 40 deadlines: not counted.
        {"outside the window",
         Stream(40,
                [](auto& s) {
                    s.insert(s.begin(), Begin - 20 * Ms);
                    s.push_back(s.back() + FramePeriodNs);
                }),
         40, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const CycleFigures f = AnalyzeWindow(c.Stamps, Begin, 40);
        EXPECT_EQ(f.Expected, 40) << c.Name;
        EXPECT_EQ(f.Received, c.Received) << c.Name;
        EXPECT_EQ(f.Lost, c.Lost) << c.Name;
        EXPECT_EQ(f.Duplicates, c.Duplicates) << c.Name;
        EXPECT_NEAR(f.MaxDevMs, c.MaxDevMs, 1e-9) << c.Name;
        EXPECT_NEAR(f.MedianDevMs, c.MedianDevMs, 1e-9) << c.Name;
        EXPECT_EQ(f.Stalls.size(), c.Stalls) << c.Name;
        EXPECT_NEAR(f.DriftMs, 0, 1e-9) << c.Name;
    }
}

TEST(AnalyzeWindow, NoFramesIsAllLost) {
    const CycleFigures f = AnalyzeWindow({}, Begin, 40);
    EXPECT_EQ(f.Lost, 40);
    EXPECT_EQ(f.Received, 0);
}

TEST(AnalyzeWindow, DriftIgnoresOneLateEndButNotASlowClock) {
    // The last frame 5 ms late: raw drift says 5 ms, the drift figure none.
    const CycleFigures lateEnd =
        AnalyzeWindow(Stream(100, [](auto& s) { s.back() += 5 * Ms; }), Begin, 100);
    EXPECT_NEAR(lateEnd.RawDriftMs, 5, 1e-9);
    EXPECT_NEAR(lateEnd.DriftMs, 0, 1e-9);
    EXPECT_NEAR(lateEnd.P99DevMs, 5, 1e-9);

    // Every period 0.1 ms long: frame k is k * 0.1 ms behind its deadline.
    // The ends are the medians of the first and last 20 frames (frames 10
    // and 90), so 8 ms of the 9.9 ms over the whole window show.
    const CycleFigures slow =
        AnalyzeWindow(Stream(100,
                             [](auto& s) {
                                 for (std::size_t k = 0; k < s.size(); ++k)
                                     s[k] += static_cast<std::int64_t>(k) * Ms / 10;
                             }),
                      Begin, 100);
    EXPECT_EQ(slow.Lost, 0);
    EXPECT_NEAR(slow.DriftMs, 8.0, 1e-9);
    EXPECT_NEAR(slow.RawDriftMs, 9.9, 1e-9);
}

TEST(LossesSharedWithReference, OnlyGapsThatOverlapCount) {
    // The console skips ticks 7 and 25; the reference, 20 ms out of phase,
    // stalls across the first only.
    const CycleFigures console = AnalyzeWindow(Stream(40,
                                                      [](auto& s) {
                                                          s.erase(s.begin() + 25);
                                                          s.erase(s.begin() + 7);
                                                      }),
                                               Begin, 40);
    const CycleFigures reference = AnalyzeWindow(Stream(40,
                                                        [](auto& s) {
                                                            for (auto& t : s)
                                                                t += 20 * Ms;
                                                            s[7] += 60 * Ms;
                                                            s.erase(s.begin() + 8);
                                                        }),
                                                 Begin, 40);
    ASSERT_EQ(console.Lost, 2);
    ASSERT_EQ(reference.Stalls.size(), 1u);
    EXPECT_EQ(LossesSharedWithReference(console, reference), 1);
    EXPECT_EQ(LossesSharedWithReference(console, AnalyzeWindow(Stream(40), Begin, 40)), 0);
}

TEST(AccountForFreezes, OnlyFramesSentAsAFrozenCpuCameBackAreSetApart) {
    // Frame k of the stream is due at T(k); a CPU frozen from 10 ms after
    // T(9) to 10 ms after T(11) swallows frame 10 and holds frame 11 back.
    auto t = [](int k) { return Begin + 3 * Ms + k * FramePeriodNs; };
    const auto heldByFreeze = Stream(40, [](auto& s) {
        s[11] += 10 * Ms;
        s.erase(s.begin() + 10);
    });
    const CpuFreeze freeze{0, t(9) + 10 * Ms, t(11) + 10 * Ms};
    struct Case {
        std::string Name;
        std::vector<std::int64_t> Stamps;
        std::vector<CpuFreeze> Freezes;
        int LostAtThaw, ThawFrames, OwnIntervals;
        double OwnMaxDevMs;
    } cases[] = {
        {"frame lost and the next sent at the thaw", heldByFreeze, {freeze}, 1, 1, 36, 0},
        // The same gap with no freeze is the stream's own.
        {"no freeze", heldByFreeze, {}, 0, 0, 38, 60},
        // Resuming 20 ms after the CPU came back is not the freeze's doing.
        {"frame long after the thaw",
         heldByFreeze,
         {{1, t(9) + 10 * Ms, t(11) - 10 * Ms}},
         0,
         0,
         38,
         60},
        // A freeze of the other CPU, ending between frames, takes nothing away.
        {"freeze between frames", Stream(40), {{1, t(3) + 5 * Ms, t(3) + 30 * Ms}}, 0, 0, 39, 0},
    };
    for (const auto& c : cases) {
        const CycleFigures f = AnalyzeWindow(c.Stamps, Begin, 40);
        const FreezeAccount a = AccountForFreezes(c.Stamps, f, c.Freezes);
        EXPECT_EQ(a.Freezes, static_cast<int>(c.Freezes.size())) << c.Name;
        EXPECT_EQ(a.LostAtThaw, c.LostAtThaw) << c.Name;
        EXPECT_EQ(a.ThawFrames, c.ThawFrames) << c.Name;
        EXPECT_EQ(a.OwnIntervals, c.OwnIntervals) << c.Name;
        EXPECT_NEAR(a.OwnMaxDevMs, c.OwnMaxDevMs, 1e-9) << c.Name;
    }
}

} // namespace
} // namespace kestrel::bench
