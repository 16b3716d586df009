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

PreciseTimers::PreciseTimers(TickHandler onTick) : onTick_(std::move(onTick)) {
    // The default 50 us timer slack would let the kernel defer our wake-ups.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

PreciseTimers::~PreciseTimers() {
    while (!timers_.empty())
        Stop(timers_.begin()->first);
}

void PreciseTimers::Start(int id, int periodMs) {
    Stop(id);
    if (periodMs <= 0) return;
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t periodNs = std::int64_t{periodMs} * 1'000'000;
    std::int64_t firstNs = now.tv_nsec + periodNs;
    itimerspec deadlines{};
    deadlines.it_value.tv_sec = now.tv_sec + static_cast<time_t>(firstNs / 1'000'000'000);
    deadlines.it_value.tv_nsec = static_cast<long>(firstNs % 1'000'000'000);
    deadlines.it_interval.tv_sec = static_cast<time_t>(periodNs / 1'000'000'000);
    deadlines.it_interval.tv_nsec = static_cast<long>(periodNs % 1'000'000'000);
    // Absolute first deadline plus an interval: the kernel keeps the phase.
    ::timerfd_settime(fd, TFD_TIMER_ABSTIME, &deadlines, nullptr);
    Timer& t = *(timers_[id] = std::make_unique<Timer>());
    t.Fd = fd;
    t.Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(t.Notifier.get(), &QSocketNotifier::activated, t.Notifier.get(),
                     [this, id] { OnReadable(id); });
}

void PreciseTimers::Stop(int id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // A timer is often stopped from inside its own tick (a ramp's last step):
    // the notifier is still emitting then, so it is disabled now and deleted
    // once control is back in the event loop.
    QSocketNotifier* notifier = it->second->Notifier.release();
    notifier->setEnabled(false);
    notifier->deleteLater();
    ::close(it->second->Fd);
    timers_.erase(it);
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

void PreciseTimers::OnReadable(int id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    std::uint64_t expirations = 0;
    if (::read(it->second->Fd, &expirations, sizeof expirations) != sizeof expirations) return;
    // However many deadlines passed, one tick: a late frame is not sent twice.
    if (onTick_) onTick_(id);
}

} // namespace kestrel
