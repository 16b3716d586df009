// The games' process trees on Linux. The console makes itself the child
// subreaper of everything it starts: a process of a game whose parent ends
// is handed to the console instead of to init, so every process that came
// from a game stays a descendant of the console, and the game has ended
// when the console has no child of it left. Each game starts in a session
// of its own, whose id is the started process's; a process handed to the
// console belongs to the game whose session it is in, or, where it made a
// session of its own, to the game whose mark its environment carries.
// Children are reaped one by one by their pid (never waitpid(-1)), so a
// child that some other part of the program started is left to its owner.
//
// A subreaper rather than a cgroup per game: it works for any user, in any
// service manager or none, and needs no delegated cgroup tree.
#include "app/process_tree.h"

#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/log_categories.h"

namespace kestrel {

namespace {

// What a game's processes carry in their environment, as a process of the
// game that starts a session of its own is still told by it.
constexpr std::string_view MarkName = "KESTREL_GAME_TREE";

// How often the children are looked over while a game runs: for processes
// handed over while the one that bore them was not the console's own
// child, and where the kernel offers no process file descriptor (before
// Linux 5.3), for every end.
constexpr int SweepMs = 1000;
constexpr int PollMs = 200;

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

// A small file of /proc, whole or up to `limit` bytes; empty when it cannot
// be read (the process has gone, or is not ours to look into).
std::string ReadProcFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// The session and parent of a process from its stat line, whose name field
// may hold spaces and parentheses: the fields after the last ')' are
// "state ppid pgrp session".
bool SessionAndParent(pid_t pid, pid_t& session, pid_t& parent) {
    const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat", 1024);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    long ppid = 0, pgrp = 0, sid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &sid) != 4)
        return false;
    session = static_cast<pid_t>(sid);
    parent = static_cast<pid_t>(ppid);
    return true;
}

// The mark in a process's environment, empty where it has none.
std::string MarkOf(pid_t pid) {
    const std::string env = ReadProcFile("/proc/" + std::to_string(pid) + "/environ", 1 << 20);
    const std::string prefix = std::string(MarkName) + '=';
    for (std::size_t at = 0; at < env.size();) {
        const std::size_t end = std::min(env.find('\0', at), env.size());
        const std::string_view entry(env.data() + at, end - at);
        if (entry.starts_with(prefix)) return std::string(entry.substr(prefix.size()));
        at = end + 1;
    }
    return {};
}

bool IsNumber(const char* s) {
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The console's children, whichever of its threads bore them or was handed
// them. Where the kernel lists no children per thread, every process's
// parent is looked at.
std::vector<pid_t> Children() {
    std::vector<pid_t> out;
    bool listed = false;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* t = ::readdir(tasks)) {
            if (!IsNumber(t->d_name)) continue;
            const std::string path = std::string("/proc/self/task/") + t->d_name + "/children";
            if (::access(path.c_str(), R_OK) != 0) continue;
            listed = true;
            const std::string text = ReadProcFile(path, 1 << 20);
            const char* p = text.c_str();
            char* end = nullptr;
            for (long v = std::strtol(p, &end, 10); end != p; v = std::strtol(p, &end, 10)) {
                out.push_back(static_cast<pid_t>(v));
                p = end;
            }
        }
        ::closedir(tasks);
    }
    if (listed) return out;
    const pid_t self = ::getpid();
    if (DIR* all = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(all)) {
            if (!IsNumber(e->d_name)) continue;
            const auto pid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
            pid_t session = 0, parent = 0;
            if (SessionAndParent(pid, session, parent) && parent == self) out.push_back(pid);
        }
        ::closedir(all);
    }
    return out;
}

// Once for the process: from here on, orphans of everything the console
// starts are handed to it.
bool BecomeSubreaper() {
    static const bool done = [] {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0) return true;
        qCWarning(GamesLog,
                  "cannot follow the games' processes beyond the one started (%s): a game ends "
                  "for the console when that one ends",
                  std::strerror(errno));
        return false;
    }();
    return done;
}

