/*
 * Converts between the recording's own microseconds and the wall clock of its seat.
 * ParseTimeArgument sorts the text into seconds or a wall-clock time without needing a recording;
 * ResolveTime later places it in one, taking from ClockOf the start and offset. Local times are
 * handled as microseconds since 1970 with the offset still added, so an offset is subtracted to
 * reach UTC and added to show a time. The calendar arithmetic is done here on plain integers, with
 * no time zone database.
 */
#include "tools/replay/replay_time.h"

#include <cmath>
#include <cstdio>

#include "net/number_text.h"
#include "tools/replay/replay_report.h"

namespace kestrel::tools {
namespace {

constexpr std::int64_t MinuteUs = 60'000'000;
constexpr std::int64_t DayUs = 24 * 60 * MinuteUs;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // The year is counted from March, which puts the leap day at its end; January and February
    // belong to the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day of the year with 1 March as 0: 1 April gives (153 * 1 + 2) / 5 + 1 - 1 = 31.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, and 719468 the days from 1 March of year 0 to 1970-01-01,
    // which therefore comes out as 0.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t Year, Month, Day;
};
// The inverse of DaysFromCivil, with the same March-based year. ParseWall relies on the two
// agreeing to find dates that do not exist.
Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp + (mp < 10 ? 3 : -9);
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// Division rounding down, where C++ rounds towards zero: one microsecond before 1970 is in day -1,
// not day 0. `b` must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Reads exactly `n` digits at `at`.
std::optional<std::int32_t> Digits(std::string_view text, std::size_t& at, std::size_t n) {
    // The subtraction is unsigned, so `at` must not be past the end. It moves only on success.
    if (text.size() - at < n) return std::nullopt;
    std::int32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    at += n;
    return v;
}

bool Take(std::string_view text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// Accepts an optional date, then hours and minutes, then optional seconds with a fraction, and an
// optional offset. The whole text must be used up, or nothing is returned.
std::optional<WallClock> ParseWall(std::string_view text) {
    WallClock w;
    std::size_t at = 0;
    if (text.size() >= 10 && text[4] == '-') {
        const auto y = Digits(text, at, 4);
        if (!y || !Take(text, at, '-')) return std::nullopt;
        const auto m = Digits(text, at, 2);
        if (!m || !Take(text, at, '-')) return std::nullopt;
        const auto d = Digits(text, at, 2);
        if (!d || !(Take(text, at, ' ') || Take(text, at, 'T'))) return std::nullopt;
        // The ranges alone would let 31 April through; converted to days and back it becomes 1
        // May, and the changed day gives it away.
        if (*m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
        // A day the month does not have is not moved into the next.
        if (CivilFromDays(DaysFromCivil(*y, *m, *d)).Day != *d) return std::nullopt;
        w.Year = *y;
        w.Month = *m;
        w.Day = *d;
    }
    const auto h = Digits(text, at, 2);
    if (!h || !Take(text, at, ':')) return std::nullopt;
    const auto mi = Digits(text, at, 2);
    if (!mi || *h > 23 || *mi > 59) return std::nullopt;
    w.Hour = *h;
    w.Minute = *mi;
    if (Take(text, at, ':')) {
        const auto s = Digits(text, at, 2);
        if (!s || *s > 59) return std::nullopt;
        w.SecondUs = std::int64_t{*s} * 1'000'000;
        if (Take(text, at, '.') || Take(text, at, ',')) {
            // The first fraction digit is worth 100000 microseconds, the sixth 1. After that the
            // scale is 0, so further digits are accepted but add nothing: "30.1234567" gives
            // 30123456.
            std::int64_t scale = 100'000;
            const std::size_t from = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                w.SecondUs += scale * (text[at] - '0');
                scale /= 10;
                ++at;
            }
            if (at == from) return std::nullopt;
        }
    }
    if (Take(text, at, 'Z')) {
        w.OffsetMinutes = 0;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        // The sign covers hours and minutes together, and the colon may be left out: "-05:30" and
        // "-0530" both give -330.
        const std::int32_t sign = text[at++] == '-' ? -1 : 1;
        const auto oh = Digits(text, at, 2);
        Take(text, at, ':');
        const auto om = Digits(text, at, 2);
        if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
        w.OffsetMinutes = sign * (*oh * 60 + *om);
    }
    if (at != text.size()) return std::nullopt;
    return w;
}

// Microseconds since 1970 of a local date and time, before its offset.
std::int64_t LocalUs(std::int64_t y, std::int64_t m, std::int64_t d, const WallClock& w) {
    return DaysFromCivil(y, m, d) * DayUs + (std::int64_t{w.Hour} * 60 + w.Minute) * MinuteUs +
           w.SecondUs;
}

std::string Two(std::int64_t v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02lld", static_cast<long long>(v));
    return b;
}

} // namespace

// A colon decides the form: "90" is seconds, "10:42" a time of day. A result has exactly one of
// Seconds and Wall set.
std::optional<TimeArgument> ParseTimeArgument(std::string_view text) {
    TimeArgument a{std::string(text), std::nullopt, std::nullopt};
    if (text.find(':') != std::string_view::npos) {
        a.Wall = ParseWall(text);
        if (!a.Wall) return std::nullopt;
        return a;
    }
    // Seconds: any that a recording could hold; the recording says later
    // whether it holds them.
    a.Seconds = ParseNumber(text, {.Lo = 0, .Hi = 1e13});
    if (!a.Seconds) return std::nullopt;
    return a;
}

RecordingClock ClockOf(const rec::Header& header) {
    RecordingClock c{header.StartedUnixUs, 0};
    const auto w = ParseWall(header.StartedWallTime);
    // Without a readable date there is nothing to compare with the Unix time, so the offset stays
    // 0 and times show as UTC.
    if (!w || !w->Year) return c;
    if (w->OffsetMinutes) {
        c.OffsetMinutes = *w->OffsetMinutes;
    } else {
        // Rounding to whole minutes absorbs a small difference between the two stamps: 3600.2 s
        // apart still gives 60.
        const std::int64_t local = LocalUs(*w->Year, w->Month, w->Day, *w);
        c.OffsetMinutes = static_cast<std::int32_t>(std::llround(
            static_cast<double>(local - c.StartUnixUs) / static_cast<double>(MinuteUs)));
    }
    return c;
}

std::string WallText(const RecordingClock& clock, std::int64_t t) {
    const std::int64_t local = clock.StartUnixUs + t + std::int64_t{clock.OffsetMinutes} * MinuteUs;
    const std::int64_t days = FloorDiv(local, DayUs);
    // Rounding the day down keeps this at 0 or more, even before 1970. Fractions of a second are
    // cut off, not rounded.
    const std::int64_t inDay = (local - days * DayUs) / 1'000'000;
    const Civil c = CivilFromDays(days);
    return std::to_string(c.Year) + "-" + Two(c.Month) + "-" + Two(c.Day) + " " +
           Two(inDay / 3600) + ":" + Two(inDay / 60 % 60) + ":" + Two(inDay % 60);
}

std::string SpanText(const rec::Header& header, std::int64_t firstT, std::int64_t lastT) {
    const RecordingClock clock = ClockOf(header);
    const std::string from = WallText(clock, firstT), to = WallText(clock, lastT);
    // The first ten characters are the date; when both ends share it, the second shows only its
    // time.
    return "it spans " + SecondsText(firstT, 3) + " s to " + SecondsText(lastT, 3) + " s, " + from +
           " to " + (from.substr(0, 10) == to.substr(0, 10) ? to.substr(11) : to);
}

ResolvedTime ResolveTime(const TimeArgument& time, const rec::Header& header, std::int64_t lastT) {
    ResolvedTime out;
    std::int64_t t = 0;
    std::string shown = time.Text;
    if (time.Seconds) {
        t = std::llround(*time.Seconds * 1e6);
        shown += " s";
    } else if (time.Wall) {
        const WallClock& w = *time.Wall;
        const RecordingClock clock = ClockOf(header);
        // An offset written with the time wins over the recording's.
        const std::int64_t offsetUs =
            std::int64_t{w.OffsetMinutes.value_or(clock.OffsetMinutes)} * MinuteUs;
        if (w.Year) {
            t = LocalUs(*w.Year, w.Month, w.Day, w) - offsetUs - clock.StartUnixUs;
        } else {
            // The recording's first day on the clock the time was given in.
            const std::int64_t startLocal = clock.StartUnixUs + offsetUs;
            const std::int64_t day = FloorDiv(startLocal, DayUs);
            const Civil c = CivilFromDays(day);
            t = LocalUs(c.Year, c.Month, c.Day, w) - offsetUs - clock.StartUnixUs;
            // A recording begun at 23:50 and asked for "00:10" first gets minus 23 h 40 min; a day
            // more makes it 20 min. If the recording is shorter than that, the time stays negative
            // and is refused below.
            if (t < 0 && t + DayUs <= lastT) t += DayUs;
        }
    }
    // Both ends are allowed: 0 and `lastT` themselves resolve. Either T or Why is filled, not
    // both.
    if (t < 0)
        out.Why = shown + " is before the recording began: " + SpanText(header, 0, lastT);
    else if (t > lastT)
        out.Why = shown + " is after the recording's end: " + SpanText(header, 0, lastT);
    else
        out.T = t;
    return out;
}

} // namespace kestrel::tools
