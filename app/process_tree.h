#pragma once
// The processes of the games the console starts. A game runs until the last
// process that came from it has ended, not only the one the console started:
// a store's launcher that starts the real game and exits leaves the game
// running, and the game's profile must hold while it plays. How a game's
// processes are told from all others is the platform's own business
// (process_tree_linux.cpp: the console is their subreaper).
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrel {

// How one process ended.
struct ProcessEnd {
    bool Signalled = false; // killed by a signal rather than exiting
    int Code = 0;           // the exit code, or the signal's number; -1 when unknown
};

class GameProcessTrees {
  public:
    // Called on the thread that started the games, from its event loop.
    struct Events {
        // The process the console started ended; `remaining` of the game's
        // other processes still run.
        std::function<void(quint64 game, ProcessEnd end, std::size_t remaining)> FirstEnded;
        // The game's last process, `pid`, ended: nothing of the game runs.
        // Comes after FirstEnded, in the same call when nothing remained.
        std::function<void(quint64 game, qint64 pid)> LastEnded;
    };

    explicit GameProcessTrees(Events events);
    // Stops following the games; their processes run on.
    ~GameProcessTrees();
    GameProcessTrees(const GameProcessTrees&) = delete;
    GameProcessTrees& operator=(const GameProcessTrees&) = delete;

    // Starts `program` with `arguments` in `folder` (empty: the console's),
    // never through a shell, as game `game` (a number of the caller's,
    // unique among the games followed). Returns the process's id, or -1
    // with `problem` set.
    qint64 Start(quint64 game, const QString& program, const QStringList& arguments,
                 const QString& folder, QString& problem);
    // The game's processes known to run, the started one included.
    std::size_t Processes(quint64 game) const;
    // Asks every process of the game to end (Linux: SIGTERM; Windows: the
    // job is terminated); their ends come through the events as usual.
    // Returns how many were asked.
    std::size_t Terminate(quint64 game);

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The environment a game starts with: the console's, without what speaks
// for the console's own service (the service manager's notification socket
// and watchdog, the sockets it passed), which a game must neither use nor
// hand on: a game's "READY=1" or a missed watchdog ping would be taken for
// the console's. Each entry "NAME=value", as the bytes stand.
std::vector<std::string> GameEnvironment(const std::vector<std::string>& consoleEnvironment);

// What the system calls a signal that ended a process ("Killed"); Windows
// ends processes by no signal, so its twin only numbers it.
QString SignalDescription(int signal);

} // namespace kestrel
