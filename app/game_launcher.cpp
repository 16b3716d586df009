#include "app/game_launcher.h"

#include <QElapsedTimer>

#include "core/ini_reader.h"
#include "service/log_categories.h"
#include "session/thread_handoff.h"
#include "ui/console_window.h"

namespace kestrel {

QString DescribeGameExit(const GameExit& e) {
    const QString after =
        QStringLiteral("after %1 s").arg(static_cast<double>(e.AfterMs) / 1000.0, 0, 'f', 1);
    if (e.Signalled)
        return QStringLiteral("killed by signal %1 (%2) %3")
            .arg(e.Code)
            .arg(SignalDescription(e.Code), after);
    return QStringLiteral("exit code %1 %2").arg(e.Code).arg(after);
}

bool GameFailedToStart(const GameExit& e) {
    // A quick end with code 0 is a normal end, and a late failure is a game that did run. The -1
    // that Reap stores for an unknown end is not zero, so it counts as failed when it comes early.
    return (e.Signalled || e.Code != 0) && e.AfterMs < GameEarlyEndMs;
}

GameLauncher::GameLauncher(QString consoleFolder, QString workingFolder, QObject* parent)
    : QObject(parent), consoleFolder_(std::move(consoleFolder)),
      workingFolder_(std::move(workingFolder)),
      processes_(GameProcessTrees::Events{
          [this](quint64 launch, ProcessEnd end, std::size_t remaining) {
              FirstEnded(launch, end, remaining);
          },
          [this](quint64 launch, qint64 pid) { LastEnded(launch, pid); }}) {
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    nowMs_ = [clock] { return clock->elapsed(); };
}

// Defined here because FollowedGame is a complete type only in this file. Games still running are
// not stopped; only their records go.
GameLauncher::~GameLauncher() = default;

void GameLauncher::Load(const std::string& cataloguePath) {
    // A file that cannot be read counts as empty text and gives no games.
    catalogue_ = ParseGameCatalogue(ReadFileBytes(cataloguePath).value_or(std::string()));
}

QStringList GameLauncher::Names() const {
    QStringList names;
    // The order is that of the catalogue, so a position in this list is the index Launch expects.
    for (std::int32_t i = 0; i < catalogue_.GameSum; ++i)
        names << DecodeCatalogueText(catalogue_.Games[static_cast<std::size_t>(i)].GameName);
    return names;
}

std::vector<std::string> GameLauncher::ForRecordings() const {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < catalogue_.GameSum; ++i) {
        const GameEntry& g = catalogue_.Games[static_cast<std::size_t>(i)];
        // Each game is one text, its name and command line parted by a tab.
        out.push_back((DecodeCatalogueText(g.GameName) + u'\t' + DecodeCatalogueText(g.GamePath))
                          .toStdString());
    }
    return out;
}

bool GameLauncher::Launch(int index) {
    if (index < 0 || index >= catalogue_.GameSum) return false;
    const GameEntry& game = catalogue_.Games[static_cast<std::size_t>(index)];
    const QString name = DecodeCatalogueText(game.GameName);
    GameStart start =
        ResolveGameStart(DecodeCatalogueText(game.GamePath), consoleFolder_, workingFolder_);
    const quint64 launch = launches_ + 1;
    qint64 pid = -1;
    if (start.Problem.isEmpty())
        pid =
            processes_.Start(launch, start.Program, start.Arguments, workingFolder_, start.Problem);
    if (!start.Problem.isEmpty()) {
        qCWarning(GamesLog, "game %d \"%s\" cannot be started: %s", index + 1, qUtf8Printable(name),
                  qUtf8Printable(start.Problem));
        emit launchFailed(index, start.Problem);
        return false;
    }
    launches_ = launch;
    running_[launch] = FollowedGame{index, name, pid, nowMs_(), {}, false};
    qCInfo(GamesLog, "game %d \"%s\" started: %s (process %lld)", index + 1, qUtf8Printable(name),
           qUtf8Printable(start.Program), static_cast<long long>(pid));
    // The profile holds from here, before the game's first message.
    emit gameStarted(index, launch, name, game.Profile);
    return true;
}

