#include "tools/trace_plot.h"

#include <QFontMetricsF>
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

void DrawTrace(QPainter& p, const PlotLayout& l, const std::vector<TraceSample>& s, std::size_t a,
               const QPen& pen) {
    const int columns = static_cast<int>(l.traces.width());
    if (s.size() <= static_cast<std::size_t>(2 * columns)) {
        QPolygonF line;
        for (const auto& x : s)
            line << QPointF(l.X(x.atSeconds), l.Y(x.positions[a]));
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
    std::int32_t last = s.front().positions[a];
    for (int c = 0; c < columns && i < s.size(); ++c) {
        const double tEnd = l.t0 + (c + 1) * (l.t1 - l.t0) / columns;
        std::int32_t lo = last, hi = last;
        for (; i < s.size() && (s[i].atSeconds <= tEnd || c == columns - 1); ++i) {
            lo = std::min(lo, s[i].positions[a]);
            hi = std::max(hi, s[i].positions[a]);
            last = s[i].positions[a];
        }
        const double top = l.Y(hi), bottom = l.Y(lo);
        const int x = static_cast<int>(l.traces.left()) + c - width / 2;
        const int y = static_cast<int>(std::floor(top - width / 2.0));
        const int h = std::max(width, static_cast<int>(std::ceil(bottom - top)) + width);
        p.fillRect(QRect(x, y, width, h), colour);
    }
}

// Labels in a few rows along the top of the traces; a label that finds no
// room is left out, its line still drawn.
void DrawMarks(QPainter& p, const PlotLayout& l, const std::vector<PlotMark>& marks) {
    constexpr int Rows = 3;
    constexpr double RowHeight = 15;
    double rowEnd[Rows];
    for (double& e : rowEnd)
        e = -1e9;
    QFont font = p.font();
    font.setPixelSize(11);
    p.save();
    p.setFont(font);
    const QFontMetricsF metrics(font);
    for (const PlotMark& m : marks) {
        if (m.atSeconds < l.t0 || m.atSeconds > l.t1) continue;
        const double x = l.X(m.atSeconds);
        const QColor colour = MarkColour(m.kind);
        p.setPen(m.kind == PlotMark::Kind::Safety ? QPen(colour, 1.5)
                                                  : QPen(colour, 1, Qt::DashLine));
        p.drawLine(QPointF(x, l.traces.top()), QPointF(x, l.effects.bottom()));
        if (m.label.isEmpty()) continue;
        const double width = metrics.horizontalAdvance(m.label) + 6;
        for (int row = 0; row < Rows; ++row) {
            if (x < rowEnd[row] + 4) continue;
            const QRectF box(x + 2, l.traces.top() + 2 + row * RowHeight, width, RowHeight - 2);
            if (box.right() > l.traces.right()) break;
            p.fillRect(box, QColor(255, 255, 255, 220));
            p.setPen(colour);
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, m.label);
            rowEnd[row] = box.right();
            break;
        }
    }
    p.restore();
}

} // namespace

QRectF PlotLayout::Lane(int output) const {
    const double h = effects.height() / 12;
    return {effects.left(), effects.top() + (output - 1) * h, effects.width(), h};
}

QColor ActuatorColour(std::size_t index) {
    static const QColor colours[6] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                                      QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                                      QColor(0x8c, 0x56, 0x4b), QColor(0x17, 0xbe, 0xcf)};
    return colours[index % 6];
}

QColor CommandedColour(std::size_t index) {
    // A third of the colour on white: plainly the same actuator, plainly not
    // what was sent.
    const QColor c = ActuatorColour(index);
    const auto faint = [](int v) { return 255 - (255 - v) / 3; };
    return QColor(faint(c.red()), faint(c.green()), faint(c.blue()));
}

QColor MarkColour(PlotMark::Kind kind) {
    return kind == PlotMark::Kind::Safety ? QColor(0xd6, 0x27, 0x28) : QColor(0x55, 0x55, 0x55);
}

PlotLayout LayoutFor(const std::vector<TraceSample>& samples, std::int32_t strokeMin,
                     std::int32_t strokeMax, QSize size) {
    PlotLayout l;
    const double w = size.width() - Left - Right;
    const double h = size.height() - Top - Bottom - Gap;
    l.traces = QRectF(Left, Top, w, h * 0.68);
    l.effects = QRectF(Left, Top + h * 0.68 + Gap, w, h * 0.32);
    l.v0 = strokeMin;
    l.v1 = strokeMax;
    for (const auto& s : samples)
        for (std::int32_t v : s.positions) {
            l.v0 = std::min<double>(l.v0, v);
            l.v1 = std::max<double>(l.v1, v);
        }
    // A little room above and below: actuators resting at the stroke's ends
    // are the usual case and must not vanish into the frame.
    const double pad = (l.v1 - l.v0) * 0.03;
    l.v0 -= pad;
    l.v1 += pad;
    if (!samples.empty()) {
        l.t0 = samples.front().atSeconds;
        l.t1 = std::max(samples.back().atSeconds, l.t0 + 0.001);
    }
    return l;
}

