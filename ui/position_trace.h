#pragma once
// The last 20 s of the six positions the frames carried, as the controller
// simulator and kestrel-replay draw them: an incident is something people
// look at, not read. It keeps its own ring of the frames it was given, so
// that each snapshot hands over only the frames since the last one; drawn
// only when a snapshot arrives, and snapshots come only while the
// diagnostics window is shown.
#include <QPolygonF>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "session/diagnostics_snapshot.h"

namespace kestrel {

class PositionTrace : public QWidget {
    Q_OBJECT
  public:
    // Room for the session's own ring.
    static constexpr std::size_t Capacity = 512;

    explicit PositionTrace(QWidget* parent = nullptr);
    // Frames numbered from `from` on, oldest first. Those it already holds
    // are passed over; after a jump forward it keeps what follows the gap.
    void Add(std::uint64_t from, const std::vector<TracePoint>& points, std::int64_t nowUs,
             std::int32_t bottom, std::int32_t top);
    // The number of the first frame it lacks: what to ask for next.
    std::uint64_t Next() const { return next_; }
    QSize sizeHint() const override { return {420, 140}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<TracePoint> ring_ = std::vector<TracePoint>(Capacity);
    std::uint64_t begin_ = 0; // the oldest frame held
    std::uint64_t next_ = 0;
    std::int64_t nowUs_ = 0;
    std::int32_t low_ = 0;
    std::int32_t high_ = 20000;
    QPolygonF line_;
};

} // namespace kestrel