// Starts the program as a direct child in a session of its own like a
// detached process (a signal to the console's terminal does not reach it),
// with the signal mask and handlers a fresh process has. Returns the pid,
// or -1 with the error.
pid_t Spawn(const QString& program, const QStringList& arguments, const QString& folder,
            const std::string& mark, int& error) {
    std::vector<QByteArray> args;
    args.push_back(QFile::encodeName(program));
    for (const QString& a : arguments)
        args.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> inherited;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with(std::string(MarkName) + '='))
            inherited.emplace_back(*e);
    std::vector<std::string> env = GameEnvironment(inherited);
    env.push_back(std::string(MarkName) + '=' + mark);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray where = QFile::encodeName(folder);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    if (!where.isEmpty()) ::posix_spawn_file_actions_addchdir_np(&actions, where.constData());
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, s);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

} // namespace

class GameProcessTrees::Impl {
  public:
    explicit Impl(Events events) : events_(std::move(events)) {
        sweep_.setInterval(SweepMs);
        QObject::connect(&sweep_, &QTimer::timeout, [this] { Sweep(); });
    }

    qint64 Start(quint64 game, const QString& program, const QStringList& arguments,
                 const QString& folder, QString& problem) {
        BecomeSubreaper();
        // Unique in the process, whichever launcher starts the game.
        static std::atomic<std::uint64_t> marks{0};
        const std::string mark = std::to_string(::getpid()) + '.' + std::to_string(++marks);
        int error = 0;
        const pid_t pid = Spawn(program, arguments, folder, mark, error);
        if (pid < 0) {
            problem = program + QStringLiteral(" failed to start: ") +
                      QString::fromLocal8Bit(std::strerror(error));
            return -1;
        }
        games_[game] = Game{pid, mark, 0, pid, {}};
        Adopt(pid, game, true);
        return pid;
    }

    std::size_t Processes(quint64 game) const {
        const auto it = games_.find(game);
        return it == games_.end() ? 0 : it->second.Count;
    }

    std::size_t Terminate(quint64 game) {
        const auto g = games_.find(game);
        if (g == games_.end()) return 0;
        std::size_t asked = 0;
        for (const auto& [pid, m] : members_)
            if (m->Game == game && ::kill(pid, SIGTERM) == 0) ++asked;
        // The started process leads a session of its own: the children it
        // still parents are in its process group, not yet among the members.
        if (::kill(-g->second.Session, SIGTERM) == 0 && asked == 0) ++asked;
        return asked;
    }

  private:
    struct Member {
        quint64 Game = 0; // 0: a process of no game followed, reaped all the same
        bool First = false;
        int PidFd = -1;
        std::unique_ptr<QSocketNotifier> Notifier;
        Member() = default;
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        ~Member() {
            if (Notifier) {
                // Possibly from within its own signal: deleted once that returns.
                Notifier->setEnabled(false);
                Notifier.release()->deleteLater();
            }
            if (PidFd >= 0) ::close(PidFd);
        }
    };
    struct Game {
        pid_t Session = -1; // the started process's, its session's id
        std::string Mark;
        std::size_t Count = 0;
        pid_t Last = -1; // the last of its processes to end
        std::optional<ProcessEnd> FirstEnd;
    };

    void Adopt(pid_t pid, quint64 game, bool first) {
        auto m = std::make_unique<Member>();
        m->Game = game;
        m->First = first;
        m->PidFd = OpenPidFd(pid);
        if (m->PidFd >= 0) {
            m->Notifier = std::make_unique<QSocketNotifier>(m->PidFd, QSocketNotifier::Read);
            QObject::connect(m->Notifier.get(), &QSocketNotifier::activated, [this] { Sweep(); });
        } else {
            sweep_.setInterval(PollMs);
        }
        if (game != 0) ++games_[game].Count;
        members_[pid] = std::move(m);
        if (!sweep_.isActive()) sweep_.start();
    }

