#pragma once
// The times kestrel-replay takes (--from, --to): seconds since the
// recording began, or the wall clock as the seat's own clock showed it
// ("10:42:30", "2026-12-16 10:42:30", ISO 8601 with an offset), found in
// the recording by its start's wall time and offset. Pure: no clock, no
// time zone of this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "recording/recording.h"

namespace kestrel::tools {

struct WallClock {
    std::optional<std::int32_t> Year; // with Month and Day; none: the recording's day
    std::int32_t Month = 0, Day = 0;
    std::int32_t Hour = 0, Minute = 0;
    std::int64_t SecondUs = 0;                 // seconds and their fraction, in microseconds
    std::optional<std::int32_t> OffsetMinutes; // none: the recording's offset
};

struct TimeArgument {
    std::string Text;              // as given
    std::optional<double> Seconds; // since the recording began
    std::optional<WallClock> Wall;
};

// Nothing when the text is neither 0 or more seconds nor a wall-clock time.
std::optional<TimeArgument> ParseTimeArgument(std::string_view text);

// Where a recording stands on the wall clock: its start as microseconds
// since 1970 (UTC) and the offset of the seat's clock then.
struct RecordingClock {
    std::int64_t StartUnixUs = 0;
    std::int32_t OffsetMinutes = 0;
};
// From the header: the offset its wall time names, or the one between its
// wall time and its Unix time.
RecordingClock ClockOf(const rec::Header& header);

// The recording's time "t" on its seat's wall clock: "2026-12-16 10:42:30".
std::string WallText(const RecordingClock& clock, std::int64_t t);

struct ResolvedTime {
    std::optional<std::int64_t> T; // microseconds since the recording began
    std::string Why;               // otherwise, one sentence
};
// A time of day alone is the first such moment from the recording's start
// on, so that a ride past midnight is found on its second day. A time
// outside [0, lastT] is refused with the recording's span.
ResolvedTime ResolveTime(const TimeArgument& time, const rec::Header& header, std::int64_t lastT);

// "it spans 0.000 s to 912.345 s, 2026-12-16 10:42:30 to 10:57:42"
std::string SpanText(const rec::Header& header, std::int64_t firstT, std::int64_t lastT);

} // namespace kestrel::tools
