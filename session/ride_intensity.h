#pragma once
// The ride intensity the operator chose, kept across a restart in a small
// file in the state folder. A missing file means 100 %; one that is there but
// cannot be read as an intensity means the gentlest of the operator's
// choices: a start must never be stronger than the operator may have chosen. The
// session's thread only hands the value over (one atomic store); a thread
// of normal priority writes the file, atomically.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/motion_profile.h"

namespace kestrel {

// 25 %: the gentlest the operator can choose.
inline constexpr std::int32_t GentlestIntensityPercent = std::ranges::min(IntensityChoices);

inline constexpr char RideIntensityFileName[] = "ride-intensity";

// "75\n"; ParseRideIntensity reads exactly this back.
std::string RideIntensityText(std::int32_t percent);
// A percent in MinIntensityPercent..100 followed by at most blanks and a
// line end; nothing otherwise.
std::optional<std::int32_t> ParseRideIntensity(std::string_view text);

// What a start finds.
struct RideIntensityFound {
    enum class Is : std::uint8_t { Missing, Refused, Read };
    Is State = Is::Missing;
    std::int32_t Percent = 100; // what the start takes: 100 when missing, the gentlest when refused
    std::string Why;            // Refused: in a few words
};
RideIntensityFound ReadRideIntensity(const std::string& path);

class RideIntensityKeeper {
  public:
    // A write that failed is tried again this often, until it succeeds.
    static constexpr std::chrono::milliseconds RetryInterval{2000};

    explicit RideIntensityKeeper(std::string path);
    ~RideIntensityKeeper(); // writes what was noted last, then ends its thread
    RideIntensityKeeper(const RideIntensityKeeper&) = delete;
    RideIntensityKeeper& operator=(const RideIntensityKeeper&) = delete;

    // Session thread: one store, no lock, no system call. The keeper's
    // thread looks every PollInterval.
    void Note(std::int32_t percent) noexcept;
    std::uint64_t Writes() const noexcept { return writes_.load(); }
    // 0 while the last write succeeded (or none was needed); else its errno.
    // Any thread.
    int Error() const noexcept { return error_.load(std::memory_order_acquire); }

  private:
    static constexpr std::chrono::milliseconds PollInterval{50};
    void Loop();

    std::string path_;
    std::atomic<std::int32_t> pending_{0}; // 0: nothing to write
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> writes_{0};
    std::atomic<int> error_{0};
    std::mutex wakeLock_; // the keeper's own thread and its owner only
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace kestrel
