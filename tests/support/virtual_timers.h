#pragma once
// Timers by id on a virtual clock: deadlines instead of waiting, delivered in
// time order (ties by id, as a queue would hand them over).
#include <cstdint>
#include <functional>
#include <map>

namespace kestrel::test {

class VirtualTimers {
  public:
    std::int64_t NowMs = 0;

    void Start(int id, int periodMs) { timers_[id] = {NowMs + periodMs, periodMs}; }
    void Stop(int id) { timers_.erase(id); }
    bool Running(int id) const { return timers_.count(id) != 0; }
    int Period(int id) const { return timers_.count(id) ? timers_.at(id).Period : 0; }

    // Delivers every tick due up to now + ms, then stands at now + ms.
    void Advance(std::int64_t ms, const std::function<void(int)>& onTick) {
        const std::int64_t end = NowMs + ms;
        for (int guard = 0; guard < 1'000'000; ++guard) {
            int id = -1;
            std::int64_t due = end + 1;
            for (const auto& [tid, t] : timers_)
                if (t.Due < due) {
                    due = t.Due;
                    id = tid;
                }
            if (id < 0) break;
            NowMs = due;
            timers_[id].Due += timers_[id].Period;
            onTick(id);
        }
        NowMs = end;
    }

  private:
    struct Timer {
        std::int64_t Due;
        int Period;
    };
    std::map<int, Timer> timers_;
};

} // namespace kestrel::test
