#include "app/console_app.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "app/game_launcher.h"
#include "core/settings.h"
#include "remote/seat_api.h"
#include "service/file_locations.h"
#include "service/log_categories.h"
#include "session/session_process.h"
#include "ui/console_window.h"

namespace kestrel {
namespace {

// A test hook, never set in service: KESTREL_TEST_BUSY_GUI_MS=N (1..1000)
// holds the window's thread in a busy wait for N ms once a second, so that a
// benchmark can show that a stalled window delays no frame. Unset, it makes
// nothing.
std::unique_ptr<QTimer> StartBusyGuiTestHook() {
    const int busyMs = std::min(qEnvironmentVariableIntValue("KESTREL_TEST_BUSY_GUI_MS"), 1000);
    if (busyMs <= 0) return nullptr;
    qCWarning(ConsoleLog, "test hook: the window's thread is held busy %d ms every second", busyMs);
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(1000);
    QObject::connect(timer.get(), &QTimer::timeout, [busyMs] {
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < busyMs) {
        }
    });
    timer->start();
    return timer;
}

// The seat's API starts and stops games through the window's own launcher,
// on the window's thread, as a click in the list would.
class LauncherGames final : public RemoteGames {
  public:
    explicit LauncherGames(GameLauncher& launcher) : launcher_(launcher) {}
    QObject* Context() override { return &launcher_; }
    QStringList Names() const override { return launcher_.Names(); }
    RemoteAnswer StartGame(std::int32_t position) override {
        if (position < 1 || position > launcher_.Names().size())
            return {false, QStringLiteral("no-such-game")};
        if (!launcher_.Launch(position - 1)) return {false, QStringLiteral("game-did-not-start")};
        return {};
    }
    RemoteAnswer StopGame() override {
        if (launcher_.Running() == 0) return {false, QStringLiteral("no-game-running")};
        launcher_.StopAll();
        return {};
    }

  private:
    GameLauncher& launcher_;
};

std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

} // namespace

void RunConsole(const ConsoleFiles& files, bool serviceMode) {
    GameLauncher games(QString::fromStdString(ExecutableFolder()), QDir::currentPath());
    games.Load(files.Catalogue);
    ConsoleWindow* shown = nullptr;
    const SessionProcess process(
        files.Settings,
        [&shown] {
            // Open message boxes first, then the window, as a close box would.
            QApplication::closeAllWindows();
            if (shown != nullptr) shown->close();
        },
        games.ForRecordings());
    LauncherGames remoteGames(games);
    // Before the window starts the session, so that the API hears its first state.
    const std::unique_ptr<SeatApiThread> api =
        StartSeatApi(ReadMotionSettings(files.Settings), FolderOf(files.Settings),
                     process.Session(), &remoteGames);
    ConsoleWindow window(process.Session(), files.Background);
    shown = &window;
    window.SetServiceMode(serviceMode);
    ConnectGameList(window, games);
    const std::unique_ptr<QTimer> busyGui = StartBusyGuiTestHook();
    window.Run();
    shown = nullptr;
}

} // namespace kestrel
