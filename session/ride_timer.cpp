/*
 * Keeps a ride as one end time and derives everything else from it and the caller's clock. Set
 * starts the ride, and repeated Advance calls report the notice and then the end. The text
 * functions carry an end through a file.
 */
#include "session/ride_timer.h"

#include "core/ini_reader.h"

namespace kestrel {

void RideTimer::Set(std::int64_t nowMs, std::int64_t lengthMs) noexcept {
    // A negative length counts as 0, so the next Advance at or after nowMs reports Ended.
    end_ = nowMs + (lengthMs < 0 ? 0 : lengthMs);
    noticed_ = false;
}

std::optional<std::int64_t> RideTimer::LeftMs(std::int64_t nowMs) const noexcept {
    if (!end_) return std::nullopt;
    return *end_ > nowMs ? *end_ - nowMs : 0;
}

std::optional<std::int64_t> RideTimer::LeftSeconds(std::int64_t nowMs) const noexcept {
    const std::optional<std::int64_t> ms = LeftMs(nowMs);
    if (!ms) return std::nullopt;
    // 1 ms left shows as 1, 1000 ms as 1 and 1001 ms as 2, so 0 appears only once the end is
    // reached.
    return (*ms + 999) / 1000;
}

RideTimer::Due RideTimer::Advance(std::int64_t nowMs) noexcept {
    if (!end_) return Due::Nothing;
    // The end is tested before the notice: a first call that comes after the end gives Ended
    // alone.
    if (nowMs >= *end_) {
        end_.reset();
        return Due::Ended;
    }
    if (!noticed_ && *end_ - nowMs <= RideNoticeMs) {
        noticed_ = true;
        return Due::OneMinuteLeft;
    }
    return Due::Nothing;
}

std::string RideTimerText(std::optional<std::int64_t> endUnixMs) {
    return endUnixMs ? std::to_string(*endUnixMs) + "\n" : std::string("none\n");
}

std::optional<std::int64_t> ParseRideTimer(std::string_view text) {
    std::int64_t value = 0;
    std::size_t i = 0;
    // 15 digits reach far past any ride; more would overflow.
    for (; i < text.size() && i < 15 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    // "none" stops here, as it has no leading digit.
    if (i == 0) return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return std::nullopt;
    return value;
}

std::optional<std::int64_t> ReadRideTimerEnd(const std::string& path) {
    const IniFile file = ReadIniFile(path, 64);
    if (file.State != IniFile::State::Read) return std::nullopt;
    return ParseRideTimer(file.Bytes);
}

} // namespace kestrel
