/*
 * Draws a run into one image with two stacked panels, actuator positions above and effect outputs
 * below, over a shared time axis. DrawTracePlot first gets a PlotLayout from LayoutFor; whatever
 * is placed by time or value then goes through that layout's X and Y, which keeps grid, traces,
 * bars and marks aligned. Later painting covers earlier, so the order is part of the picture:
 * grid, unsent stretches, commanded traces, sent traces, effect bars, marks, event lines, and the
 * panel frames last. Samples must come in time order: LayoutFor sorts only its own merged copy,
 * and the drawing walks the lists as given.
 */
#include "tools/trace_plot.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <vector>

namespace kestrel::tools {
namespace {

// Margins in pixels. Left holds the value and lane labels, Right the legend, Top the title, Bottom
// the time labels, and Gap separates the two panels.
constexpr double Left = 100, Right = 150, Top = 50, Bottom = 50, Gap = 60;

// 1, 2 or 5 times a power of ten, so that about `want` steps cover the span.
double NiceStep(double span, int want) {
    // The span must be above 0 for the logarithm to exist. The step is rounded up: a span of 60
    // with 10 wanted gives raw 6 and power 1, so 10 is the first fit and the grid has six steps,
    // not ten.
    const double raw = span / want;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    // Reached only if rounding in the logarithm leaves raw a hair above 10 * power.
    return 10 * power;
}

// The grid's lines from lo to hi, counted in whole steps: a sum of
// fractional steps drifts off the grid.
std::vector<double> GridLines(double lo, double hi, double step) {
    // Starts at the first multiple of step at or above lo. From -600 to 20600 in steps of 5000 the
    // lines are 0, 5000, 10000, 15000 and 20000. The small allowance on hi keeps a last line that
    // rounding would push just past the end.
    std::vector<double> out;
    for (auto i = static_cast<long long>(std::ceil(lo / step));
         static_cast<double>(i) * step <= hi + 1e-9; ++i)
        out.push_back(static_cast<double>(i) * step);
    return out;
}

void DrawTrace(QPainter& p, const PlotLayout& l, const std::vector<TraceSample>& s, std::size_t a,
               const QPen& pen) {
    const int columns = static_cast<int>(l.Traces.width());
    // Up to two samples per pixel column are drawn as a plain line: at the default size that is
    // 1350 columns, so 2700 samples. An empty list also ends here, so s.front() below has a sample
    // to read.
    if (s.size() <= 2 * static_cast<std::size_t>(columns)) {
        QPolygonF line;
        for (const auto& x : s)
            line << QPointF(l.X(x.AtSeconds), l.Y(x.Positions[a]));
        p.setPen(pen);
        p.drawPolyline(line);
        return;
    }
    // Too many samples for the pixels: each column is a bar from its lowest
    // to its highest value, joined to the column before, so that every spike
    // stays visible. Bars, not a stroked zig-zag: an hour of frames stroked
    // as one line took the painter minutes.
    const int width = std::max(1, static_cast<int>(std::lround(pen.widthF())));
    const QColor colour = pen.color();
    std::size_t i = 0;
    std::int32_t last = s.front().Positions[a];
    for (int c = 0; c < columns && i < s.size(); ++c) {
        const double tEnd = l.T0 + (c + 1) * (l.T1 - l.T0) / columns;
        // Starting from the previous column's last value is what joins the bars. A column without
        // samples gets a flat bar at that value, which bridges gaps in the recording.
        std::int32_t lo = last, hi = last;
        // i runs on across the columns, so each sample is visited once. The last column takes
        // whatever is left, in case rounding puts its end just before the last sample.
        for (; i < s.size() && (s[i].AtSeconds <= tEnd || c == columns - 1); ++i) {
            lo = std::min(lo, s[i].Positions[a]);
            hi = std::max(hi, s[i].Positions[a]);
            last = s[i].Positions[a];
        }
        // Y grows downwards, so the highest value gives the top edge.
        const double top = l.Y(hi), bottom = l.Y(lo);
        const int x = static_cast<int>(l.Traces.left()) + c - width / 2;
        const int y = static_cast<int>(std::floor(top - width / 2.0));
        // The added width keeps a constant value visible: with top equal to bottom the bar is
        // still as thick as the pen.
        const int h = std::max(width, static_cast<int>(std::ceil(bottom - top)) + width);
        p.fillRect(QRect(x, y, width, h), colour);
    }
}

// Labels in a few rows along the top of the traces; a label that finds no
// room is left out, its line still drawn.
void DrawMarks(QPainter& p, const PlotLayout& l, const std::vector<PlotMark>& marks) {
    constexpr int rows = 3;
    constexpr double rowHeight = 15;
    // The right end of the last label in each row; the huge negative start means the row is empty.
    // This suits marks in time order: one that lies before a label already placed finds no room in
    // that row.
    double rowEnd[rows];
    for (double& e : rowEnd)
        e = -1e9;
    QFont font = p.font();
    font.setPixelSize(11);
    p.save();
    p.setFont(font);
    const QFontMetricsF metrics(font);
    for (const PlotMark& m : marks) {
        if (m.AtSeconds < l.T0 || m.AtSeconds > l.T1) continue;
        const double x = l.X(m.AtSeconds);
        const QColor colour = MarkColour(m.Kind);
        p.setPen(m.Kind == PlotMark::What::Safety ? QPen(colour, 1.5)
                                                  : QPen(colour, 1, Qt::DashLine));
        p.drawLine(QPointF(x, l.Traces.top()), QPointF(x, l.Effects.bottom()));
        if (m.Label.isEmpty()) continue;
        const double width = metrics.horizontalAdvance(m.Label) + 6;
        for (int row = 0; row < rows; ++row) {
            // A label ending at 300 lets the next one into its row from x = 304 on; a nearer mark
            // tries the row below.
            if (x < rowEnd[row] + 4) continue;
            const QRectF box(x + 2, l.Traces.top() + 2 + row * rowHeight, width, rowHeight - 2);
            // Lower rows have the same right edge, so trying them would not help.
            if (box.right() > l.Traces.right()) break;
            // Nearly opaque white, so the text stays readable over the traces and lines already
            // painted.
            p.fillRect(box, QColor(255, 255, 255, 220));
            p.setPen(colour);
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, m.Label);
            rowEnd[row] = box.right();
            break;
        }
    }
    p.restore();
}

} // namespace

