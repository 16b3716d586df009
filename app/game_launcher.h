#pragma once
// Starts the games of the catalogue when the operator chooses them, each as
// a process of its own, never through a shell, in the console's working
// folder, and follows each until the last of its processes ends (a
// launcher that starts the real game and exits leaves the game running).
// The console never waits for a game: one still running when the console
// closes runs on.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/game_catalogue.h"
#include "app/process_tree.h"

namespace kestrel {

class ConsoleWindow;

// A game that ends with an error or a signal this soon after its start did
// not start, as far as the operator is concerned.
constexpr qint64 GameEarlyEndMs = 3000;

// How the process the console started for a game ended.
struct GameExit {
    bool Signalled = false; // killed by a signal rather than exiting
    int Code = 0;           // the exit code, or the signal's number
    qint64 AfterMs = 0;     // since its start
};
// "exit code 1", "signal 15 (Terminated)", with the time it ran.
QString DescribeGameExit(const GameExit& exit);
// Whether the end means the game could not start: an error or a signal
// within GameEarlyEndMs.
bool GameFailedToStart(const GameExit& exit);

class GameLauncher : public QObject {
    Q_OBJECT
  public:
    // Bare program names are looked up in consoleFolder first; games start
    // in workingFolder.
    GameLauncher(QString consoleFolder, QString workingFolder, QObject* parent = nullptr);
    // Stops following the games; they run on.
    ~GameLauncher() override;

    // Reads the catalogue; a missing file lists no game.
    void Load(const std::string& cataloguePath);
    const GameCatalogue& Catalogue() const { return catalogue_; }
    // The names as the list shows them, in catalogue order.
    QStringList Names() const;
    // "name<TAB>command line" for each game, for the recordings' header.
    std::vector<std::string> ForRecordings() const;

    // Starts game `index` (0 for GAME1); false, logged and reported through
    // launchFailed, when it cannot start.
    bool Launch(int index);
    // Games started and not yet ended.
    std::size_t Running() const { return running_.size(); }
    // Asks every process of every running game to end; their ends are
    // reported as usual. Returns how many processes were asked.
    std::size_t StopAll();
    // The processes of game `launch` known to run.
    std::size_t Processes(quint64 launch) const { return processes_.Processes(launch); }

    // The monotonic clock of the early-end rule, in milliseconds (tests).
    void SetClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

  signals:
    void launchFailed(int index, const QString& problem);
    // `launch` numbers the starts of this run from 1.
    void gameStarted(int index, quint64 launch, const QString& name,
                     const kestrel::GameProfileKeys& profile);
    void gameEnded(int index, quint64 launch, const QString& how);

  private:
    struct FollowedGame {
        int Index = 0;
        QString Name;
        qint64 Pid = -1;
        qint64 StartedMs = 0;
        GameExit First;
        bool OthersRanOn = false; // the started process left others running
    };
    void FirstEnded(quint64 launch, ProcessEnd end, std::size_t remaining);
    void LastEnded(quint64 launch, qint64 pid);

    QString consoleFolder_;
    QString workingFolder_;
    GameCatalogue catalogue_;
    std::function<qint64()> nowMs_;
    quint64 launches_ = 0;
    std::map<quint64, FollowedGame> running_;
    GameProcessTrees processes_; // last: its events reach the members above
};

// The window's list shows the launcher's games, a choice starts one, a game
// that cannot start shows on the status line, and the session learns of
// each start and end, for the game's motion profile.
void ConnectGameList(ConsoleWindow& window, GameLauncher& launcher);

} // namespace kestrel