    // Which followed game a child handed to the console came from; 0 for
    // none. A child in the console's own session was started by the console
    // itself, not by a game, and is left to whoever started it.
    std::optional<quint64> GameOf(pid_t pid) const {
        pid_t session = 0, parent = 0;
        if (!SessionAndParent(pid, session, parent) || session == ::getsid(0)) return std::nullopt;
        for (const auto& [id, g] : games_)
            if (g.Session == session) return id;
        const std::string mark = MarkOf(pid);
        if (!mark.empty())
            for (const auto& [id, g] : games_)
                if (g.Mark == mark) return id;
        return quint64{0};
    }

    void AdoptHandedOver() {
        for (const pid_t pid : Children()) {
            if (members_.contains(pid)) continue;
            if (const std::optional<quint64> game = GameOf(pid)) Adopt(pid, *game, false);
        }
    }

    // Reaps the followed children that ended; whether any did.
    bool ReapEnded() {
        bool any = false;
        for (auto it = members_.begin(); it != members_.end();) {
            siginfo_t info{};
            const int result =
                ::waitid(P_PID, static_cast<id_t>(it->first), &info, WEXITED | WNOHANG);
            if ((result == 0 && info.si_pid == 0) || (result != 0 && errno == EINTR)) {
                ++it;
                continue;
            }
            ProcessEnd end;
            if (result != 0) {
                end.Code = -1; // reaped elsewhere (ECHILD): ended, how is unknown
            } else if (info.si_code == CLD_EXITED) {
                end.Code = info.si_status;
            } else {
                end.Signalled = true;
                end.Code = info.si_status;
            }
            if (const auto g = games_.find(it->second->Game); g != games_.end()) {
                --g->second.Count;
                g->second.Last = it->first;
                if (it->second->First) g->second.FirstEnd = end;
            }
            it = members_.erase(it);
            any = true;
        }
        return any;
    }

    // A process's children are handed over before its end can be seen:
    // after each round of reaping, those of the reaped are among the
    // console's children and are taken on before a game is judged ended.
    void Sweep() {
        do
            AdoptHandedOver();
        while (ReapEnded());
        if (members_.empty()) sweep_.stop();

        std::vector<std::pair<quint64, ProcessEnd>> firstEnded;
        std::vector<std::pair<quint64, pid_t>> lastEnded;
        for (auto it = games_.begin(); it != games_.end();) {
            Game& g = it->second;
            if (g.FirstEnd) firstEnded.emplace_back(it->first, *g.FirstEnd);
            g.FirstEnd.reset();
            if (g.Count == 0) {
                lastEnded.emplace_back(it->first, g.Last);
                it = games_.erase(it);
            } else {
                ++it;
            }
        }
        // The state is settled before anyone hears of it.
        for (const auto& [game, end] : firstEnded)
            if (events_.FirstEnded) events_.FirstEnded(game, end, Processes(game));
        for (const auto& [game, pid] : lastEnded)
            if (events_.LastEnded) events_.LastEnded(game, pid);
    }

    Events events_;
    QTimer sweep_;
    std::map<pid_t, std::unique_ptr<Member>> members_; // the console's children followed
    std::map<quint64, Game> games_;
};

QString SignalDescription(int signal) {
    return QString::fromLocal8Bit(::strsignal(signal));
}

GameProcessTrees::GameProcessTrees(Events events)
    : impl_(std::make_unique<Impl>(std::move(events))) {}

GameProcessTrees::~GameProcessTrees() = default;

qint64 GameProcessTrees::Start(quint64 game, const QString& program, const QStringList& arguments,
                               const QString& folder, QString& problem) {
    return impl_->Start(game, program, arguments, folder, problem);
}

std::size_t GameProcessTrees::Processes(quint64 game) const {
    return impl_->Processes(game);
}

std::size_t GameProcessTrees::Terminate(quint64 game) {
    return impl_->Terminate(game);
}

} // namespace kestrel
