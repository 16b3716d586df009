#include "session/precise_timer.h"

#include <QWinEventNotifier>
#include <windows.h>

#include <cstdint>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace kestrel {

namespace {

std::int64_t CounterFrequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        ::QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    return frequency;
}

// The performance counter in 100 ns steps, the unit of waitable timers.
std::int64_t NowTicks() {
    LARGE_INTEGER c{};
    ::QueryPerformanceCounter(&c);
    const std::int64_t f = CounterFrequency();
    return c.QuadPart / f * 10'000'000 + c.QuadPart % f * 10'000'000 / f;
}

} // namespace

// Waitable timers take absolute deadlines on the wall clock only, which the
// time service moves; so the deadlines are kept on the performance counter
// and each arming is relative to now, aimed at the next of them.
struct PreciseTimers::Timer {
    HANDLE Handle = nullptr;
    std::int64_t StartTicks = 0;
    std::int64_t PeriodTicks = 0;
    std::int64_t Next = 0; // deadlines start + n * period; the next one's n
    std::unique_ptr<QWinEventNotifier> Notifier;

    void ArmNext() {
        const std::int64_t now = NowTicks();
        // Deadlines passed entirely are skipped: one tick for all of them.
        if (StartTicks + Next * PeriodTicks <= now) Next = (now - StartTicks) / PeriodTicks + 1;
        LARGE_INTEGER due{};
        due.QuadPart = -(StartTicks + Next * PeriodTicks - now); // negative: relative
        ::SetWaitableTimer(Handle, &due, 0, nullptr, nullptr, FALSE);
    }
};

PreciseTimers::PreciseTimers(TickHandler onTick) : onTick_(std::move(onTick)) {}

void PreciseTimers::TimerEnd::operator()(Timer* t) const {
    Retire(t->Notifier);
    ::CancelWaitableTimer(t->Handle);
    ::CloseHandle(t->Handle);
    delete t;
}

void PreciseTimers::Start(int id, int periodMs) {
    Stop(id);
    if (periodMs <= 0) return;
    // High resolution where Windows has it (10 1803 on); the plain timer,
    // at the system's tick, elsewhere.
    HANDLE handle = ::CreateWaitableTimerExW(
        nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (handle == nullptr) handle = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (handle == nullptr) return;
    TimerPtr t(new Timer);
    t->Handle = handle;
    t->StartTicks = NowTicks();
    t->PeriodTicks = std::int64_t{periodMs} * 10'000;
    t->Next = 1;
    t->ArmNext();
    t->Notifier = std::make_unique<QWinEventNotifier>(handle);
    QObject::connect(t->Notifier.get(), &QWinEventNotifier::activated, t->Notifier.get(),
                     [this, id] { OnReadable(id); });
    timers_[id] = std::move(t);
}

std::int64_t PreciseTimers::NowMs() const {
    return NowTicks() / 10'000;
}

std::int64_t PreciseTimers::NowUs() const {
    return NowTicks() / 10;
}

bool PreciseTimers::Acknowledge(Timer& t) {
    ++t.Next;
    t.ArmNext();
    return true;
}

} // namespace kestrel
