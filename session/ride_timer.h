#pragma once
// A ride of N minutes that ends by itself: the attendant (or the venue's
// station) sets it, a minute before its end the status line says so, and at
// its end the seat falls through the fall ramp while the game keeps running.
// Time is an argument: the session drives it with its own clock, so tests
// run it in virtual time and a replay sees the very fall it caused.
//
// Its end is kept in the state folder as wall-clock time, so that a console
// restarted within the ride goes on counting towards the same end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// The file's text for a StateFileKeeper's value: an end in Unix ms, or
// NoRideEnd.
inline constexpr std::int64_t NoRideEnd = -1;
inline std::string RideTimerFileText(std::int64_t value) {
    return RideTimerText(value == NoRideEnd ? std::nullopt : std::optional(value));
}

} // namespace kestrel
