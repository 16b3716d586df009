#include "tools/trace_plot.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace kestrel::tools {
namespace {

constexpr double Left = 100, Right = 150, Top = 50, Bottom = 50, Gap = 60;

// 1, 2 or 5 times a power of ten, so that about `want` steps cover the span.
double NiceStep(double span, int want) {
    const double raw = span / want;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

void DrawTrace(QPainter& p, const PlotLayout& l, const std::vector<TraceSample>& s, std::size_t a) {
    QPolygonF line;
    const int columns = static_cast<int>(l.Traces.width());
    if (s.size() <= static_cast<std::size_t>(2 * columns)) {
        for (const auto& x : s)
            line << QPointF(l.X(x.AtSeconds), l.Y(x.Positions[a]));
    } else {
        // Too many samples for the pixels: one low and one high per column
        // keeps every spike visible at a fraction of the strokes.
        std::size_t i = 0;
        for (int c = 0; c < columns && i < s.size(); ++c) {
            const double tEnd = l.T0 + (c + 1) * (l.T1 - l.T0) / columns;
            std::int32_t lo = s[i].Positions[a], hi = lo;
            for (; i < s.size() && (s[i].AtSeconds <= tEnd || c == columns - 1); ++i) {
                lo = std::min(lo, s[i].Positions[a]);
                hi = std::max(hi, s[i].Positions[a]);
            }
            const double x = l.Traces.left() + c + 0.5;
            line << QPointF(x, l.Y(lo)) << QPointF(x, l.Y(hi));
        }
    }
    p.setPen(QPen(ActuatorColour(a), 1.5));
    p.drawPolyline(line);
}

} // namespace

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

PlotLayout LayoutFor(const std::vector<TraceSample>& samples, std::int32_t strokeMin,
                     std::int32_t strokeMax, QSize size) {
    PlotLayout l;
    const double w = size.width() - Left - Right;
    const double h = size.height() - Top - Bottom - Gap;
    l.Traces = QRectF(Left, Top, w, h * 0.68);
    l.Effects = QRectF(Left, Top + h * 0.68 + Gap, w, h * 0.32);
    l.V0 = strokeMin;
    l.V1 = strokeMax;
    for (const auto& s : samples)
        for (std::int32_t v : s.Positions) {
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
        l.T1 = std::max(samples.back().AtSeconds, l.T0 + 0.001);
    }
    return l;
}

QImage DrawTracePlot(const std::vector<TraceSample>& samples, const std::vector<EStopEvent>& events,
                     std::int32_t strokeMin, std::int32_t strokeMax, const QString& title,
                     QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const PlotLayout l = LayoutFor(samples, strokeMin, strokeMax, size);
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
    const double tStep = NiceStep(l.T1 - l.T0, 10);
    for (double t = std::ceil(l.T0 / tStep) * tStep; t <= l.T1 + 1e-9; t += tStep) {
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

    const double vStep = NiceStep(l.V1 - l.V0, 8);
    for (double v = std::ceil(l.V0 / vStep) * vStep; v <= l.V1 + 1e-9; v += vStep) {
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

    p.save();
    p.setClipRect(l.Traces);
    for (std::size_t a = 0; a < 6; ++a)
        DrawTrace(p, l, samples, a);
    p.restore();

    for (std::size_t a = 0; a < 6; ++a) {
        const double y = l.Traces.top() + 10 + 22 * static_cast<double>(a);
        p.fillRect(QRectF(l.Traces.right() + 15, y - 2, 24, 4), ActuatorColour(a));
        p.setPen(ink);
        p.drawText(QRectF(l.Traces.right() + 45, y - 9, Right - 50, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("actuator %1").arg(a + 1));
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
            if (!((samples[i].Effects >> (k - 1)) & 1)) continue;
            std::size_t j = i;
            while (j + 1 < samples.size() && ((samples[j + 1].Effects >> (k - 1)) & 1))
                ++j;
            const double tEnd =
                j + 1 < samples.size() ? samples[j + 1].AtSeconds : samples[j].AtSeconds;
            const double x0 = l.X(samples[i].AtSeconds), x1 = std::max(l.X(tEnd), x0 + 1);
            p.fillRect(QRectF(x0, lane.top() + 2, x1 - x0, lane.height() - 4), on);
            i = j;
        }
    }

    for (const auto& e : events) {
        if (e.AtSeconds < l.T0 || e.AtSeconds > l.T1) continue;
        const double x = l.X(e.AtSeconds);
        p.setPen(e.Release ? QPen(QColor(0x2c, 0xa0, 0x2c), 1.5, Qt::DashLine) : QPen(Qt::red, 2));
        p.drawLine(QPointF(x, l.Traces.top()), QPointF(x, l.Effects.bottom()));
    }
    p.setPen(ink);
    p.setBrush(Qt::NoBrush);
    p.drawRect(l.Traces);
    p.drawRect(l.Effects);
    p.end();
    return image;
}

} // namespace kestrel::tools
