/*
 * Runs each timer id on a timerfd of its own. Start arms it and connects a notifier, whose signal
 * leads through OnReadable to Acknowledge and then the tick handler. Replacing or erasing the map
 * entry ends the watch and closes the descriptor.
 */
#include "session/precise_timer.h"

#include <QSocketNotifier>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace kestrel {

struct PreciseTimers::Timer {
    int Fd = -1;
    std::unique_ptr<QSocketNotifier> Notifier;
};

// Timer slack belongs to the calling thread, so only the constructing thread gets it.
PreciseTimers::PreciseTimers(TickHandler onTick) : onTick_(std::move(onTick)) {
    // The default 50 us timer slack would let the kernel defer our wake-ups.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

void PreciseTimers::TimerEnd::operator()(Timer* t) const {
    // The notifier is disabled before its descriptor is closed, as it outlives this call until the
    // event loop deletes it.
    Retire(t->Notifier);
    ::close(t->Fd);
    delete t;
}

void PreciseTimers::Start(int id, int periodMs) {
    Stop(id);
    // The old timer is already gone here, so a period of 0 or less just leaves the id stopped.
    if (periodMs <= 0) return;
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t periodNs = std::int64_t{periodMs} * 1'000'000;
    std::int64_t firstNs = now.tv_nsec + periodNs;
    itimerspec deadlines{};
    // Carries whole seconds over, as tv_nsec must stay below 1e9: 5 s 990 ms plus 50 ms gives 6 s
    // 40 ms.
    deadlines.it_value.tv_sec = now.tv_sec + static_cast<time_t>(firstNs / 1'000'000'000);
    deadlines.it_value.tv_nsec = static_cast<long>(firstNs % 1'000'000'000);
    deadlines.it_interval.tv_sec = static_cast<time_t>(periodNs / 1'000'000'000);
    deadlines.it_interval.tv_nsec = static_cast<long>(periodNs % 1'000'000'000);
    // Absolute first deadline plus an interval: the kernel keeps the phase.
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &deadlines, nullptr);
    Timer& t = *(timers_[id] = TimerPtr(new Timer));
    t.Fd = fd;
    t.Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(t.Notifier.get(), &QSocketNotifier::activated, t.Notifier.get(),
                     [this, id] { OnReadable(id); });
}

std::int64_t PreciseTimers::NowMs() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

std::int64_t PreciseTimers::NowUs() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1'000;
}

bool PreciseTimers::Acknowledge(Timer& t) {
    std::uint64_t expirations = 0;
    // The read takes and resets the count of expirations, so three missed periods give one true.
    // With none due it fails at once, and no tick follows.
    return ::read(t.Fd, &expirations, sizeof expirations) == sizeof expirations;
}

} // namespace kestrel
