// Windows tells a console program of Ctrl-C, Ctrl-Break, its console being
// closed, the user logging off and the PC shutting down by calling a handler
// on a thread of its own. The handler only marks the event and sets a Win32
// event that the loop watches. For the last three Windows ends the process
// as soon as the handler returns, so there the handler does not return: it
// waits while the loop closes the console the way its close box does, and
// the program's own end (exit code 0) ends the wait.
//
// A program that loads user32.dll (QtCore does) is no console program to
// Windows at a log-off or shut-down: those come only as WM_QUERYENDSESSION
// and WM_ENDSESSION to its top-level windows, and Windows may end it as soon
// as every window has answered WM_ENDSESSION. So a hidden top-level window
// on a thread of its own takes them, for the window and the headless runner
// alike, and holds its answer back the same way the handler does. The
// program's own windows let WM_ENDSESSION pass to it (a filter on the loop):
// left to Qt, it would close them from inside the message, unlogged, and
// answer at once.
#include "service/termination_signals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWinEventNotifier>
#include <windows.h>

#include <atomic>

namespace kestrel {

namespace {

// The session's end, numbered beside the console events (0 to 6).
constexpr DWORD SessionEndLogoff = 16;
constexpr DWORD SessionEndShutdown = 17;
constexpr DWORD HandledEvents[] = {CTRL_C_EVENT,      CTRL_BREAK_EVENT,    CTRL_CLOSE_EVENT,
                                   CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT, SessionEndLogoff,
                                   SessionEndShutdown};
// Windows gives a console program 5 s after the close box of its console,
// and no more than the session's end allows at a log-off or shutdown.
constexpr DWORD CloseWaitMs = 10'000;

// One bit per event caught and not yet reported.
std::atomic<unsigned>& Pending() {
    static std::atomic<unsigned> pending{0};
    return pending;
}
std::atomic<HANDLE>& Caught() {
    static std::atomic<HANDLE> caught{nullptr};
    return caught;
}

// Marks the event for the loop; false when nothing is caught (released).
bool Note(DWORD type) {
    const HANDLE caught = Caught().load();
    if (caught == nullptr) return false;
    Pending().fetch_or(1u << type);
    ::SetEvent(caught);
    return true;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    bool handled = false;
    for (const DWORD e : HandledEvents)
        handled = handled || e == type;
    if (!handled || !Note(type)) return FALSE;
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
    ::Sleep(CloseWaitMs);
    return TRUE;
}

// Both the hidden window and the program's own windows get WM_ENDSESSION:
// the first one to see it tells the loop, once.
std::atomic<bool>& SessionEnding() {
    static std::atomic<bool> ending{false};
    return ending;
}
bool NoteSessionEnd(LPARAM lParam) {
    if (SessionEnding().exchange(true)) return Caught().load() != nullptr;
    return Note((lParam & ENDSESSION_LOGOFF) != 0 ? SessionEndLogoff : SessionEndShutdown);
}

LRESULT CALLBACK OnSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE; // the console never holds up a log-off or shut-down
    case WM_ENDSESSION:
        // wParam FALSE: the session goes on after all.
        if (wParam != FALSE && NoteSessionEnd(lParam)) ::Sleep(CloseWaitMs);
        return 0;
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

// The hidden window's thread: made once, at the first catch, and left to
// the process's end, which it must never hold up.
DWORD WINAPI WatchSessionEnd(LPVOID) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = OnSessionMessage;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"KestrelSessionEnd";
    if (::RegisterClassW(&windowClass) == 0) return 1;
    // Top-level (no parent, not a message-only window): only those are told
    // of the session's end. Never shown.
    if (::CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"Kestrel", WS_POPUP, 0, 0,
                          0, 0, nullptr, nullptr, instance, nullptr) == nullptr)
        return 1;
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

void StartSessionEndWatch() {
    [[maybe_unused]] static const bool started = [] {
        const HANDLE thread = ::CreateThread(nullptr, 0, WatchSessionEnd, nullptr, 0, nullptr);
        if (thread != nullptr) ::CloseHandle(thread);
        return thread != nullptr;
    }();
}

// WM_ENDSESSION to the program's own windows, on the loop's thread: taken
// from Qt and told to the loop like the hidden window's, so that the close
// runs once, logged, after the message has been answered.
class SessionEndFilter final : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        if (eventType != "windows_generic_MSG") return false;
        const MSG* m = static_cast<const MSG*>(message);
        if (m->message != WM_ENDSESSION || m->wParam == FALSE) return false;
        if (!NoteSessionEnd(m->lParam)) return false;
        *result = 0;
        return true;
    }
};

SessionEndFilter& TheSessionEndFilter() {
    static SessionEndFilter filter;
    return filter;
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
    StartSessionEndWatch();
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
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installNativeEventFilter(&TheSessionEndFilter());
}

TerminationSignals::~TerminationSignals() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeNativeEventFilter(&TheSessionEndFilter());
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
    case SessionEndLogoff:
        return "WM_ENDSESSION (logging off)";
    case SessionEndShutdown:
        return "WM_ENDSESSION (shutting down)";
    default:
        return "console event " + std::to_string(signalNumber);
    }
}

} // namespace kestrel
