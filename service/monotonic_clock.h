#pragma once
// The session's clock as the helper threads read it: steady_clock is
// CLOCK_MONOTONIC on Linux and the performance counter on Windows.
#include <chrono>
#include <cstdint>

namespace kestrel {

inline std::int64_t MonotonicUs() noexcept {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace kestrel
