#pragma once
// Whether the operator is told that the controller is not connected. One
// failed send says little (a cable pulled and put back, an interface coming
// up); a second without any frame leaving does, and so does a controller
// endpoint that could not be opened at all.
#include <cstdint>
#include <optional>

namespace kestrel {

class LinkIndicator {
  public:
    enum class Change { None, Down, Up };
    static constexpr std::int64_t DownAfterMs = 1000;

    // After every send towards the controller; error is the send's errno.
    Change OnSend(int error, std::int64_t nowMs) {
        if (error == 0) {
            failingSinceMs_.reset();
            if (!down_) return Change::None;
            down_ = false;
            return Change::Up;
        }
        if (!failingSinceMs_) failingSinceMs_ = nowMs;
        if (down_ || nowMs - *failingSinceMs_ < DownAfterMs) return Change::None;
        down_ = true;
        return Change::Down;
    }
    // The interface towards the controller lost its carrier: down at once,
    // up again with the next frame that leaves.
    Change OnCarrierLost(std::int64_t nowMs) {
        if (!failingSinceMs_) failingSinceMs_ = nowMs;
        if (down_) return Change::None;
        down_ = true;
        return Change::Down;
    }
    // The controller endpoint could not be opened: down at once, for good.
    Change OnNoEndpoint() {
        if (down_) return Change::None;
        down_ = true;
        return Change::Down;
    }
    bool Down() const { return down_; }

  private:
    std::optional<std::int64_t> failingSinceMs_;
    bool down_ = false;
};

} // namespace kestrel