// output counts from 1. In a panel 240 high each lane is 20 high, and output 3 starts 40 below the
// top.
QRectF PlotLayout::Lane(int output) const {
    const double h = Effects.height() / 12;
    return {Effects.left(), Effects.top() + (output - 1) * h, Effects.width(), h};
}

QColor ActuatorColour(std::size_t index) {
    static const QColor colours[6] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                                      QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                                      QColor(0x8c, 0x56, 0x4b), QColor(0x17, 0xbe, 0xcf)};
    return colours[index % 6];
}

QColor UnsentColour() {
    return {0x90, 0x90, 0x90, 0x70};
}

QColor CommandedColour(std::size_t index) {
    // A third of the colour on white: plainly the same actuator, plainly not
    // what was sent.
    const QColor c = ActuatorColour(index);
    // Integer arithmetic per channel: 255 stays 255, 0 becomes 170, and 31 becomes 181.
    const auto faint = [](int v) { return 255 - (255 - v) / 3; };
    return QColor(faint(c.red()), faint(c.green()), faint(c.blue()));
}

QColor MarkColour(PlotMark::What kind) {
    return kind == PlotMark::What::Safety ? QColor(0xd6, 0x27, 0x28) : QColor(0x55, 0x55, 0x55);
}

PlotLayout LayoutFor(const std::vector<TraceSample>& samples, std::int32_t strokeMin,
                     std::int32_t strokeMax, QSize size) {
    PlotLayout l;
    const double w = size.width() - Left - Right;
    const double h = size.height() - Top - Bottom - Gap;
    // The height left after margins and gap is split 68 to 32. At 1600 x 1000 that is 840 pixels:
    // 571.2 for the traces and 268.8 for the effects.
    l.Traces = QRectF(Left, Top, w, h * 0.68);
    l.Effects = QRectF(Left, Top + h * 0.68 + Gap, w, h * 0.32);
    l.V0 = strokeMin;
    l.V1 = strokeMax;
    for (const auto& s : samples)
        for (std::int32_t v : s.Positions) {
            // The scale only ever widens from the stroke. With a stroke of 0 to 20000 and a sample
            // at 25000 the range is 0 to 25000, and the padding below makes it -750 to 25750.
            l.V0 = std::min<double>(l.V0, v);
            l.V1 = std::max<double>(l.V1, v);
        }
    // A little room above and below: actuators resting at the stroke's ends
    // are the usual case and must not vanish into the frame.
    const double pad = (l.V1 - l.V0) * 0.03;
    l.V0 -= pad;
    l.V1 += pad;
    if (!samples.empty()) {
        l.T0 = samples.front().AtSeconds;
        // X divides by T1 - T0, so a single sample, or several at one instant, still gets a
        // millisecond of width. Without samples the default 0 to 1 stays.
        l.T1 = std::max(samples.back().AtSeconds, l.T0 + 0.001);
    }
    return l;
}

