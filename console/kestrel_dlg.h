#pragma once
// The operator console: the one window of the system. It owns the controller
// and everything it needs, shows the motion inputs and the platform status,
// lists the games and turns the operator's clicks into controller operations.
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

#include "console/event_loop_port.h"
#include "console/game_catalogue.h"
#include "console/window_fonts.h"
#include "core/controller.h"
#include "net/open_sockets.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSlider;

namespace kestrel {

class CBitmapButton;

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
inline constexpr const char* WindowTitle = "游戏互动系统";
// Message boxes carry the application's name.
inline constexpr const char* AppName = "Kestrel";

class CKestrelDlg : public QDialog, public EventLoopPort, public Alerts {
    Q_OBJECT
public:
    explicit CKestrelDlg(ConsoleFiles files = ConsoleFiles::Installed(), QWidget* parent = nullptr);
    ~CKestrelDlg() override;

    Controller controller{*this};

    // Window initialisation, then the modal loop; the result is QDialog's.
    int DoModal();
    // Everything that must happen before the window is first shown, ending
    // with the output cycle. Runs once.
    bool OnInitDialog();

    // ControllerPort: the status line and the input boxes.
    void ShowStatus(std::string_view text) override;
    void ShowInputs() override;
    // Reads every box back into the motion inputs, in binding order; false,
    // after telling the operator, at the first box that is not a number or
    // when the front handle is outside 0..1024.
    bool ReadInputs();

    void ActuatorJog();
    void LoadGameCatalogue();
    void LaunchSelectedGame();
    void ApplyWindowLook();
    void ApplyFonts();
    // Button 1: stop the cycle, read the boxes back, close with OK.
    void OnExit();
    void OnSysCommand(int command);

    // Alerts: endpoint failures while opening the sockets.
    void ShowMessageBox(std::string_view text, std::string_view caption) override;

    QWidget* Control(int id) const;
    const GameCatalogue& Catalogue() const { return catalogue_; }
    std::int32_t SelectedGame() const { return selectedGame_; }
    std::int32_t SliderValue() const { return sliderValue_; }
    const WindowFonts* Fonts() const { return fonts_ ? &*fonts_ : nullptr; }
    const QPixmap& BackgroundImage() const { return background_; }

protected:
    // Every message box of the window goes through here, so that a test can
    // see the text without a nested loop waiting for a click.
    virtual void ShowMessage(const QString& text, const QString& caption, bool warning);
    // Opens both endpoints; a test replaces it to stay off the network.
    virtual void OpenEndpoints();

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

    struct Binding {
        QLineEdit* Box;
        std::int32_t* Value;
    };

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
    std::array<CBitmapButton*, 4> imageButtons_{}; // exit, prepare, rise, fall
    QLabel* statusLabel_ = nullptr;
    QSlider* jogSlider_ = nullptr;
    std::array<QCheckBox*, 6> jogBoxes_{};
    std::vector<Binding> bindings_; // binding order
};

} // namespace kestrel
