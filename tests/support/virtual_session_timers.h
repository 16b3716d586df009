#pragma once
// A console session's timers on a virtual clock.
#include "session/session_timers.h"
#include "support/virtual_timers.h"

namespace kestrel::test {

class VirtualSessionTimers final : public SessionTimers {
  public:
    VirtualTimers timers;

    void SetTickHandler(TickHandler onTick) override { onTick_ = std::move(onTick); }
    void Start(int id, int periodMs) override { timers.Start(id, periodMs); }
    void Stop(int id) override { timers.Stop(id); }
    bool Running(int id) const override { return timers.Running(id); }
    std::int64_t NowMs() const override { return timers.nowMs; }
    void Advance(std::int64_t ms) { timers.Advance(ms, onTick_); }

  private:
    TickHandler onTick_;
};

} // namespace kestrel::test