void GameLauncher::FirstEnded(quint64 launch, ProcessEnd end, std::size_t remaining) {
    const auto it = running_.find(launch);
    if (it == running_.end()) return;
    FollowedGame& g = it->second;
    g.First = GameExit{end.Signalled, end.Code, nowMs_() - g.StartedMs};
    if (remaining == 0) return; // the game ends with it
    g.OthersRanOn = true;
    qCInfo(GamesLog,
           "game %d \"%s\" (process %lld) %s; %zu of its processes run on: the game runs until "
           "the last ends",
           g.Index + 1, qUtf8Printable(g.Name), static_cast<long long>(g.Pid),
           qUtf8Printable(DescribeGameExit(g.First)), remaining);
}

void GameLauncher::LastEnded(quint64 launch, qint64 pid) {
    const auto it = running_.find(launch);
    if (it == running_.end()) return;
    const FollowedGame g = it->second;
    running_.erase(it);
    QString how = DescribeGameExit(g.First);
    // A start that left others running did start, however it ended.
    const bool failed = !g.OthersRanOn && GameFailedToStart(g.First);
    if (g.OthersRanOn) {
        const qint64 afterMs = nowMs_() - g.StartedMs;
        how += QStringLiteral(", its last process ended after %1 s")
                   .arg(static_cast<double>(afterMs) / 1000.0, 0, 'f', 1);
        qCInfo(GamesLog, "game %d \"%s\" ended: its last process (process %lld) ended after %.1f s",
               g.Index + 1, qUtf8Printable(g.Name), static_cast<long long>(pid),
               static_cast<double>(afterMs) / 1000.0);
    } else if (failed) {
        qCWarning(GamesLog, "game %d \"%s\" (process %lld) could not start: it ended, %s",
                  g.Index + 1, qUtf8Printable(g.Name), static_cast<long long>(g.Pid),
                  qUtf8Printable(how));
    } else {
        qCInfo(GamesLog, "game %d \"%s\" (process %lld) ended: %s", g.Index + 1,
               qUtf8Printable(g.Name), static_cast<long long>(g.Pid), qUtf8Printable(how));
    }
    emit gameEnded(g.Index, launch, how);
    if (failed) emit launchFailed(g.Index, QStringLiteral("it ended at once, ") + how);
}

std::size_t GameLauncher::StopAll() {
    std::size_t asked = 0;
    for (const auto& [launch, game] : running_) {
        const std::size_t n = processes_.Terminate(launch);
        qCInfo(GamesLog, "ending %s: %zu processes asked to end", qUtf8Printable(game.Name), n);
        asked += n;
    }
    return asked;
}

void ConnectGameList(ConsoleWindow& window, GameLauncher& launcher) {
    // The names are handed over once, so the catalogue must be loaded before this call.
    window.SetGameNames(launcher.Names());
    QObject::connect(&window, &ConsoleWindow::gameChosen, &launcher, &GameLauncher::Launch);
    QObject::connect(&launcher, &GameLauncher::launchFailed, &window,
                     [&window] { window.ShowGameStartFailed(); });
    ConsoleSession* session = &window.Session();
    QObject::connect(
        &launcher, &GameLauncher::gameStarted, &window,
        [session](int, quint64 launch, const QString& name, const GameProfileKeys& profile) {
            // Launch number, name and profile are captured by value: the references are good only
            // during the signal, and the closure must not depend on when HandOff runs it.
            HandOff(session, [session, launch, name, profile] {
                session->GameStarted(launch, name, profile);
            });
        });
    QObject::connect(&launcher, &GameLauncher::gameEnded, &window,
                     [session](int, quint64 launch, const QString& how) {
                         HandOff(session,
                                 [session, launch, how] { session->GameEnded(launch, how); });
                     });
}

} // namespace kestrel