PlotLayout LayoutFor(const std::vector<TraceSample>& samples, const PlotExtras& extras,
                     std::int32_t strokeMin, std::int32_t strokeMax, QSize size) {
    std::vector<TraceSample> all = samples;
    all.insert(all.end(), extras.Commanded.begin(), extras.Commanded.end());
    // The other overload takes the time range from the first and last element, so the two lists
    // must be merged into one order first.
    std::sort(all.begin(), all.end(),
              [](const TraceSample& a, const TraceSample& b) { return a.AtSeconds < b.AtSeconds; });
    PlotLayout l = LayoutFor(all, strokeMin, strokeMax, size);
    // A command just before the first frame (prepare, then the ramp's first
    // step 50 ms later) belongs in the picture.
    if (!all.empty())
        for (const PlotMark& m : extras.Marks) {
            // With neither samples nor commanded positions the axis stays at 0 to 1, and DrawMarks
            // leaves out marks beyond it.
            l.T0 = std::min(l.T0, m.AtSeconds);
            l.T1 = std::max(l.T1, m.AtSeconds);
        }
    return l;
}

QImage DrawTracePlot(const std::vector<TraceSample>& samples, const std::vector<EStopEvent>& events,
                     std::int32_t strokeMin, std::int32_t strokeMax, const QString& title,
                     QSize size, const PlotExtras& extras) {
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, and the translucent colours below are meant to blend
    // with white.
    image.fill(Qt::white);
    const PlotLayout l = LayoutFor(samples, extras, strokeMin, strokeMax, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    const QColor grid(0xdd, 0xdd, 0xdd), ink(0x33, 0x33, 0x33);

    p.setPen(ink);
    p.drawText(QRectF(Left, 10, l.Traces.width(), Top - 15), Qt::AlignLeft | Qt::AlignVCenter,
               title);

    // Time grid through both panels.
    for (const double t : GridLines(l.T0, l.T1, NiceStep(l.T1 - l.T0, 10))) {
        const double x = l.X(t);
        p.setPen(grid);
        p.drawLine(QPointF(x, l.Traces.top()), QPointF(x, l.Traces.bottom()));
        p.drawLine(QPointF(x, l.Effects.top()), QPointF(x, l.Effects.bottom()));
        p.setPen(ink);
        p.drawText(QRectF(x - 40, l.Effects.bottom() + 4, 80, 18), Qt::AlignCenter,
                   QString::number(t, 'g', 6));
    }
    p.drawText(QRectF(l.Effects.left(), l.Effects.bottom() + 22, l.Effects.width(), 18),
               Qt::AlignCenter, QStringLiteral("time (s)"));

    for (const double v : GridLines(l.V0, l.V1, NiceStep(l.V1 - l.V0, 8))) {
        const double y = l.Y(v);
        p.setPen(grid);
        p.drawLine(QPointF(l.Traces.left(), y), QPointF(l.Traces.right(), y));
        p.setPen(ink);
        p.drawText(QRectF(0, y - 9, Left - 8, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'g', 7));
    }
    // The stroke itself, where the scale was widened past it.
    p.setPen(QPen(ink, 1, Qt::DashLine));
    for (double v : {double(strokeMin), double(strokeMax)})
        p.drawLine(QPointF(l.Traces.left(), l.Y(v)), QPointF(l.Traces.right(), l.Y(v)));

    // Under the traces: what was drawn there never reached the controller.
    for (const auto& [t0, t1] : extras.Unsent) {
        const double x0 = std::max(l.X(t0), l.Traces.left());
        // At least one pixel wide, so that a stretch of a single instant still shows.
        const double x1 = std::max(std::min(l.X(t1), l.Traces.right()), x0 + 1);
        for (const QRectF& panel : {l.Traces, l.Effects}) {
            const QRectF band(x0, panel.top(), x1 - x0, panel.height());
            p.fillRect(band, UnsentColour());
            p.fillRect(band, QBrush(QColor(0x60, 0x60, 0x60, 0x90), Qt::BDiagPattern));
        }
    }

    p.save();
    // Keeps the thick pens inside the panel. All commanded traces are painted before any sent one,
    // so no actuator's sent trace is hidden by another's commanded one.
    p.setClipRect(l.Traces);
    for (std::size_t a = 0; a < 6 && !extras.Commanded.empty(); ++a)
        DrawTrace(p, l, extras.Commanded, a, QPen(CommandedColour(a), 3));
    for (std::size_t a = 0; a < 6; ++a)
        DrawTrace(p, l, samples, a, QPen(ActuatorColour(a), 1.5));
    p.restore();

    for (std::size_t a = 0; a < 6; ++a) {
        const double y = l.Traces.top() + 10 + 22 * static_cast<double>(a);
        p.fillRect(QRectF(l.Traces.right() + 15, y - 2, 24, 4), ActuatorColour(a));
        p.setPen(ink);
        p.drawText(QRectF(l.Traces.right() + 45, y - 9, Right - 50, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("actuator %1").arg(a + 1));
    }
    if (!extras.Commanded.empty()) {
        // Half a row below the six actuators. The "never sent" key keeps its place at 7.5 even
        // when this entry is absent.
        const double y = l.Traces.top() + 10 + 22 * 6.5;
        p.fillRect(QRectF(l.Traces.right() + 15, y - 2, 24, 4), CommandedColour(0));
        p.setPen(ink);
        p.drawText(QRectF(l.Traces.right() + 45, y - 9, Right - 50, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("commanded"));
    }
    if (!extras.Unsent.empty()) {
        const double y = l.Traces.top() + 10 + 22 * 7.5;
        const QRectF key(l.Traces.right() + 15, y - 7, 24, 14);
        p.fillRect(key, UnsentColour());
        p.fillRect(key, QBrush(QColor(0x60, 0x60, 0x60, 0x90), Qt::BDiagPattern));
        p.setPen(ink);
        p.drawText(QRectF(l.Traces.right() + 45, y - 9, Right - 50, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("never sent"));
    }

    // Effect lanes: a bar wherever the output was on, held until the next frame.
    for (int k = 1; k <= 12; ++k) {
        const QRectF lane = l.Lane(k);
        p.setPen(grid);
        p.drawRect(lane);
        p.setPen(ink);
        p.drawText(QRectF(0, lane.top(), Left - 8, lane.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("effect %1").arg(k));
        const QColor on(0x2c, 0xa0, 0x2c);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Output k is bit k - 1 of Effects.
            if (!((samples[i].Effects >> (k - 1)) & 1)) continue;
            std::size_t j = i;
            // Neighbouring frames with the output on become one bar, so there are no seams between
            // them.
            while (j + 1 < samples.size() && ((samples[j + 1].Effects >> (k - 1)) & 1))
                ++j;
            // On in the frames at 1.00 and 1.05 and off at 1.10 gives a bar from 1.00 to 1.10. A
            // run that lasts to the final frame ends at that frame's time.
            const double tEnd =
                j + 1 < samples.size() ? samples[j + 1].AtSeconds : samples[j].AtSeconds;
            const double x0 = l.X(samples[i].AtSeconds), x1 = std::max(l.X(tEnd), x0 + 1);
            p.fillRect(QRectF(x0, lane.top() + 2, x1 - x0, lane.height() - 4), on);
            i = j;
        }
    }

    DrawMarks(p, l, extras.Marks);
    for (const auto& e : events) {
        // Unlike marks, these events do not widen the time axis; one outside it is left out.
        if (e.AtSeconds < l.T0 || e.AtSeconds > l.T1) continue;
        const double x = l.X(e.AtSeconds);
        p.setPen(e.Release ? QPen(QColor(0x2c, 0xa0, 0x2c), 1.5, Qt::DashLine) : QPen(Qt::red, 2));
        p.drawLine(QPointF(x, l.Traces.top()), QPointF(x, l.Effects.bottom()));
    }
    p.setPen(ink);
    p.setBrush(Qt::NoBrush);
    p.drawRect(l.Traces);
    p.drawRect(l.Effects);
    // The painter must let go of the image before it is returned; p would otherwise still be
    // active on it.
    p.end();
    return image;
}

} // namespace kestrel::tools
