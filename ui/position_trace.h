#pragma once
// The last 20 s of the six positions the frames carried, as the controller
// simulator and kestrel-replay draw them: an incident is something people
// look at, not read. Drawn only when a snapshot arrives, and snapshots come
// only while the diagnostics window is shown.
#include <QWidget>
#include <vector>

#include "session/diagnostics_snapshot.h"

namespace kestrel {

class PositionTrace : public QWidget {
    Q_OBJECT
  public:
    explicit PositionTrace(QWidget* parent = nullptr);
    void Show(const std::vector<TracePoint>& trace, std::int64_t nowUs, std::int32_t bottom,
              std::int32_t top);
    QSize sizeHint() const override { return {420, 140}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<TracePoint> trace_;
    std::int64_t nowUs_ = 0;
    std::int32_t low_ = 0;
    std::int32_t high_ = 20000;
};

} // namespace kestrel
