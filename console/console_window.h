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

#include "console/console_session.h"
#include "console/game_catalogue.h"
#include "console/thread_handoff.h"
#include "console/window_fonts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSlider;

namespace kestrel {

class DiagnosticsWindow;
class ImageButton;

// The files the window reads at start. The settings and the catalogue sit in
// Parameters/ beside the executable; the background tile is looked up in the
// working folder, so an installation can dress the window without touching
// the program's folder.
struct ConsoleFiles {
    std::string Catalogue;
    std::string Settings;
    QString Background;
    static ConsoleFiles Installed();
    // Both settings files from another folder; the background as above.
    static ConsoleFiles InFolder(const std::string& folder);
};

// System command of the about entry; the low four bits are the platform's.
constexpr int AboutCommand = 16;
inline constexpr const char* AboutEntryText = "关于 Kestrel(&A)...";
inline constexpr const char* DiagnosticsEntryText = "诊断信息";
inline constexpr const char* WindowTitle = "游戏互动系统";
// Message boxes carry the application's name.
inline constexpr const char* AppName = "Kestrel";

class ConsoleWindow : public QDialog {
    Q_OBJECT
  public:
    explicit ConsoleWindow(ConsoleSession& session, ConsoleFiles files = ConsoleFiles::Installed(),
                           QWidget* parent = nullptr);
    ~ConsoleWindow() override;

    ConsoleSession& Session() const { return session_; }

    // Window initialisation, then the modal loop; the result is QDialog's.
    int DoModal();
    // Everything that must happen before the window is first shown, ending
    // with the session's start-up (settings, endpoints, output cycle). Runs
    // once.
    bool OnInitDialog();

    void ShowStatus(const QString& text);
    // Writes the motion inputs into the input boxes.
    void ShowInputs(const MotionInputs& inputs);
    void ShowInputs();
    // Reads every box back into the motion inputs, in binding order; false,
    // after telling the operator, at the first box that is not a number or
    // when the front handle is outside 0..1024. The boxes read before a bad
    // one are taken all the same.
    bool ReadInputs();

    void ActuatorJog();
    void LoadGameCatalogue();
    void LaunchSelectedGame();
    void ApplyWindowLook();
    void ApplyFonts();
    // Button 1: stop the cycle, read the boxes back, close with OK.
    void OnExit();
    void OnSysCommand(int command);

    QWidget* Control(int id) const;
    const GameCatalogue& Catalogue() const { return catalogue_; }
    std::int32_t SelectedGame() const { return selectedGame_; }
    std::int32_t SliderValue() const { return sliderValue_; }
    const WindowFonts* Fonts() const { return fonts_ ? &*fonts_ : nullptr; }
    const QPixmap& BackgroundImage() const { return background_; }

    // Service mode puts the hidden service tools into the diagnostics window.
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

  private:
    void CreateControls();
    void ReloadButtonImages();
    bool AddressedToWindow(QObject* watched) const;

    // Runs a session operation in the session's thread: at once when that
    // is this thread, queued otherwise. The window never touches the
    // session's state directly.
    template <typename F> void Command(F&& f) { HandOff(&session_, std::forward<F>(f)); }
    // The slider and the boxes in binding order; `count` boxes were read.
    bool ReadBoxes(InputBoxValues& values, int& count);

    ConsoleSession& session_;
    ConsoleFiles files_;
    bool initialised_ = false;
    bool jogging_ = false;
    QIcon appIcon_;
    QPixmap background_;
    QBrush backgroundBrush_;
    std::optional<WindowFonts> fonts_;
    std::array<QPixmap, 4> buttonImages_; // exit, prepare, rise, fall

    GameCatalogue catalogue_;
    std::int32_t selectedGame_ = 0;
    std::int32_t sliderValue_ = 0;

    std::map<int, QWidget*> controlsById_;
    // Each control's final font, worked out at the first application; every
    // paint only compares against it.
    std::vector<std::pair<QWidget*, const QFont*>> fontPlan_;
    QListWidget* gameList_ = nullptr;
    std::array<ImageButton*, 4> imageButtons_{}; // exit, prepare, rise, fall
    QLabel* statusLabel_ = nullptr;
    QSlider* jogSlider_ = nullptr;
    std::array<QCheckBox*, 6> jogBoxes_{};
    std::vector<QLineEdit*> boxes_; // binding order
    MotionInputs shownInputs_;      // as the session last reported them

    DiagnosticsWindow* diagnostics_ = nullptr; // made when first opened
    bool serviceMode_ = false;
};

} // namespace kestrel
