/*
 * Starts, stops and time all go to one VirtualTimers, and Advance delivers the ticks that fall due
 * through the handler the session registered, so the handler must be set before a tick is due.
 */
#pragma once
// A console session's timers on a virtual clock.
#include "session/session_timers.h"
#include "support/virtual_timers.h"

namespace kestrel::test {

class VirtualSessionTimers final : public SessionTimers {
  public:
    VirtualTimers Timers;

    void SetTickHandler(TickHandler onTick) override { onTick_ = std::move(onTick); }
    void Start(int id, int periodMs) override { Timers.Start(id, periodMs); }
    void Stop(int id) override { Timers.Stop(id); }
    bool Running(int id) const override { return Timers.Running(id); }
    std::int64_t NowMs() const override { return Timers.NowMs; }
    void Advance(std::int64_t ms) { Timers.Advance(ms, onTick_); }

  private:
    TickHandler onTick_;
};

} // namespace kestrel::test
