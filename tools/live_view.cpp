/*
 * Turns the collected statistics into text for a terminal: a whole screen or a single line,
 * returned as a string for the caller to print. The screen takes its totals from the Summary and
 * its current state from the FrameStats, so both should come from the same moment. It has 22 lines
 * in every state, with placeholders and blanks where data is lacking, as long as the configured
 * texts hold no line break.
 */
#include "tools/live_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrel::tools {
namespace {

constexpr const char* Red = "\x1b[1;31m";
constexpr const char* Green = "\x1b[32m";
constexpr const char* Dim = "\x1b[2m";
constexpr const char* Reset = "\x1b[0m";

} // namespace

// Draws exactly width characters: 25 in 0..100 at width 20 gives five '#' and fifteen '.'. A value
// outside the range gives up one character to '<' or '>', so it cannot be mistaken for one resting
// at the limit.
std::string Bar(std::int32_t value, std::int32_t lo, std::int32_t hi, int width) {
    if (width <= 0) return {};
    if (value < lo) return std::string("<").append(static_cast<std::size_t>(width - 1), '.');
    if (value > hi) return std::string(static_cast<std::size_t>(width - 1), '#') + ">";
    // Works in double because hi - lo can exceed what an int32 holds.
    const double share = (static_cast<double>(value) - lo) / (static_cast<double>(hi) - lo);
    const int filled = std::clamp(static_cast<int>(std::lround(share * width)), 0, width);
    return std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.');
}

std::string RenderLiveView(const FrameStats& stats, const Summary& s, std::int64_t nowNs,
                           const LiveViewConfig& c) {
    // Closes each coloured piece with a reset so the colour does not run into the text after it;
    // without colour the text passes through unchanged.
    auto paint = [&c](const char* code, const std::string& text) {
        return c.Colour ? code + text + Reset : text;
    };
    // The lower limit of 40 also keeps the bar width below at 24 or more.
    const int width = std::max(c.Width, 40);
    char buf[256];
    std::string out;
    auto line = [&out, width](std::string text) {
        // Colour codes do not take columns, so only plain lines are cut.
        if (text.find('\x1b') == std::string::npos && text.size() > static_cast<std::size_t>(width))
            text.resize(static_cast<std::size_t>(width));
        out += text + "\n";
    };

    std::snprintf(buf, sizeof buf, "controller sim on %s   %.1f s", c.Listening.c_str(),
                  stats.SecondsSinceStart(nowNs));
    line(buf + (stats.EStopActive() ? "   " + paint(Red, "EMERGENCY STOP") : std::string()));
    std::snprintf(buf, sizeof buf, "frames %lld  bad %lld  fps %.1f  e-stops %lld  releases %lld",
                  static_cast<long long>(s.Frames), static_cast<long long>(s.BadFrames),
                  stats.RecentFps(nowNs), static_cast<long long>(s.Estops),
                  static_cast<long long>(s.Releases));
    line(buf);
    // The dashes stay in place until a position frame, or for the gap a second one, has arrived.
    char field[16] = "-", gap[32] = "-";
    if (s.LastIntervalField) std::snprintf(field, sizeof field, "%d", *s.LastIntervalField);
    if (const auto g = stats.LastGapMs()) std::snprintf(gap, sizeof gap, "%.2f ms", *g);
    std::snprintf(buf, sizeof buf, "interval field %s  last gap %s", field, gap);
    line(buf);
    if (s.Intervals) {
        std::snprintf(buf, sizeof buf,
                      "|gap-%.0f| median %.2f  p99 %.2f  max %.2f ms  drift %+.2f ms",
                      s.ExpectedIntervalMs, s.Intervals->P50Ms, s.Intervals->P99Ms,
                      s.Intervals->MaxMs, s.DriftMs.value_or(0));
        line(buf);
    } else {
        line("|gap| waiting for two position frames");
    }
    line("");

    const auto& last = stats.LastPosition();
    // The label, an 11-character number (enough for -2147483648) and the spaces take 15 columns,
    // so a row ends one column short of the width.
    const int barWidth = width - 16;
    for (std::size_t i = 0; i < 6; ++i) {
        if (!last) {
            std::snprintf(buf, sizeof buf, "A%zu %11s ", i + 1, "-");
            line(buf + std::string(static_cast<std::size_t>(barWidth), ' '));
            continue;
        }
        const std::int32_t v = last->Positions[i];
        std::snprintf(buf, sizeof buf, "A%zu %11d ", i + 1, v);
        line(buf + Bar(v, c.StrokeMin, c.StrokeMax, barWidth));
    }
    std::snprintf(buf, sizeof buf, "stroke %d .. %d", c.StrokeMin, c.StrokeMax);
    line(paint(Dim, buf));
    line("");

    // Each output takes three columns in both rows, "%-3d" above and "on " or "-  " below, which
    // keeps them aligned.
    std::string header = "effects ", bits = "        ";
    const std::uint16_t word = last ? last->Effects : 0;
    for (int k = 1; k <= 12; ++k) {
        std::snprintf(buf, sizeof buf, "%-3d", k);
        header += buf;
        // Output k is bit k-1, so a word of 0x801 lights 1 and 12. It shows the latest position
        // frame, not every effect seen so far.
        const bool on = (word >> (k - 1)) & 1;
        bits += on ? paint(Green, "on ") : paint(Dim, "-  ");
    }
    line(header);
    line(bits);
    line("");

    line("events");
    const auto& events = stats.Events();
    // Shows the newest four; shown never exceeds the list's size, so the start index cannot go
    // below zero.
    const std::size_t shown = std::min<std::size_t>(events.size(), 4);
    for (std::size_t i = events.size() - shown; i < events.size(); ++i) {
        std::snprintf(buf, sizeof buf, "  %9.3f s  %s", events[i].AtSeconds,
                      events[i].Release ? "release" : "EMERGENCY STOP");
        line(events[i].Release ? std::string(buf) : paint(Red, buf));
    }
    // Fills up to four rows so the note below stays on the same line.
    for (std::size_t i = shown; i < 4; ++i)
        line("");
    line(c.Note);
    return out;
}

std::string RenderViewLine(const FrameStats& stats, std::int64_t nowNs, const LiveViewConfig& c) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%6.1f s  frames %lld  %4.1f/s", stats.SecondsSinceStart(nowNs),
                  static_cast<long long>(stats.Frames()), stats.RecentFps(nowNs));
    std::string out = buf;
    const auto& last = stats.LastPosition();
    if (!last)
        return out + "  no position frame yet" + (stats.EStopActive() ? "  EMERGENCY STOP" : "");
    out += "  A1..A6";
    // A double holds the sum of six int32 values without overflow, and their mean fits an int32
    // again.
    double sum = 0;
    for (const std::int32_t v : last->Positions) {
        std::snprintf(buf, sizeof buf, " %d", v);
        out += buf;
        sum += v;
    }
    // One bar stands for the mean of all six: five at 0 and one at 600 give 100, which fills 2 of
    // 20 on a stroke of 0..1000.
    out += "  [" + Bar(static_cast<std::int32_t>(sum / 6), c.StrokeMin, c.StrokeMax, 20) + "]";
    if (stats.EStopActive()) out += "  EMERGENCY STOP";
    return out;
}

} // namespace kestrel::tools
