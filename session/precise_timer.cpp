#include "session/precise_timer.h"

namespace kestrel {

PreciseTimers::~PreciseTimers() = default;

void PreciseTimers::Stop(int id) {
    timers_.erase(id);
}

void PreciseTimers::OnReadable(int id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // However many deadlines passed, one tick: a late frame is not sent twice.
    if (!Acknowledge(*it->second)) return;
    if (onTick_) onTick_(id);
}

} // namespace kestrel
