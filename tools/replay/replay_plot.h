#pragma once
// `kestrel-replay plot`: a recording's frames as the simulator draws a run,
// with the commanded positions dimmed behind the sent ones and the operator's
// commands and the safety events marked.
#include <QImage>
#include <QSize>
#include <optional>

#include "recording/recording.h"
#include "tools/trace_plot.h"

namespace kestrel::tools {

struct ReplayPlot {
    std::vector<TraceSample> Sent;
    PlotExtras Extras;            // commanded positions, marks, the stretches never sent
    std::size_t UnsentFrames = 0; // frames drawn whose send failed
    std::vector<EStopEvent> Estops;
    std::int32_t StrokeMin = 0, StrokeMax = 20000; // the recorded settings'
};

// Frames and marks between `from` and `to` (seconds since the recording
// began; open when not given).
ReplayPlot MakeReplayPlot(const rec::Recording& recording, std::optional<double> from,
                          std::optional<double> to);

// Needs a QGuiApplication.
QImage DrawReplayPlot(const ReplayPlot& plot, const QString& title, QSize size);

} // namespace kestrel::tools
