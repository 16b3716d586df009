// The games' process trees on Windows. Each game starts suspended, is put
// into a job object of its own and only then runs, so every process it
// starts, and every process those start, is in the job; the game has ended
// when the job has no process left. The job only counts: it does not limit
// the game and is not killed on close, so a console that ends or restarts
// leaves its games running. The started process's own end comes from its
// handle; the job's count is looked at every PollMs while a game runs.
#include "app/process_tree.h"

#include <QDir>
#include <QTimer>
#include <QWinEventNotifier>
#include <array>
#include <map>
#include <windows.h>

#include "service/log_categories.h"

namespace kestrel {

namespace {

constexpr int PollMs = 200;

// One argument as the C runtime's and CommandLineToArgvW's reading gives it
// back: quoted when it holds a blank or a quote, the backslashes before a
// quote doubled.
void AppendArgument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        line += c;
    }
    line.append(slashes * 2, L'\\');
    line += L'"';
}

QString WindowsMessage(DWORD error) {
    std::array<wchar_t, 512> text{};
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                         0, text.data(), static_cast<DWORD>(text.size()), nullptr);
    QString s = QString::fromWCharArray(text.data(), static_cast<qsizetype>(n)).trimmed();
    return s.isEmpty() ? QStringLiteral("error %1").arg(error) : s;
}

} // namespace

class GameProcessTrees::Impl {
  public:
    explicit Impl(Events events) : events_(std::move(events)) {
        poll_.setInterval(PollMs);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    }

    ~Impl() {
        for (auto& [id, g] : games_)
            g.Close();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    qint64 Start(quint64 game, const QString& program, const QStringList& arguments,
                 const QString& folder, QString& problem) {
        const std::wstring application = QDir::toNativeSeparators(program).toStdWString();
        std::wstring line;
        AppendArgument(line, application);
        for (const QString& a : arguments)
            AppendArgument(line, a.toStdWString());
        const std::wstring where = QDir::toNativeSeparators(folder).toStdWString();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        // The program itself, never a shell; no handle of the console's is
        // inherited. A group of its own: the console's Ctrl+C is not the game's.
        if (!::CreateProcessW(
                application.c_str(), line.data(), nullptr, nullptr, FALSE,
                CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                where.empty() ? nullptr : where.c_str(), &startup, &started)) {
            problem =
                program + QStringLiteral(" failed to start: ") + WindowsMessage(::GetLastError());
            return -1;
        }
        Game& g = games_[game];
        g.Pid = static_cast<qint64>(started.dwProcessId);
        g.Process = started.hProcess;
        g.Job = ::CreateJobObjectW(nullptr, nullptr);
        if (g.Job == nullptr || !::AssignProcessToJobObject(g.Job, started.hProcess)) {
            qCWarning(GamesLog,
                      "cannot follow the processes of %s beyond the one started (%s): the game "
                      "ends for the console when that one ends",
                      qUtf8Printable(program), qUtf8Printable(WindowsMessage(::GetLastError())));
            if (g.Job != nullptr) ::CloseHandle(g.Job);
            g.Job = nullptr;
        }
        ::ResumeThread(started.hThread);
        ::CloseHandle(started.hThread);
        g.Ended = std::make_unique<QWinEventNotifier>(g.Process);
        QObject::connect(g.Ended.get(), &QWinEventNotifier::activated, [this] { Poll(); });
        g.Last = g.Pid;
        if (!poll_.isActive()) poll_.start();
        return g.Pid;
    }

    std::size_t Terminate(quint64 game) {
        const auto it = games_.find(game);
        if (it == games_.end()) return 0;
        Game& g = it->second;
        const std::size_t running = g.Count();
        if (g.Job != nullptr && ::TerminateJobObject(g.Job, 1)) return running;
        if (g.Process != nullptr && ::TerminateProcess(g.Process, 1)) return 1;
        return 0;
    }

    std::size_t Processes(quint64 game) const {
        const auto it = games_.find(game);
        return it == games_.end() ? 0 : it->second.Count();
    }

  private:
    struct Game {
        qint64 Pid = -1;
        HANDLE Process = nullptr; // the started one, until its end is heard
        HANDLE Job = nullptr;     // null when the system refused one
        std::unique_ptr<QWinEventNotifier> Ended;
        bool FirstHeard = false;
        qint64 Last = -1; // a process of the game seen running last

        std::size_t Count() const {
            const bool firstRuns =
                !FirstHeard && Process != nullptr && ::WaitForSingleObject(Process, 0) != 0;
            if (Job == nullptr) return firstRuns ? 1 : 0;
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
            if (!::QueryInformationJobObject(Job, JobObjectBasicAccountingInformation, &info,
                                             sizeof info, nullptr))
                return firstRuns ? 1 : 0;
            return info.ActiveProcesses;
        }

        // The one process left, when exactly one is: the candidate for last.
        void NoteLast() {
            if (Job == nullptr) return;
            JOBOBJECT_BASIC_PROCESS_ID_LIST list{};
            if (::QueryInformationJobObject(Job, JobObjectBasicProcessIdList, &list, sizeof list,
                                            nullptr) &&
                list.NumberOfProcessIdsInList == 1)
                Last = static_cast<qint64>(list.ProcessIdList[0]);
        }

        void Close() {
            if (Ended) {
                // Possibly from within its own signal: deleted once that returns.
                Ended->setEnabled(false);
                Ended.release()->deleteLater();
            }
            if (Process != nullptr) ::CloseHandle(Process);
            if (Job != nullptr) ::CloseHandle(Job);
            Process = nullptr;
            Job = nullptr;
        }
    };

    void Poll() {
        std::vector<std::pair<quint64, ProcessEnd>> firstEnded;
        std::vector<std::pair<quint64, qint64>> lastEnded;
        for (auto it = games_.begin(); it != games_.end();) {
            Game& g = it->second;
            if (!g.FirstHeard && ::WaitForSingleObject(g.Process, 0) == WAIT_OBJECT_0) {
                g.FirstHeard = true;
                DWORD code = 0;
                ProcessEnd end;
                end.Code = ::GetExitCodeProcess(g.Process, &code) ? static_cast<int>(code) : -1;
                firstEnded.emplace_back(it->first, end);
                if (g.Ended) g.Ended->setEnabled(false);
            }
            if (g.Count() == 0 && g.FirstHeard) {
                lastEnded.emplace_back(it->first, g.Last);
                g.Close();
                it = games_.erase(it);
            } else {
                g.NoteLast();
                ++it;
            }
        }
        if (games_.empty()) poll_.stop();
        // The state is settled before anyone hears of it.
        for (const auto& [game, end] : firstEnded)
            if (events_.FirstEnded) events_.FirstEnded(game, end, Processes(game));
        for (const auto& [game, pid] : lastEnded)
            if (events_.LastEnded) events_.LastEnded(game, pid);
    }

    Events events_;
    QTimer poll_;
    std::map<quint64, Game> games_;
};

QString SignalDescription(int signal) {
    return QStringLiteral("signal %1").arg(signal);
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
