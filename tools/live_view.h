#pragma once
// The simulator's terminal view, rendered to text so the drawing can be
// checked without a terminal. ANSI codes only for colour; the caller moves
// the cursor.
#include <cstdint>
#include <string>

#include "tools/frame_stats.h"

namespace kestrel::tools {

struct LiveViewConfig {
    std::string Listening{}; // "0.0.0.0:7408"
    std::int32_t StrokeMin = 0, StrokeMax = 20000;
    int Width = 80; // terminal columns
    bool Colour = true;
    std::string Note{}; // one line of news, e.g. where the ack went
};

// '#' for the stroke covered, '.' for the rest; a value outside the stroke
// shows as '<' or '>' at the end it passed.
std::string Bar(std::int32_t value, std::int32_t lo, std::int32_t hi, int width);

// Lines separated by '\n', none longer than width printable columns. The
// summary is passed in because sorting a long run's intervals on every
// redraw would cost more than the redraw; the caller refreshes it less often.
std::string RenderLiveView(const FrameStats& stats, const Summary& summary, std::int64_t nowNs,
                           const LiveViewConfig& config);

// One plain line, no escape codes, for a log or a terminal that scrolls:
// the time, the frame count and rate, the six positions, and a bar of the
// platform's mean height against the stroke.
//   "  12.0 s  frames 240  20.0/s  A1..A6 8123 8123 8123 8123 8123 8123  [####......]"
std::string RenderViewLine(const FrameStats& stats, std::int64_t nowNs,
                           const LiveViewConfig& config);

} // namespace kestrel::tools
