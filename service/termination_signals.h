#pragma once
// SIGTERM, SIGINT and SIGHUP (on Windows: Ctrl-C, Ctrl-Break, the console
// closed, the user logging off, the PC shutting down) as an event on the Qt loop, so that a service
// manager or a terminal closes the console the way its close box does
// instead of killing it between two frames. The handler only writes the
// signal's number into a pipe that the loop watches.
#include <QObject>
#include <memory>
#include <string>

// In the one translation unit of a program's main: the signals are caught
// from the moment the program's own code first runs, before any library
// initialises (loading Qt takes tens of milliseconds, in which a signal
// would otherwise end the program with the signal's default). On Windows
// the DLLs initialise before the program does; its first initialiser is
// the earliest moment there is.
#if defined(_WIN32)
#define KESTREL_CATCH_TERMINATION_SIGNALS_FROM_THE_START                                           \
    [[maybe_unused]] static const bool kestrelCatchEarly =                                         \
        ::kestrel::TerminationSignals::CatchNow();
#else
#define KESTREL_CATCH_TERMINATION_SIGNALS_FROM_THE_START                                           \
    [[gnu::used, gnu::section(".preinit_array")]] static constexpr void (*kestrelCatchEarly)() =   \
        [] { ::kestrel::TerminationSignals::CatchNow(); };
#endif

namespace kestrel {

class TerminationSignals : public QObject {
    Q_OBJECT
  public:
    // Catches the signals from this moment on, before any event loop
    // exists; each is kept until a TerminationSignals object reports it.
    // Called first in main, so that a signal during the start closes the
    // program cleanly instead of ending it with the signal's default.
    // False when no pipe can be made (the defaults then stay).
    static bool CatchNow();
    // Gives the signals back their defaults, for a program that turns out
    // not to run a console (--help, --check-config): one caught meanwhile is
    // raised again.
    static void Release();

    // Reports the signals caught (since CatchNow, if it was called before);
    // one instance per process. Its end restores the defaults.
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void received(int signalNumber);

  private:
    std::unique_ptr<QObject> notifier_; // the platform's watch on the caught signals
};

// How the log names what was received: "SIGTERM"; on Windows the console
// event, "CTRL_CLOSE_EVENT".
std::string TerminationName(int signalNumber);

} // namespace kestrel
