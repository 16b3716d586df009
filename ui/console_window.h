#pragma once
// The operator console: the one window of the system. It renders what the
// console session reports (status, motion inputs, alerts), lists the games
// and turns the operator's clicks into the session's commands.
#include <QBrush>
#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/console_session.h"
#include "session/thread_handoff.h"
#include "ui/dialog_template.h"
#include "ui/window_fonts.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;

namespace kestrel {

class DiagnosticsWindow;
class ImageButton;
class SeatStateView;

inline constexpr char AboutEntryText[] = "关于 Kestrel(&A)...";
inline constexpr char DiagnosticsEntryText[] = "诊断信息";
inline constexpr char WindowTitle[] = "游戏互动系统";
// Message boxes carry the application's name.
inline constexpr char AppName[] = "Kestrel";

// The input boxes in the order they are read back.
inline constexpr int InputBoxes[] = {
    ctl::HandleFront, ctl::HandleBack, ctl::HandleLeft, ctl::HandleRight, ctl::ThreeAxis1,
    ctl::ThreeAxis2,  ctl::ThreeAxis3, ctl::SixAxis1,   ctl::SixAxis2,    ctl::SixAxis3,
    ctl::SixAxis4,    ctl::SixAxis5,   ctl::SixAxis6,   ctl::PoseU,       ctl::PoseV,
    ctl::PoseW,       ctl::PoseX,      ctl::PoseY,      ctl::PoseZ,
};
// The motion input that an input box shows.
std::int32_t& BoxField(MotionInputs& inputs, int boxId);

// The list shows at most this many games, the catalogue's GAME1 to GAME6.
constexpr int MaxListedGames = 6;

class ConsoleWindow : public QDialog {
    Q_OBJECT
  public:
    // The background tile is read from `background` at initialisation; the
    // black of the window stays where it cannot be read.
    explicit ConsoleWindow(ConsoleSession& session,
                           QString background = QStringLiteral("Black.bmp"),
                           QWidget* parent = nullptr);
    ~ConsoleWindow() override;

    ConsoleSession& Session() const { return session_; }

    // Window initialisation, then the modal loop; the result is QDialog's.
    int Run();
    // Everything that must happen before the window is first shown, ending
    // with the session's start-up (settings, endpoints, output cycle). Runs
    // once.
    bool Initialise();

    void ShowStatus(const QString& text);
    // The console's own account of the seat, in the panel under the list.
    void ShowSeatState(const SeatState& state);
    SeatStateView* SeatView() const { return seatView_; }
    // Writes the motion inputs into the input boxes.
    void ShowInputs(const MotionInputs& inputs);
    void ShowInputs();
    // Reads every box back into the motion inputs, in binding order; false,
    // after telling the operator, at the first box that is not a number or
    // when the front handle is outside 0..1024. The boxes read before a bad
    // one are taken all the same.
    bool ReadInputs();

    // The game list's entries, in catalogue order.
    void SetGameNames(const QStringList& names);
    // A game chosen from the list could not be started.
    void ShowGameStartFailed();
    // The ride intensity in force, as the session reports it; below 100 %
    // the status line says so.
    void ShowIntensity(std::int32_t percent);
    std::int32_t Intensity() const { return intensity_; }
    // The context menu's choice of a ride intensity.
    void ChooseIntensity(std::int32_t percent);
    // The context menu's ride timer: minutes from now, 0 cancels.
    void ChooseRideTimer(std::int32_t minutes);
    void ApplyWindowLook();
    void ApplyFonts();
    // Button 1: stop the cycle, read the boxes back, close with OK.
    void OnExit();
    // The about box, modal; frames keep leaving while it is open.
    void ShowAbout();

    QWidget* Control(int id) const;
    std::int32_t SelectedGame() const { return selectedGame_; }
    const WindowFonts* Fonts() const { return fonts_ ? &*fonts_ : nullptr; }
    const QPixmap& BackgroundImage() const { return background_; }

    // Service mode puts the service tools into the diagnostics window.
    void SetServiceMode(bool on);
    bool ServiceMode() const { return serviceMode_; }
    // Opens the diagnostics window (non-modal), or raises it when open.
    void OpenDiagnostics();
    DiagnosticsWindow* Diagnostics() const { return diagnostics_; }

  protected:
    // Every message box of the window goes through here, so that a test can
    // see the text without a nested loop waiting for a click.
    virtual void ShowMessage(const QString& text, const QString& caption, bool warning);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  public slots:
    void done(int result) override;

  signals:
    // The operator chose entry `index` of the game list (0 for the first);
    // every click is a choice, the selected entry's included.
    void gameChosen(int index);

  private:
    void CreateControls();
    void ReloadButtonImages();
    void OnGameListChoice();
    bool AddressedToWindow(QObject* watched) const;
    // The status line takes the width of its widest text, about its centre.
    void FitStatusLine();
    void ConnectRideTimer();
    void AddRideTimerMenu(QMenu& menu);

    // Runs a session operation in the session's thread: at once when that
    // is this thread, queued otherwise. The window never touches the
    // session's state directly.
    template <typename F> void Command(F&& f) { HandOff(&session_, std::forward<F>(f)); }
    // The boxes into the motion inputs, in binding order; boxes after one
    // that is not a number keep the values last shown.
    bool ReadBoxes(MotionInputs& inputs);

    ConsoleSession& session_;
    QString backgroundFile_;
    bool initialised_ = false;
    QIcon appIcon_;
    QPixmap background_;
    QBrush backgroundBrush_;
    std::optional<WindowFonts> fonts_;
    std::array<QPixmap, 4> buttonImages_; // exit, prepare, rise, fall

    std::int32_t selectedGame_ = 0;
    std::int32_t intensity_ = 100;
    QString underIntensity_; // the status line before the intensity covered it

    std::map<int, QWidget*> controlsById_;
    // Each control's final font, worked out at the first application; every
    // paint only compares against it.
    std::vector<std::pair<QWidget*, const QFont*>> fontPlan_;
    QListWidget* gameList_ = nullptr;
    std::array<ImageButton*, 4> imageButtons_{}; // exit, prepare, rise, fall
    QLabel* statusLabel_ = nullptr;
    SeatStateView* seatView_ = nullptr;
    std::vector<QLineEdit*> boxes_; // binding order
    MotionInputs shownInputs_;      // as the session last reported them

    DiagnosticsWindow* diagnostics_ = nullptr; // made when first opened
    bool serviceMode_ = false;
};

} // namespace kestrel
