/*
 * Feeds hand-made decoded frames with chosen nanosecond times to a FrameStats, then compares its
 * summary, its event list and its recent rate with figures worked out by hand. Position and Kind
 * make the frames, and Json parses the summary's JSON text so that a test can check the same
 * numbers in both forms. No clock is read: time is whatever a test passes to Add or RecentFps,
 * which keeps the expected values exact.
 */
#include "tools/frame_stats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace kestrel::tools {
namespace {

constexpr std::int64_t Ms = NsPerMs;

// Interval 50 is the nominal gap in milliseconds, so frames added 50 * Ms apart have a deviation
// of 0.
DecodedFrame Position(std::array<std::int32_t, 6> p, std::uint16_t effects = 0) {
    DecodedFrame f;
    f.Kind = FrameKind::Position;
    f.Interval = 50;
    f.Positions = p;
    f.Effects = effects;
    return f;
}

DecodedFrame Kind(FrameKind kind, FrameFault fault = FrameFault::None) {
    DecodedFrame f;
    f.Kind = kind;
    f.Fault = fault;
    return f;
}

// EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. Text that
// does not parse is printed and gives an empty object.
QJsonObject Json(const Summary& s) {
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(SummaryJson(s)), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << SummaryJson(s);
    return doc.object();
}

// 100 gaps: 89 on time, 9 two ms slow, one 5 ms early, one 20 ms late. The
// early one must count by its size, not its sign.
TEST(FrameStats, IntervalDeviationsAndDrift) {
    // The odd gaps go in the middle of the run, so the percentiles cannot come out right by order
    // of arrival.
    std::vector<std::int64_t> gaps(89, 50 * Ms);
    gaps.insert(gaps.begin() + 10, 9, 52 * Ms);
    gaps.insert(gaps.begin() + 40, 45 * Ms);
    gaps.insert(gaps.begin() + 70, 70 * Ms);
    FrameStats stats;
    std::int64_t t = 1'000 * NsPerSecond; // an arbitrary monotonic origin
    stats.Add(Position({}), t);
    for (std::int64_t g : gaps)
        stats.Add(Position({}), t += g);

    const Summary s = stats.Summarize();
    EXPECT_EQ(s.Frames, 101);
    ASSERT_TRUE(s.Intervals);
    EXPECT_EQ(s.Intervals->Count, 100u);
    EXPECT_DOUBLE_EQ(s.Intervals->MinMs, 0);
    EXPECT_DOUBLE_EQ(s.Intervals->P50Ms, 0);
    // Sorted by size the deviations are 89 zeros, nine 2s, a 5 and a 20, so the 99th of 100 is 5.
    // With its sign kept, -5 would sort first and the 99th would be 2.
    EXPECT_DOUBLE_EQ(s.Intervals->P99Ms, 5);
    EXPECT_DOUBLE_EQ(s.Intervals->MaxMs, 20);
    // Drift keeps the signs: 18 - 5 + 20 = 33 ms, which is also the 5033 ms elapsed less 100
    // nominal gaps of 50.
    EXPECT_DOUBLE_EQ(*s.DriftMs, 9 * 2 - 5 + 20);
    EXPECT_DOUBLE_EQ(s.ElapsedSeconds, 5.033);
    EXPECT_DOUBLE_EQ(*s.Fps, 100 / 5.033);

    const QJsonObject j = Json(s);
    EXPECT_EQ(j["frames"].toInt(), 101);
    EXPECT_DOUBLE_EQ(j["interval_p50_ms"].toDouble(), 0);
    EXPECT_DOUBLE_EQ(j["interval_p99_ms"].toDouble(), 5);
    EXPECT_DOUBLE_EQ(j["interval_max_ms"].toDouble(), 20);
    EXPECT_DOUBLE_EQ(j["drift_ms"].toDouble(), 33);
    EXPECT_NEAR(j["fps"].toDouble(), 19.869, 0.001);
}

TEST(FrameStats, OtherFramesCountButDoNotSplitIntervals) {
    FrameStats stats;
    // The position frames stand at 0, 50 and 100 ms. Measuring from the frames between them would
    // give gaps of 10 ms and deviations of 40.
    stats.Add(Position({10, 0, 0, 0, 0, -5}, 0x001), 0);
    stats.Add(Kind(FrameKind::Bad, FrameFault::Header), 10 * Ms);
    stats.Add(Kind(FrameKind::EStop), 20 * Ms);
    EXPECT_TRUE(stats.EStopActive());
    stats.Add(Position({30, 0, 0, 0, 0, 7}, 0x800), 50 * Ms);
    stats.Add(Kind(FrameKind::EStopRelease), 60 * Ms);
    EXPECT_FALSE(stats.EStopActive());
    stats.Add(Kind(FrameKind::Bad, FrameFault::WrongLength), 70 * Ms);
    stats.Add(Kind(FrameKind::Bad, FrameFault::Header), 80 * Ms);
    stats.Add(Position({20, 0, 0, 0, 0, 0}), 100 * Ms);

    const Summary s = stats.Summarize();
    EXPECT_EQ(s.Frames, 3);
    EXPECT_EQ(s.BadFrames, 3);
    EXPECT_EQ(s.Estops, 1);
    EXPECT_EQ(s.Releases, 1);
    EXPECT_DOUBLE_EQ(s.Intervals->MaxMs, 0);
    EXPECT_DOUBLE_EQ(*s.DriftMs, 0);
    // Effects add up over the run: 0x001 | 0x800 is 0x801, and the last frame's 0 clears nothing.
    EXPECT_EQ(s.EffectsSeen, 0x801);

    ASSERT_EQ(stats.Events().size(), 2u);
    EXPECT_DOUBLE_EQ(stats.Events()[0].AtSeconds, 0.020);
    EXPECT_TRUE(stats.Events()[1].Release);

    const QJsonObject j = Json(s);
    EXPECT_EQ(j["bad_frames"].toInt(), 3);
    EXPECT_EQ(j["estops"].toInt(), 1);
    EXPECT_EQ(j["bad_by_reason"].toObject()["header bytes"].toInt(), 2);
    // The first axis stays at 10 or above, so a minimum that started from zero would show here.
    EXPECT_EQ(j["positions_min"].toArray(), QJsonArray({10, 0, 0, 0, 0, -5}));
    EXPECT_EQ(j["positions_max"].toArray(), QJsonArray({30, 0, 0, 0, 0, 7}));
}

TEST(FrameStats, TooFewFramesLeaveStatisticsNull) {
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        FrameStats stats;
        for (int i = 0; i < n; ++i)
            stats.Add(Position({1, 2, 3, 4, 5, 6}), 0);
        const QJsonObject j = Json(stats.Summarize());
        // The keys must be present and null: Qt reads a missing key as undefined, for which
        // isNull() is false.
        for (const char* key :
             {"interval_p50_ms", "interval_p99_ms", "interval_max_ms", "drift_ms", "fps"})
            EXPECT_TRUE(j[key].isNull()) << key;
        EXPECT_EQ(j["frames"].toInt(), n);
        EXPECT_EQ(j["positions_min"].isNull(), n == 0);
    }
}

