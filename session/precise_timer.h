#pragma once
// Periodic timers by id on the Qt event loop, on absolute deadlines
// start + n * period of the monotonic clock: a tick handled late does not
// shift the next one, and ticks missed entirely are delivered once, never
// twice. QTimer's millisecond rounding would make every tick about 0.35 ms
// late. On Linux each id is a timerfd watched by a QSocketNotifier; on
// Windows a high-resolution waitable timer, re-armed on the next absolute
// deadline at every tick, watched by a QWinEventNotifier.
#include <functional>
#include <map>
#include <memory>

#include "session/session_timers.h"

namespace kestrel {

class PreciseTimers final : public SessionTimers {
  public:
    explicit PreciseTimers(TickHandler onTick = {});
    ~PreciseTimers() override;
    PreciseTimers(const PreciseTimers&) = delete;
    PreciseTimers& operator=(const PreciseTimers&) = delete;

    void SetTickHandler(TickHandler onTick) override { onTick_ = std::move(onTick); }
    // Starting a running id replaces it: its next tick is one full period
    // after this call.
    void Start(int id, int periodMs) override;
    // A stopped timer delivers nothing more, even a tick already pending.
    void Stop(int id) override;
    bool Running(int id) const override { return timers_.count(id) != 0; }
    // The monotonic clock of the deadlines (CLOCK_MONOTONIC; on Windows the
    // performance counter).
    std::int64_t NowMs() const override;
    std::int64_t NowUs() const override;

  private:
    struct Timer; // the system's own
    // Ends a timer's watch, then lets go of the system's timer.
    struct TimerEnd {
        void operator()(Timer* t) const;
    };
    using TimerPtr = std::unique_ptr<Timer, TimerEnd>;

    // The notifier says the system's timer is due.
    void OnReadable(int id);
    // The system's part of a due timer: true when a deadline has passed.
    static bool Acknowledge(Timer& t);
    // A timer is often stopped from inside its own tick (a ramp's last
    // step): its notifier is still emitting then, so it is disabled now and
    // deleted once control is back in the event loop.
    template <typename Notifier> static void Retire(std::unique_ptr<Notifier>& notifier) {
        Notifier* n = notifier.release();
        if (n == nullptr) return;
        n->setEnabled(false);
        n->deleteLater();
    }

    TickHandler onTick_;
    std::map<int, TimerPtr> timers_;
};

} // namespace kestrel