PlotLayout LayoutFor(const std::vector<TraceSample>& samples, const PlotExtras& extras,
                     std::int32_t strokeMin, std::int32_t strokeMax, QSize size) {
    std::vector<TraceSample> all = samples;
    all.insert(all.end(), extras.commanded.begin(), extras.commanded.end());
    std::sort(all.begin(), all.end(),
              [](const TraceSample& a, const TraceSample& b) { return a.atSeconds < b.atSeconds; });
    PlotLayout l = LayoutFor(all, strokeMin, strokeMax, size);
    // A command just before the first frame (prepare, then the ramp's first
    // step 50 ms later) belongs in the picture.
    if (!all.empty())
        for (const PlotMark& m : extras.marks) {
            l.t0 = std::min(l.t0, m.atSeconds);
            l.t1 = std::max(l.t1, m.atSeconds);
        }
    return l;
}

QImage DrawTracePlot(const std::vector<TraceSample>& samples, const std::vector<EStopEvent>& events,
                     std::int32_t strokeMin, std::int32_t strokeMax, const QString& title,
                     QSize size, const PlotExtras& extras) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    const PlotLayout l = LayoutFor(samples, extras, strokeMin, strokeMax, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(13);
    p.setFont(font);
    const QColor grid(0xdd, 0xdd, 0xdd), ink(0x33, 0x33, 0x33);

    p.setPen(ink);
    p.drawText(QRectF(Left, 10, l.traces.width(), Top - 15), Qt::AlignLeft | Qt::AlignVCenter,
               title);

    // Time grid through both panels.
    const double tStep = NiceStep(l.t1 - l.t0, 10);
    for (double t = std::ceil(l.t0 / tStep) * tStep; t <= l.t1 + 1e-9; t += tStep) {
        const double x = l.X(t);
        p.setPen(grid);
        p.drawLine(QPointF(x, l.traces.top()), QPointF(x, l.traces.bottom()));
        p.drawLine(QPointF(x, l.effects.top()), QPointF(x, l.effects.bottom()));
        p.setPen(ink);
        p.drawText(QRectF(x - 40, l.effects.bottom() + 4, 80, 18), Qt::AlignCenter,
                   QString::number(t, 'g', 6));
    }
    p.drawText(QRectF(l.effects.left(), l.effects.bottom() + 22, l.effects.width(), 18),
               Qt::AlignCenter, QStringLiteral("time (s)"));

    const double vStep = NiceStep(l.v1 - l.v0, 8);
    for (double v = std::ceil(l.v0 / vStep) * vStep; v <= l.v1 + 1e-9; v += vStep) {
        const double y = l.Y(v);
        p.setPen(grid);
        p.drawLine(QPointF(l.traces.left(), y), QPointF(l.traces.right(), y));
        p.setPen(ink);
        p.drawText(QRectF(0, y - 9, Left - 8, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v, 'g', 7));
    }
    // The stroke itself, where the scale was widened past it.
    p.setPen(QPen(ink, 1, Qt::DashLine));
    for (double v : {double(strokeMin), double(strokeMax)})
        p.drawLine(QPointF(l.traces.left(), l.Y(v)), QPointF(l.traces.right(), l.Y(v)));

    p.save();
    p.setClipRect(l.traces);
    for (std::size_t a = 0; a < 6 && !extras.commanded.empty(); ++a)
        DrawTrace(p, l, extras.commanded, a, QPen(CommandedColour(a), 3));
    for (std::size_t a = 0; a < 6; ++a)
        DrawTrace(p, l, samples, a, QPen(ActuatorColour(a), 1.5));
    p.restore();

    for (std::size_t a = 0; a < 6; ++a) {
        const double y = l.traces.top() + 10 + 22 * static_cast<double>(a);
        p.fillRect(QRectF(l.traces.right() + 15, y - 2, 24, 4), ActuatorColour(a));
        p.setPen(ink);
        p.drawText(QRectF(l.traces.right() + 45, y - 9, Right - 50, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("actuator %1").arg(a + 1));
    }
    if (!extras.commanded.empty()) {
        const double y = l.traces.top() + 10 + 22 * 6.5;
        p.fillRect(QRectF(l.traces.right() + 15, y - 2, 24, 4), CommandedColour(0));
        p.setPen(ink);
        p.drawText(QRectF(l.traces.right() + 45, y - 9, Right - 50, 18),
                   Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("commanded"));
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
            if (!((samples[i].effects >> (k - 1)) & 1)) continue;
            std::size_t j = i;
            while (j + 1 < samples.size() && ((samples[j + 1].effects >> (k - 1)) & 1))
                ++j;
            const double tEnd =
                j + 1 < samples.size() ? samples[j + 1].atSeconds : samples[j].atSeconds;
            const double x0 = l.X(samples[i].atSeconds), x1 = std::max(l.X(tEnd), x0 + 1);
            p.fillRect(QRectF(x0, lane.top() + 2, x1 - x0, lane.height() - 4), on);
            i = j;
        }
    }

    DrawMarks(p, l, extras.marks);
    for (const auto& e : events) {
        if (e.atSeconds < l.t0 || e.atSeconds > l.t1) continue;
        const double x = l.X(e.atSeconds);
        p.setPen(e.release ? QPen(QColor(0x2c, 0xa0, 0x2c), 1.5, Qt::DashLine) : QPen(Qt::red, 2));
        p.drawLine(QPointF(x, l.traces.top()), QPointF(x, l.effects.bottom()));
    }
    p.setPen(ink);
    p.setBrush(Qt::NoBrush);
    p.drawRect(l.traces);
    p.drawRect(l.effects);
    p.end();
    return image;
}

} // namespace kestrel::tools
