#pragma once
// The seat-state panel of the main window: what the platform does, whether
// its frames reach the controller, and each fault that keeps games or the
// records from working, in words and colour large enough to read from the
// operator's chair. It renders only what the session reports; the status
// line beside it stays the games' and the platform's.
#include <QFont>
#include <QFrame>
#include <vector>

#include "session/seat_state.h"
#include "ui/operator_texts.h"

class QLabel;
class QVBoxLayout;

namespace kestrel {

QColor SeverityColour(Severity level);

class SeatStateView : public QFrame {
    Q_OBJECT
  public:
    explicit SeatStateView(QWidget* parent = nullptr);

    // The first two lines (the platform, the controller) wear `headline`,
    // the fault lines under them `line`. When several faults with long
    // texts would not fit, all lines step down to `compactHeadline` and
    // `compactLine`: smaller, but every word still in view.
    void SetFonts(const QFont& headline, const QFont& line, const QFont& compactHeadline,
                  const QFont& compactLine);
    void Show(const SeatState& state);

    const SeatState& Shown() const { return shown_; }
    // The lines shown, top first.
    std::vector<QLabel*> Lines() const;
    // The height the shown lines take at the panel's width.
    int ContentHeight() const;
    bool Compact() const { return compact_; }

  private:
    QLabel* LineAt(std::size_t index);
    void Render();
    void ApplyFonts(const QFont& headline, const QFont& line);

    SeatState shown_;
    QFont headline_;
    QFont line_;
    QFont compactHeadline_;
    QFont compactLine_;
    QVBoxLayout* column_ = nullptr;
    std::vector<QLabel*> labels_;
    std::size_t used_ = 0;
    bool compact_ = false;
};

} // namespace kestrel
