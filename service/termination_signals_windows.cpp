// Windows tells a console program of Ctrl-C, Ctrl-Break, its console being
// closed, the user logging off and the PC shutting down by calling a handler
// on a thread of its own. The handler only marks the event and sets a Win32
// event that the loop watches. For the last three Windows ends the process
// as soon as the handler returns, so there the handler does not return: it
// waits while the loop closes the console the way its close box does, and
// the program's own end (exit code 0) ends the wait.
#include "service/termination_signals.h"

#include <QWinEventNotifier>
#include <windows.h>

#include <atomic>

namespace kestrel {

namespace {

constexpr DWORD HandledEvents[] = {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT,
                                   CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT};
// Windows gives a console program 5 s after the close box of its console,
// and no more than the session's end allows at a log-off or shutdown.
constexpr DWORD CloseWaitMs = 10'000;

// One bit per console event caught and not yet reported.
std::atomic<unsigned>& Pending() {
    static std::atomic<unsigned> pending{0};
    return pending;
}
std::atomic<HANDLE>& Caught() {
    static std::atomic<HANDLE> caught{nullptr};
    return caught;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    bool handled = false;
    for (const DWORD e : HandledEvents)
        handled = handled || e == type;
    const HANDLE caught = Caught().load();
    if (!handled || caught == nullptr) return FALSE;
    Pending().fetch_or(1u << type);
    ::SetEvent(caught);
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
    ::Sleep(CloseWaitMs);
    return TRUE;
}

} // namespace

void TerminationSignals::Release() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const HANDLE caught = Caught().exchange(nullptr);
    if (caught != nullptr) ::CloseHandle(caught);
    // An event that came while it was caught still has its say: the end
    // Windows gives a console program on Ctrl-C.
    if (Pending().exchange(0) != 0) ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

bool TerminationSignals::CatchNow() {
    if (Caught().load() != nullptr) return true;
    const HANDLE caught = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (caught == nullptr) return false;
    Caught().store(caught);
    if (!::SetConsoleCtrlHandler(OnConsoleEvent, TRUE)) {
        Caught().store(nullptr);
        ::CloseHandle(caught);
        return false;
    }
    return true;
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (!CatchNow()) return;
    auto notifier = std::make_unique<QWinEventNotifier>(Caught().load());
    connect(notifier.get(), &QWinEventNotifier::activated, this, [this] {
        const unsigned pending = Pending().exchange(0);
        for (const DWORD e : HandledEvents)
            if ((pending & (1u << e)) != 0) emit received(static_cast<int>(e));
    });
    notifier_ = std::move(notifier);
}

TerminationSignals::~TerminationSignals() {
    notifier_.reset();
    ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    const HANDLE caught = Caught().exchange(nullptr);
    if (caught != nullptr) ::CloseHandle(caught);
}

std::string TerminationName(int signalNumber) {
    switch (signalNumber) {
    case CTRL_C_EVENT:
        return "CTRL_C_EVENT";
    case CTRL_BREAK_EVENT:
        return "CTRL_BREAK_EVENT";
    case CTRL_CLOSE_EVENT:
        return "CTRL_CLOSE_EVENT";
    case CTRL_LOGOFF_EVENT:
        return "CTRL_LOGOFF_EVENT";
    case CTRL_SHUTDOWN_EVENT:
        return "CTRL_SHUTDOWN_EVENT";
    default:
        return "console event " + std::to_string(signalNumber);
    }
}

} // namespace kestrel
