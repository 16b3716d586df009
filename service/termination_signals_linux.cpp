#include "service/termination_signals.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrel {

namespace {

constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends. The write end is the one thing a signal handler may
// reach. Games started from the console keep the default mask and handlers,
// which is why the signals are caught rather than blocked for a signalfd.
std::atomic<int>& WakeFd() {
    static std::atomic<int> fd{-1};
    return fd;
}
std::atomic<int>& ReadFd() {
    static std::atomic<int> fd{-1};
    return fd;
}

void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    const int fd = WakeFd().load();
    if (fd >= 0) [[maybe_unused]]
        const auto n = ::write(fd, &byte, 1);
    errno = savedErrno;
}

void SetHandlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : HandledSignals)
        ::sigaction(s, &action, nullptr);
}

} // namespace

void TerminationSignals::Release() {
    SetHandlers(SIG_DFL);
    const int readFd = ReadFd().exchange(-1);
    const int writeFd = WakeFd().exchange(-1);
    unsigned char byte = 0;
    const bool caught = readFd >= 0 && ::read(readFd, &byte, 1) == 1;
    if (readFd >= 0) ::close(readFd);
    if (writeFd >= 0) ::close(writeFd);
    // A signal that came while it was caught still has its say.
    if (caught) ::raise(byte);
}

bool TerminationSignals::CatchNow() {
    if (WakeFd().load() >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    ReadFd().store(fds[0]);
    WakeFd().store(fds[1]);
    SetHandlers(OnSignal);
    return true;
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (!CatchNow()) return;
    const int readFd = ReadFd().load();
    auto notifier = std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, [this, readFd] {
        unsigned char byte = 0;
        while (::read(readFd, &byte, 1) == 1)
            emit received(byte);
    });
    notifier_ = std::move(notifier);
}

TerminationSignals::~TerminationSignals() {
    SetHandlers(SIG_DFL);
    notifier_.reset();
    const int readFd = ReadFd().exchange(-1);
    const int writeFd = WakeFd().exchange(-1);
    if (readFd >= 0) ::close(readFd);
    if (writeFd >= 0) ::close(writeFd);
}

std::string TerminationName(int signalNumber) {
    const char* abbreviation = ::sigabbrev_np(signalNumber);
    return std::string("SIG") + (abbreviation != nullptr ? abbreviation : "(null)");
}

} // namespace kestrel
