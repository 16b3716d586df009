#pragma once
// The diagnostics window: what the console sends, what it receives and
// drops, the controller link and the settings in force, refreshed four
// times a second while it is shown: as often as a person reads figures,
// and seldom enough to cost the console next to nothing. It reads nothing from the session
// directly: it asks for a snapshot through the event loop and renders what
// comes back, so it works whether the session runs in its thread or not.
// In service mode it also carries the service tools.
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "session/diagnostics_snapshot.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QScrollArea;
class QSlider;
class QTableWidget;

namespace kestrel {

class ConsoleSession;
class PositionTrace;

inline constexpr char DiagnosticsTitle[] = "诊断信息";
constexpr int DiagnosticsRefreshMs = 250;

class DiagnosticsWindow : public QDialog {
    Q_OBJECT
  public:
    explicit DiagnosticsWindow(ConsoleSession& session, QWidget* parent = nullptr);

    // Shows or hides the service tools.
    void SetServiceMode(bool on);
    bool ServiceMode() const { return serviceMode_; }
    bool RefreshTimerActive() const { return refresh_.isActive(); }
    // Sized to its contents but no larger than `available` (a screen's
    // free area, its title bar included), scrolling what does not fit, and
    // moved inside it.
    void FitInto(const QRect& available);
    QScrollArea* Scroller() const { return scroll_; }
    // The title with the frame rate, e.g. "诊断信息 — 20.0 帧/秒".
    static QString TitleFor(const DiagnosticsSnapshot& s);

  public slots:
    void Render(const kestrel::DiagnosticsSnapshot& s);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void RequestSnapshot();
    void RenderProfile(const DiagnosticsSnapshot& s);
    void BuildServicePanel();
    void Jog();
    void FitOnScreen();

    ConsoleSession& session_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    bool fitted_ = false;
    QTimer refresh_;
    QElapsedTimer pendingSince_;
    bool pending_ = false;
    bool serviceMode_ = false;

    std::array<QProgressBar*, 6> bars_{};
    std::array<QLabel*, 6> positions_{};
    std::array<QLabel*, 6> commanded_{};
    QLabel* frames_ = nullptr;
    QLabel* intervals_ = nullptr;
    std::array<QLabel*, 12> effects_{};
    std::optional<std::uint16_t> effectsShown_;
    std::vector<QLabel*> messageRows_; // rate, total per kind
    std::vector<QLabel*> dropRows_;
    QLabel* sender_ = nullptr;
    QLabel* gate_ = nullptr;
    QLabel* ramp_ = nullptr;
    QLabel* watch_ = nullptr;
    QLabel* link_ = nullptr;
    QLabel* ack_ = nullptr;
    QLabel* recorder_ = nullptr;
    QLabel* interlocks_ = nullptr;
    // The motion profile in force, the ride intensity, and a game's
    // positions before and after them.
    QLabel* profile_ = nullptr;
    QLabel* intensity_ = nullptr;
    QLabel* scaling_ = nullptr;
    QLabel* settingsFile_ = nullptr;
    QTableWidget* settings_ = nullptr;

    QGroupBox* service_ = nullptr;
    PositionTrace* trace_ = nullptr;
    QSlider* jogSlider_ = nullptr;
    std::array<QCheckBox*, 6> jogBoxes_{};
};

} // namespace kestrel
