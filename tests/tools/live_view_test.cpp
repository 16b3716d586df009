/*
 * Checks the text drawn for a running capture: a single bar, the full view of several lines, and
 * the one-line form. Frames go into a FrameStats first, and the renderers take it with a moment in
 * nanoseconds and a config, returning a string that the tests search. Nothing is drawn on a
 * terminal.
 */
#include "tools/live_view.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kestrel::tools {
namespace {

TEST(LiveView, BarsAgainstTheStroke) {
    // The width stays at ten cells in each case. 1000 of 20000 is half a cell and rounds up to
    // one, while a value one pulse outside the range puts an arrow in the end cell on that side.
    const struct {
        std::int32_t Value;
        const char* Bar;
    } cases[] = {
        {0, ".........."},    {20000, "##########"}, {10000, "#####....."},
        {1000, "#........."}, {-1, "<........."},    {20001, "#########>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bar(c.Value, 0, 20000, 10), c.Bar) << c.Value;
    EXPECT_EQ(Bar(0, -100, 100, 4), "##..");
}

TEST(LiveView, ShowsTheLatestFrameEffectsAndEmergencyStop) {
    FrameStats stats;
    DecodedFrame f;
    f.Kind = FrameKind::Position;
    f.Interval = 50;
    f.Positions = {0, 4000, 8000, 12000, 16000, 20000};
    f.Effects = 0b1000'0000'0101; // outputs 1, 3 and 12
    stats.Add(f, 0);
    stats.Add(f, 50'000'000);
    DecodedFrame stop;
    stop.Kind = FrameKind::EStop;
    stats.Add(stop, 60'000'000);

    const LiveViewConfig config{
        .Width = 60, .Colour = false, .Note = "acknowledgement sent to 192.168.15.1:8410"};
    const std::string text = RenderLiveView(stats, stats.Summarize(), 100'000'000, config);

    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
        // The size counts bytes, so this limit holds only with Colour off: escape codes would add
        // length that takes no columns.
        EXPECT_LE(line.size(), 60u) << line;
        all.push_back(line);
    }
    auto has = [&text](const char* s) { return text.find(s) != std::string::npos; };
    EXPECT_TRUE(has("EMERGENCY STOP"));
    EXPECT_TRUE(has("interval field 50  last gap 50.00 ms"));
    EXPECT_TRUE(has("A6       20000 ############################################"));
    EXPECT_TRUE(has("A1           0 ............................................"));
    EXPECT_TRUE(has("acknowledgement sent to 192.168.15.1:8410"));
    const auto effects = std::find_if(
        all.begin(), all.end(), [](const std::string& l) { return l.starts_with("effects"); });
    ASSERT_NE(effects, all.end());
    // The states stand on the line right after the effects header.
    const std::string& bits = *(effects + 1);
    // Three columns per output under the header's numbers.
    for (int k = 1; k <= 12; ++k) {
        const bool on = k == 1 || k == 3 || k == 12;
        // Eight columns of label come first, so output 1 is at column 8, output 3 at 14 and output
        // 12 at 41.
        EXPECT_EQ(bits.substr(8 + 3 * (k - 1), 2), on ? "on" : "- ") << k;
    }
}

TEST(LiveView, OneReadableLineWithoutEscapeCodes) {
    FrameStats stats;
    // Colour is on here on purpose: the one-line form must stay free of escape codes even then.
    const LiveViewConfig config{.StrokeMin = 0, .StrokeMax = 20000, .Colour = true};
    EXPECT_EQ(RenderViewLine(stats, 0, config),
              "   0.0 s  frames 0   0.0/s  no position frame yet");
    DecodedFrame f;
    f.Kind = FrameKind::Position;
    f.Positions = {10000, 10000, 10000, 10000, 10000, 10000};
    stats.Add(f, 0);
    f.Positions = {5000, 15000, 10000, 10000, 10000, 10000};
    stats.Add(f, 50'000'000);
    const std::string line = RenderViewLine(stats, 1'000'000'000, config);
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find("frames 2"), std::string::npos) << line;
    // Ten of twenty cells fit the six values' mean of 10000. A1 alone would fill five and A2
    // fifteen.
    EXPECT_NE(line.find("A1..A6 5000 15000 10000 10000 10000 10000  [##########..........]"),
              std::string::npos)
        << line;
}

} // namespace
} // namespace kestrel::tools
