#pragma once
// A ride of N minutes that ends by itself: the attendant (or the venue's
// station) sets it, a minute before its end the status line says so, and at
// its end the seat falls through the fall ramp while the game keeps running.
// Time is an argument: the session drives it with its own clock, so tests
// run it in virtual time and a replay sees the very fall it caused.
//
// Its end is kept in the state folder as wall-clock time, so that a console
// restarted within the ride goes on counting towards the same end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kestrel {

inline constexpr std::int64_t RideNoticeMs = 60'000;
// The longest ride the operator or the station may set.
inline constexpr std::int32_t MaxRideMinutes = 600;

class RideTimer {
  public:
    enum class Due : std::uint8_t {
        Nothing,
        OneMinuteLeft, // once per ride; at once for a ride of a minute or less
        Ended,         // once; the timer is then cleared
    };

    void Set(std::int64_t nowMs, std::int64_t lengthMs) noexcept;
    void Cancel() noexcept { end_.reset(); }
    bool Running() const noexcept { return end_.has_value(); }
    // Nothing when no ride runs; never below 0.
    std::optional<std::int64_t> LeftMs(std::int64_t nowMs) const noexcept;
    // Whole seconds left, rounded up: what the window and the station show.
    std::optional<std::int64_t> LeftSeconds(std::int64_t nowMs) const noexcept;
    Due Advance(std::int64_t nowMs) noexcept;

  private:
    std::optional<std::int64_t> end_;
    bool noticed_ = false;
};

inline constexpr char RideTimerFileName[] = "ride-timer";

// "<end, Unix ms>\n", or "none\n" when no ride runs.
std::string RideTimerText(std::optional<std::int64_t> endUnixMs);
// The end a file holds; nothing for "none" and for anything unreadable.
std::optional<std::int64_t> ParseRideTimer(std::string_view text);
std::optional<std::int64_t> ReadRideTimerEnd(const std::string& path);

// Writes the ride's end from a thread of normal priority; the session's
// thread only stores the value.
class RideTimerKeeper {
  public:
    explicit RideTimerKeeper(std::string path);
    ~RideTimerKeeper(); // writes what was noted last, then ends its thread
    RideTimerKeeper(const RideTimerKeeper&) = delete;
    RideTimerKeeper& operator=(const RideTimerKeeper&) = delete;

    // Session thread: one store. Nothing: the ride ended or was cancelled.
    void Note(std::optional<std::int64_t> endUnixMs) noexcept;
    int Error() const noexcept { return error_.load(std::memory_order_acquire); }
    const std::string& Path() const noexcept { return path_; }

  private:
    static constexpr std::int64_t Nothing = -1; // nothing new to write
    static constexpr std::int64_t NoRide = -2;
    static constexpr std::chrono::milliseconds PollInterval{50};
    static constexpr std::chrono::milliseconds RetryInterval{2000};
    void Loop();

    std::string path_;
    std::atomic<std::int64_t> pending_{Nothing};
    std::atomic<bool> stop_{false};
    std::atomic<int> error_{0};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace kestrel
