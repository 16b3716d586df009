#pragma once
// How the log tells of a controller link that keeps going up and down: a
// loose plug, a switch port that flaps, a send that fails every other frame.
// Each change is a few lines; at frame rate that is hundreds of lines a
// minute. The first few changes of a minute get their lines; after that the
// minute is summed up in one line, and while the link goes on like this,
// only the summaries are written. The status line and the recording still
// get every change: only the log is bounded. Time is an argument: tested in
// virtual time.
#include <cstdint>
#include <optional>

namespace kestrel {

class LinkLog {
  public:
    static constexpr std::int64_t MinuteMs = 60'000;
    static constexpr int ChangesPerMinute = 5;

    // The link changed: true when the change gets its lines. The lines that
    // follow from it in the same event (the operator told the controller is
    // not connected, or connected again) ask Told().
    bool Change(std::int64_t nowMs) noexcept {
        Open(nowMs);
        ++changes_;
        lastTold_ = !summarising_ && told_ < ChangesPerMinute;
        if (lastTold_) ++told_;
        return lastTold_;
    }
    // Whether the last change had its lines.
    bool Told() const noexcept { return lastTold_; }
    // News of the link between its changes (the carrier back, before a
    // frame has left): a line while the changes get theirs.
    bool Telling(std::int64_t nowMs) noexcept {
        Open(nowMs);
        return !summarising_ && told_ < ChangesPerMinute;
    }
    // Asked often: the number of changes of a minute that had more than
    // had their lines.
    std::optional<int> Due(std::int64_t nowMs) noexcept {
        if (!windowStartMs_ || nowMs - *windowStartMs_ < MinuteMs) return std::nullopt;
        const bool counted = changes_ > told_;
        std::optional<int> out;
        if (counted) out = changes_;
        // A link still flapping is only summed up from now on; a quiet
        // minute gives the next change its lines again.
        summarising_ = counted;
        windowStartMs_.reset();
        if (counted) Open(nowMs);
        return out;
    }

  private:
    void Open(std::int64_t nowMs) noexcept {
        if (windowStartMs_) return;
        windowStartMs_ = nowMs;
        changes_ = told_ = 0;
    }

    std::optional<std::int64_t> windowStartMs_;
    int changes_ = 0;
    int told_ = 0;
    bool summarising_ = false;
    bool lastTold_ = true;
};

} // namespace kestrel
