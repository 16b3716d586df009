#pragma once
// The clock and the periodic timers a console session runs on: absolute
// deadlines on the event loop in the product, a virtual clock in tests.
#include <cstdint>
#include <functional>

namespace kestrel {

class SessionTimers {
  public:
    using TickHandler = std::function<void(int id)>;
    virtual ~SessionTimers() = default;

    // Where ticks go; set once, before any timer starts.
    virtual void SetTickHandler(TickHandler onTick) = 0;
    // Starting a running id replaces it: its next tick is one full period
    // after this call. A stopped timer delivers nothing more.
    virtual void Start(int id, int periodMs) = 0;
    virtual void Stop(int id) = 0;
    virtual bool Running(int id) const = 0;
    virtual std::int64_t NowMs() const = 0;
    // The same clock in microseconds, for statistics finer than a tick's
    // jitter; clocks without that resolution scale their milliseconds.
    virtual std::int64_t NowUs() const { return NowMs() * 1000; }
};

} // namespace kestrel
