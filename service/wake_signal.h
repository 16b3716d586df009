#pragma once
// A wake-up from any thread, the real-time one included, to one helper
// thread that sleeps between turns: raising never blocks and never
// allocates, and raises before a wait are one wake-up, not many.
#include <cstdint>

namespace kestrel {

class WakeSignal {
  public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void Raise() noexcept;
    // Until raised or timeoutMs have passed; takes the raise.
    void Wait(int timeoutMs) noexcept;
    // The descriptor (Linux: an eventfd, readable once raised) or handle
    // (Windows: an auto-reset event), for an event loop to watch.
    std::intptr_t Native() const noexcept { return native_; }

  private:
    std::intptr_t native_; // the platform's descriptor or handle
};

} // namespace kestrel
