#pragma once
// A picture of a run: the six actuator traces over time against the stroke,
// the twelve effect outputs as on/off lanes below, emergency stops as red
// lines through both; optionally the commanded positions dimmed behind the
// sent ones and labelled marks for commands and safety events. Needs a
// QGuiApplication (the offscreen platform will do) for the text.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

#include "tools/frame_stats.h"

namespace kestrel::tools {

struct TraceSample {
    double AtSeconds = 0;
    std::array<std::int32_t, 6> Positions{};
    std::uint16_t Effects = 0;
};

struct PlotLayout {
    QRectF Traces;  // the actuator panel
    QRectF Effects; // the twelve lanes, output 1 at the top
    double T0 = 0, T1 = 1;
    double V0 = 0, V1 = 1; // value at the bottom and at the top of the traces

    double X(double t) const { return Traces.left() + (t - T0) / (T1 - T0) * Traces.width(); }
    double Y(double v) const { return Traces.bottom() - (v - V0) / (V1 - V0) * Traces.height(); }
    QRectF Lane(int output) const; // output 1..12
};

QColor ActuatorColour(std::size_t index);
// The same colour, faint: where the actuator was commanded to go.
QColor CommandedColour(std::size_t index);

// A labelled line through both panels at one time.
struct PlotMark {
    enum class What : std::uint8_t { Command, Safety };
    double AtSeconds = 0;
    QString Label;
    What Kind = What::Command;
};
QColor MarkColour(PlotMark::What kind);

// What a recording adds to the frames: the commanded positions (drawn
// dimmed under the sent ones) and the marks.
// Unsent: the stretches, in seconds, whose frames never left (the send
// failed); shaded grey with a hatch across both panels.
struct PlotExtras {
    std::vector<TraceSample> Commanded;
    std::vector<PlotMark> Marks;
    std::vector<std::pair<double, double>> Unsent;
};
// The colour of a stretch whose frames never left.
QColor UnsentColour();

// The stroke, with a small margin, sets the vertical scale; values beyond it
// widen the scale so that nothing is drawn off the panel.
PlotLayout LayoutFor(const std::vector<TraceSample>& samples, std::int32_t strokeMin,
                     std::int32_t strokeMax, QSize size);

// The same, with the commanded positions in the vertical scale.
PlotLayout LayoutFor(const std::vector<TraceSample>& samples, const PlotExtras& extras,
                     std::int32_t strokeMin, std::int32_t strokeMax, QSize size);

QImage DrawTracePlot(const std::vector<TraceSample>& samples, const std::vector<EStopEvent>& events,
                     std::int32_t strokeMin, std::int32_t strokeMax, const QString& title,
                     QSize size = {1600, 1000}, const PlotExtras& extras = {});

} // namespace kestrel::tools
