/*
 * Starts a chosen game as a child process, follows it until it ends and reports both events as
 * signals. Launch resolves and spawns the program, emits gameStarted and calls Follow; a process
 * descriptor or a timer then leads to Reap, which collects the exit status, and to Ended, which
 * drops the record and emits gameEnded. running_ holds the followed games by launch number, so two
 * runs of the same game stay apart. ConnectGameList ties the signals to the window and the
 * session.
 */
#include "app/game_launcher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/ini_reader.h"
#include "session/log_categories.h"
#include "session/thread_handoff.h"
#include "ui/console_window.h"

namespace kestrel {

namespace {

#ifndef P_PIDFD
// For system headers that lack the name; Reap needs it to wait on a descriptor instead of a pid.
constexpr idtype_t P_PIDFD = static_cast<idtype_t>(3);
#endif

// How often a game is looked at where the kernel offers no process file
// descriptor (before Linux 5.4).
constexpr int PollMs = 200;

// Returns -1 when the kernel refuses the call, and Follow then falls back to polling.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// Starts the game as a direct child, so that its exit code can be had, in
// a session of its own like a detached process (a signal to the console's
// terminal does not reach it), with the signal mask and handlers a fresh
// process has. Returns the pid, or the error.
pid_t Spawn(const QString& program, const QStringList& arguments, const QString& folder,
            int& error) {
    // args owns the strings and argv only points into them, so args must stay alive and unchanged
    // until posix_spawn returns.
    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray where = QFile::encodeName(folder);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The child changes folder before it executes the program, so a relative program path would be
    // taken from there. An empty folder leaves the child in the console's current one.
    if (!where.isEmpty()) ::posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    sigset_t none;
    // A child inherits the blocked signals of the calling thread and keeps them through exec, so
    // the mask is emptied. Neither this set nor the next has any effect without its flag in the
    // setflags call.
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Exec resets handlers by itself but keeps ignored signals ignored; listing them here puts
    // them back to their default in the game.
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, s);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    // The error number is the return value, not errno. The path is used as given, with no search
    // along PATH, so the caller must have resolved it.
    error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

} // namespace

// One child that has not been reaped yet. Follow sets either Notifier, together with PidFd, or
// Poll.
struct GameLauncher::FollowedGame {
    int Index = 0;
    QString Name;
    pid_t Pid = -1;
    qint64 StartedMs = 0;
    int PidFd = -1;
    std::unique_ptr<QSocketNotifier> Notifier;
    std::unique_ptr<QTimer> Poll;
    ~FollowedGame() {
        // The notifier must go before the descriptor is closed; otherwise it would watch a closed
        // number that the system may hand out again.
        Notifier.reset();
        if (PidFd >= 0) ::close(PidFd);
    }
};

QString DescribeGameExit(const GameExit& e) {
    // One decimal is shown: 1540 ms reads "after 1.5 s".
    const QString after =
        QStringLiteral("after %1 s").arg(static_cast<double>(e.AfterMs) / 1000.0, 0, 'f', 1);
    if (e.Signalled)
        return QStringLiteral("killed by signal %1 (%2) %3")
            .arg(e.Code)
            .arg(QString::fromLocal8Bit(::strsignal(e.Code)), after);
    return QStringLiteral("exit code %1 %2").arg(e.Code).arg(after);
}

bool GameFailedToStart(const GameExit& e) {
    // A quick end with code 0 is a normal end, and a late failure is a game that did run. The -1
    // that Reap stores for an unknown end is not zero, so it counts as failed when it comes early.
    return (e.Signalled || e.Code != 0) && e.AfterMs < GameEarlyEndMs;
}

GameLauncher::GameLauncher(QString consoleFolder, QString workingFolder, QObject* parent)
    : QObject(parent), consoleFolder_(std::move(consoleFolder)),
      workingFolder_(std::move(workingFolder)) {
    // Shared ownership lets the lambda be copied and keeps the clock alive as long as nowMs_ holds
    // it. An elapsed timer is used so that setting the system time does not change a measured run.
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
    // The index starts at 0, while the log lines add 1 to match the GAME1 numbering. An index out
    // of range gives no signal, only false.
    if (index < 0 || index >= catalogue_.GameSum) return false;
    const GameEntry& game = catalogue_.Games[static_cast<std::size_t>(index)];
    const QString name = DecodeCatalogueText(game.GameName);
    GameStart start =
        ResolveGameStart(DecodeCatalogueText(game.GamePath), consoleFolder_, workingFolder_);
    pid_t pid = -1;
    if (start.Problem.isEmpty()) {
        int error = 0;
        pid = Spawn(start.Program, start.Arguments, workingFolder_, error);
        if (pid < 0)
            start.Problem = start.Program + QStringLiteral(" failed to start: ") +
                            QString::fromLocal8Bit(std::strerror(error));
    }
    // Failures to resolve and failures to spawn both end up in Problem, so they are logged and
    // signalled in one place.
    if (!start.Problem.isEmpty()) {
        qCWarning(GamesLog, "game %d \"%s\" cannot be started: %s", index + 1, qUtf8Printable(name),
                  qUtf8Printable(start.Problem));
        emit launchFailed(index, start.Problem);
        return false;
    }
    const quint64 launch = ++launches_;
    qCInfo(GamesLog, "game %d \"%s\" started: %s (process %lld)", index + 1, qUtf8Printable(name),
           qUtf8Printable(start.Program), static_cast<long long>(pid));
    // The profile holds from here, before the game's first message.
    emit gameStarted(index, launch, name, game.Profile);
    // Follow comes after gameStarted, so no launch can be reported as ended before it was reported
    // as started. A game that dies in between is not lost: its exit status waits until Reap
    // collects it.
    Follow(index, launch, name, pid);
    return true;
}

void GameLauncher::Follow(int index, quint64 launch, const QString& name, qint64 pid) {
    auto r = std::make_unique<FollowedGame>();
    r->Index = index;
    r->Name = name;
    r->Pid = static_cast<pid_t>(pid);
    r->StartedMs = nowMs_();
    r->PidFd = OpenPidFd(r->Pid);
    if (r->PidFd >= 0) {
        ::fcntl(r->PidFd, F_SETFD, FD_CLOEXEC);
        // A process descriptor becomes readable when its process ends, so no timer is needed here.
        r->Notifier = std::make_unique<QSocketNotifier>(r->PidFd, QSocketNotifier::Read);
        connect(r->Notifier.get(), &QSocketNotifier::activated, this,
                [this, launch] { Reap(launch); });
    } else {
        r->Poll = std::make_unique<QTimer>();
        r->Poll->setInterval(PollMs);
        // The launch number is captured instead of the record, because the record may be gone when
        // a late event arrives; Reap looks it up again.
        connect(r->Poll.get(), &QTimer::timeout, this, [this, launch] { Reap(launch); });
        r->Poll->start();
    }
    // Stored last without a race: notifier and timer fire only from the event loop, which cannot
    // run before this function returns.
    running_[launch] = std::move(r);
}

void GameLauncher::Reap(quint64 launch) {
    const auto it = running_.find(launch);
    if (it == running_.end()) return;
    FollowedGame& r = *it->second;
    // Zeroed first because waitid also returns 0 when the child is still running, and then only a
    // zero si_pid tells the two apart.
    siginfo_t info{};
    const int result = r.PidFd >= 0
                           ? ::waitid(P_PIDFD, static_cast<id_t>(r.PidFd), &info, WEXITED | WNOHANG)
                           : ::waitid(P_PID, static_cast<id_t>(r.Pid), &info, WEXITED | WNOHANG);
    if (result == 0 && info.si_pid == 0) return; // not yet
    GameExit exit;
    // Measured when the end is noticed, so with polling it can come out up to about 200 ms too
    // long.
    exit.AfterMs = nowMs_() - r.StartedMs;
    if (result != 0) {
        // Reaped elsewhere (ECHILD): ended, how is unknown.
        exit.Code = -1;
    } else if (info.si_code == CLD_EXITED) {
        exit.Code = info.si_status;
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
        exit.Signalled = true;
        exit.Code = info.si_status;
    } else {
        return; // stopped or continued: it still runs
    }
    Ended(launch, exit);
}

void GameLauncher::Ended(quint64 launch, const GameExit& exit) {
    // The result is not tested, so the launch must still be in running_; Reap has just found it
    // there.
    const auto it = running_.find(launch);
    const int index = it->second->Index;
    const QString name = it->second->Name;
    const long long pid = it->second->Pid;
    // The fields are copied out above because this destroys the record. Doing it before the
    // signals means that their handlers no longer find the game among the running ones.
    running_.erase(it);
    const QString how = DescribeGameExit(exit);
    const bool failed = GameFailedToStart(exit);
    if (failed)
        qCWarning(GamesLog, "game %d \"%s\" (process %lld) could not start: it ended, %s",
                  index + 1, qUtf8Printable(name), pid, qUtf8Printable(how));
    else
        qCInfo(GamesLog, "game %d \"%s\" (process %lld) ended: %s", index + 1, qUtf8Printable(name),
               pid, qUtf8Printable(how));
    emit gameEnded(index, launch, how);
    // An early failure sends both signals, gameEnded first, although Launch has already returned
    // true for it.
    if (failed) emit launchFailed(index, QStringLiteral("it ended at once, ") + how);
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