TEST(FrameStats, RecentFpsFollowsTheLastSecond) {
    FrameStats stats;
    const std::int64_t t0 = 5 * NsPerSecond;
    EXPECT_EQ(stats.RecentFps(t0), 0);
    for (int i = 0; i <= 60; ++i)
        stats.Add(Position({}), t0 + i * 50 * Ms); // 3 s at 20 Hz
    const std::int64_t last = t0 + 3 * NsPerSecond;
    // The frame exactly one second old is left out; counting both ends of the window would give
    // 21.
    EXPECT_DOUBLE_EQ(stats.RecentFps(last), 20);
    EXPECT_DOUBLE_EQ(stats.RecentFps(last + 500 * Ms), 10); // half a second of silence
    EXPECT_DOUBLE_EQ(stats.RecentFps(last + 2 * NsPerSecond), 0);

    // At the very start the window is the time since the first frame.
    FrameStats fresh;
    fresh.Add(Position({}), t0);
    EXPECT_EQ(fresh.RecentFps(t0 + 50 * Ms), 0); // too soon to say
    fresh.Add(Position({}), t0 + 100 * Ms);
    // Two frames in 0.2 s make 10 a second; dividing by a whole second would give 2.
    EXPECT_DOUBLE_EQ(fresh.RecentFps(t0 + 200 * Ms), 10);
}

} // namespace
} // namespace kestrel::tools
