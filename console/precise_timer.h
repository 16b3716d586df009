#pragma once
// Periodic timers by id on the Qt event loop, on absolute deadlines. Each id
// is a timerfd armed with CLOCK_MONOTONIC deadlines start + n * period and
// watched by a QSocketNotifier: a tick handled late does not shift the next
// one, and ticks missed entirely are delivered once, never twice. QTimer's
// millisecond rounding would make every tick about 0.35 ms late.
#include <QObject>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace kestrel {

class PreciseTimers : public QObject {
    Q_OBJECT
public:
    using TickHandler = std::function<void(int id)>;
    explicit PreciseTimers(TickHandler onTick);
    ~PreciseTimers() override;

    // Starting a running id replaces it: its next tick is one full period
    // after this call.
    void Start(int id, int periodMs);
    // A stopped timer delivers nothing more, even a tick already pending.
    void Stop(int id);
    bool Running(int id) const { return timers_.count(id) != 0; }

private:
    struct Timer {
        int fd = -1;
        std::unique_ptr<QSocketNotifier> notifier;
    };
    void OnReadable(int id);
    TickHandler onTick_;
    std::map<int, Timer> timers_;
};

} // namespace kestrel
