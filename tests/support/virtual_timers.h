#pragma once
// Timers by id on a virtual clock: deadlines instead of waiting, delivered in
// time order (ties by id, as a queue would hand them over).
#include <cstdint>
#include <functional>
#include <map>

namespace kestrel::test {

// The timer due first at or before `end` and when; id -1 when none is.
template <typename Timers>
std::pair<int, std::int64_t> FirstDue(const Timers& timers, std::int64_t end) {
    int id = -1;
    std::int64_t due = end + 1;
    for (const auto& [tid, t] : timers)
        if (t.Due < due) {
            due = t.Due;
            id = tid;
        }
    return {id, due};
}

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
            const auto [id, due] = FirstDue(timers_, end);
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
