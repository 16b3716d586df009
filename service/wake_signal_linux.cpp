/*
 * Builds the wake-up on an eventfd counter: each raise adds one, and a wait polls for a non-zero
 * count and reads it, which resets it to zero, so three raises before a wait end in one wake-up.
 */
#include "service/wake_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrel {

WakeSignal::WakeSignal() : native_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeSignal::~WakeSignal() {
    if (native_ >= 0) ::close(static_cast<int>(native_));
}

void WakeSignal::Raise() noexcept {
    const std::uint64_t one = 1;
    // Non-blocking: a counter that cannot grow is already a wake-up.
    [[maybe_unused]] const ssize_t r = ::write(static_cast<int>(native_), &one, sizeof one);
}

void WakeSignal::Wait(int timeoutMs) noexcept {
    const int fd = static_cast<int>(native_);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) > 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t r = ::read(fd, &count, sizeof count);
    }
}

} // namespace kestrel
