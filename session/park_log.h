#pragma once
// How the log tells of a game that keeps falling silent. A game sending
// slower than LinkTimeoutMs has the platform parked after each of its
// messages and restored by the next: a pair of lines each time, thousands an
// hour. The first few of a minute get their lines; after that the minute is
// summed up in one line, and while the game goes on like this, only the
// summaries are written. Time is an argument: tested in virtual time.
#include <cstdint>
#include <optional>

namespace kestrel {

class ParkLog {
  public:
    static constexpr std::int64_t MinuteMs = 60'000;
    static constexpr int LinesPerMinute = 3;

    struct Summary {
        int Parks = 0;
        std::int64_t MeanGapMs = -1; // between the game's messages around a park; -1: none seen
    };

    // A park begins: true when it gets a line of its own.
    bool Park(std::int64_t nowMs) noexcept {
        if (!windowStartMs_) {
            windowStartMs_ = nowMs;
            parks_ = logged_ = 0;
            gapSumMs_ = gaps_ = 0;
        }
        ++parks_;
        lastParkLogged_ = !summarising_ && logged_ < LinesPerMinute;
        if (lastParkLogged_) ++logged_;
        return lastParkLogged_;
    }
    // A message ended the park, gapMs after the game's message before it:
    // true when the park had its own line.
    bool Restore(std::int64_t gapMs) noexcept {
        if (gapMs >= 0) {
            gapSumMs_ += gapMs;
            ++gaps_;
        }
        return lastParkLogged_;
    }
    // Asked often: the summary of a minute that had more parks than lines.
    std::optional<Summary> Due(std::int64_t nowMs) noexcept {
        if (!windowStartMs_ || nowMs - *windowStartMs_ < MinuteMs) return std::nullopt;
        const bool counted = parks_ > logged_;
        std::optional<Summary> out;
        if (counted) out = Summary{parks_, gaps_ > 0 ? gapSumMs_ / gaps_ : -1};
        // A game still at it is only summed up from now on; a quiet minute
        // gives the next park its own line again.
        summarising_ = counted;
        windowStartMs_.reset();
        if (counted) {
            windowStartMs_ = nowMs;
            parks_ = logged_ = 0;
            gapSumMs_ = gaps_ = 0;
        }
        return out;
    }

  private:
    std::optional<std::int64_t> windowStartMs_;
    int parks_ = 0;
    int logged_ = 0;
    std::int64_t gapSumMs_ = 0;
    std::int64_t gaps_ = 0;
    bool summarising_ = false;
    bool lastParkLogged_ = true;
};

} // namespace kestrel
