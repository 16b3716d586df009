#include "ui/position_trace.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>

namespace kestrel {

namespace {

// The controller simulator's colours, actuator 1 to 6.
QColor ActuatorColour(std::size_t a) {
    // Brightened for the dark background.
    constexpr QRgb colours[6] = {0x4fa3e0, 0xff9f3e, 0x4cd04c, 0xb497dd, 0xc49080, 0x37dedf};
    return QColor::fromRgb(colours[a % 6]);
}

} // namespace

PositionTrace::PositionTrace(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(110);
}

void PositionTrace::Add(std::uint64_t from, const std::vector<TracePoint>& points,
                        std::int64_t nowUs, std::int32_t bottom, std::int32_t top) {
    if (from > next_) begin_ = next_ = from; // frames were missed: a gap
    for (std::size_t i = next_ - from; i < points.size(); ++i)
        ring_[next_++ % Capacity] = points[i];
    begin_ = std::max(begin_, next_ - std::min<std::uint64_t>(next_, Capacity));
    nowUs_ = nowUs;
    low_ = std::min(bottom, top);
    high_ = std::max(bottom, top);
    update();
}

void PositionTrace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF area = rect().adjusted(4, 4, -4, -16);
    // Dark like the rest of the console.
    p.fillRect(rect(), QColor(12, 12, 12));
    p.setPen(QColor(0x3a, 0x3a, 0x3a));
    for (int i = 0; i <= 4; ++i) {
        const double y = area.top() + area.height() * i / 4.0;
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    p.setPen(QColor(0xc0, 0xc0, 0xc0));
    p.drawText(QRectF(area.left(), area.bottom() + 1, area.width(), 14), Qt::AlignLeft,
               QStringLiteral("−20 s"));
    p.drawText(QRectF(area.left(), area.bottom() + 1, area.width(), 14), Qt::AlignRight,
               QStringLiteral("现在"));
    constexpr std::int64_t windowUs = 20'000'000;
    std::uint64_t first = begin_;
    while (first < next_ && ring_[first % Capacity].AtUs <= nowUs_ - windowUs)
        ++first;
    if (first == next_ || high_ == low_) return;
    const auto x = [&](std::int64_t at) {
        return area.left() + area.width() * (1.0 - static_cast<double>(nowUs_ - at) /
                                                       static_cast<double>(windowUs));
    };
    const auto y = [&](std::int32_t v) {
        const double share = (static_cast<double>(std::clamp(v, low_, high_)) - low_) /
                             (static_cast<double>(high_) - low_);
        return area.bottom() - area.height() * share;
    };
    // Plain polylines, one pixel wide and not smoothed: a few hundred
    // points a line, drawn four times a second for as long as the window
    // is open, where a smoothed path cost several times as much.
    const auto count = static_cast<int>(next_ - first);
    line_.resize(count);
    for (std::size_t a = 0; a < 6; ++a) {
        for (int i = 0; i < count; ++i) {
            const TracePoint& t = ring_[(first + static_cast<std::uint64_t>(i)) % Capacity];
            line_[i] = QPointF(x(t.AtUs), y(t.Sent[a]));
        }
        p.setPen(QPen(ActuatorColour(a), 1));
        p.drawPolyline(line_);
    }
}

} // namespace kestrel
