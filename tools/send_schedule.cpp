/*
 * Turns a send plan into a list of timed messages and then paces them out. MakeSchedule chooses by
 * plan.Source between one message repeated, a pattern computed per index and CSV rows read up
 * front; each way gives a Schedule whose At(i) yields one message with its time. RunSchedule walks
 * that list in index order, waits on the clock it is given and hands each message to a callback,
 * so neither a socket nor a real clock appears here. Bad CSV text travels as a CsvError from the
 * reader to MakeSchedule, which returns it as the outcome's Error.
 */
#include "tools/send_schedule.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "net/number_text.h"

namespace kestrel::tools {
namespace {

// Thrown by ReadCsv and caught in MakeSchedule; Text is already the finished message for the user.
struct CsvError {
    std::string Text;
};

// '\r' is dropped at the end only: that is where CRLF line ends leave it once the text is split at
// '\n'.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The views point into the caller's text, which must outlive them. Empty cells are kept, so "1,,3"
// gives three cells and "1," gives two; the comparison with the header's column count relies on
// that.
std::vector<std::string_view> Cells(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto comma = line.find(',');
        out.push_back(Trim(line.substr(0, comma)));
        if (comma == std::string_view::npos) return out;
        line.remove_prefix(comma + 1);
    }
}

std::string Line(std::size_t n) {
    return "csv line " + std::to_string(n) + ": ";
}

// Times in seconds, values rounded to the nearest integer: telemetry logs
// are rarely integral, the message format is.
std::vector<Timed> ReadCsv(const SendPlan& plan, std::string_view text,
                           std::vector<std::string>& warnings) {
    const auto fields = Fields(plan.Kind);
    const ValueRange format = FormatRange(plan.Kind), useful = UsefulRange(plan.Kind);
    std::vector<Timed> rows;
    std::optional<std::size_t> timeColumn;
    std::vector<std::optional<std::size_t>> columnField; // per column: field index, or none for t
    double lastT = 0;
    std::size_t lineNo = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = Trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Counted before blank and '#' lines are skipped, so an error names the line number an
        // editor shows.
        ++lineNo;
        if (line.empty() || line.front() == '#') continue;
        const auto cells = Cells(line);
        // The first line that is neither blank nor a comment is the header. timeColumn doubles as
        // the sign that it has been read, which works because a header without t is refused.
        if (!timeColumn) {
            std::vector<bool> taken(fields.size(), false);
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const auto name = cells[c];
                if (name == "t") {
                    if (timeColumn) throw CsvError{Line(lineNo) + "column t appears twice"};
                    timeColumn = c;
                    columnField.emplace_back();
                    continue;
                }
                std::optional<std::size_t> index;
                // A column may be named by the field's option name or its one-character tag. Both
                // lead to the same index, so using both for one field is caught below as a
                // duplicate.
                for (std::size_t i = 0; i < fields.size(); ++i)
                    if (fields[i].Option == name || (name.size() == 1 && fields[i].Tag == name[0]))
                        index = i;
                if (!index)
                    throw CsvError{Line(lineNo) + "column '" + std::string(name) +
                                   "' is not a field of " + std::string(KindName(plan.Kind))};
                if (taken[*index])
                    throw CsvError{Line(lineNo) + "column '" + std::string(name) +
                                   "' appears twice"};
                taken[*index] = true;
                columnField.push_back(index);
            }
            if (!timeColumn) throw CsvError{Line(lineNo) + "the header needs a column t (seconds)"};
            continue;
        }
        if (cells.size() != columnField.size())
            throw CsvError{Line(lineNo) + std::to_string(cells.size()) + " cells, the header has " +
                           std::to_string(columnField.size())};
        if (rows.size() >= static_cast<std::size_t>(MaxCount))
            throw CsvError{Line(lineNo) + "more than " + std::to_string(MaxCount) + " rows"};
        // Each row starts from the plan's values, not from the row before, so a field without a
        // column keeps its planned value throughout.
        auto values = plan.Values;
        double t = 0;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto v = ParseNumber(cells[c]);
            if (!v)
                throw CsvError{Line(lineNo) + "'" + std::string(cells[c]) + "' is not a number"};
            if (!columnField[c]) {
                t = *v;
                continue;
            }
            const double r = std::round(*v);
            const auto& f = fields[*columnField[c]];
            // Compared after rounding and before the cast, so the value checked is the value sent:
            // with an upper limit of 100, 100.4 passes as 100 and 100.5 is refused as 101.
            if (r < format.Lo || r > format.Hi)
                throw CsvError{Line(lineNo) + std::string(f.Option) + " " + std::string(cells[c]) +
                               ": must be " + std::to_string(format.Lo) + ".." +
                               std::to_string(format.Hi)};
            // Only the first such value is reported; a long log could otherwise produce one
            // warning per cell.
            if ((r < useful.Lo || r > useful.Hi) && warnings.empty())
                warnings.push_back(Line(lineNo) + std::string(f.Option) + " " +
                                   std::string(cells[c]) + ": beyond full stroke, useful range " +
                                   std::to_string(useful.Lo) + ".." + std::to_string(useful.Hi));
            values[*columnField[c]] = static_cast<std::int32_t>(r);
        }
        if (t < 0 || t > MaxDurationSeconds)
            throw CsvError{Line(lineNo) + "t must be 0.." +
                           std::to_string(static_cast<int>(MaxDurationSeconds))};
        // Equal times are allowed: both rows are kept and fall due at the same moment.
        if (t < lastT) throw CsvError{Line(lineNo) + "t goes back in time"};
        lastT = t;
        // The duration is an exclusive end: with 10 seconds, a row at t = 10 is left out. Times
        // never decrease, so no later row could qualify, and what follows is neither read nor
        // checked.
        if (plan.DurationSeconds && t >= *plan.DurationSeconds) break;
        if (rows.size() >= static_cast<std::size_t>(plan.Count)) break;
        rows.push_back({t, BuildMessage(plan.Kind, values).Message});
    }
    if (!timeColumn) throw CsvError{"csv: empty file"};
    if (rows.empty()) throw CsvError{"csv: no rows to send"};
    return rows;
}

} // namespace

double Wave(Waveform wave, double x) {
    // floor rounds down, so the fraction is right for negative x too: -0.25 gives 0.75.
    const double frac = x - std::floor(x);
    switch (wave) {
    case Waveform::Sine:
        return std::sin(2 * std::numbers::pi * x);
    case Waveform::Triangle: {
        // The shift by three quarters makes the triangle start at 0 and rise: frac 0 gives 4 *
        // 0.25 - 1 = 0, 0.25 gives 1, 0.5 gives 0 and 0.75 gives -1.
        const double shifted = frac + 0.75;
        return 4 * std::abs(shifted - std::floor(shifted) - 0.5) - 1;
    }
    case Waveform::Square:
        return frac < 0.5 ? 1 : -1;
    }
    return 0;
}

// The rate, and for a pattern its period, are divisors here and must not be zero; Axis must be a
// valid index into Values. Only the CSV source looks at DurationSeconds, the others end by Count
// alone.
ScheduleOutcome MakeSchedule(const SendPlan& plan, std::string_view csvText) {
    ScheduleOutcome out;
    const double rate = plan.RateHz;
    const auto n = static_cast<std::size_t>(plan.Count);
    switch (plan.Source) {
    case SendPlan::Source::Fixed:
    case SendPlan::Source::Raw: {
        const std::string message = plan.Source == SendPlan::Source::Raw
                                        ? plan.Raw
                                        : BuildMessage(plan.Kind, plan.Values).Message;
        out.Schedule.emplace(n, [message, rate](std::size_t i) {
            // Worked out from the index, not by adding up intervals, so rounding does not build
            // up: at 60 Hz message 90 is due at 1.5 s.
            return Timed{static_cast<double>(i) / rate, message};
        });
        break;
    }
    case SendPlan::Source::Pattern:
        // The lambda owns a copy of the plan, so the schedule outlives the caller's.
        out.Schedule.emplace(n, [plan, rate](std::size_t i) {
            const double t = static_cast<double>(i) / rate;
            auto values = plan.Values;
            const auto& p = plan.Pattern;
            // The planned value is the centre: with centre 100, amplitude 50 and a 4 s sine, t = 1
            // gives 150.
            values[p.Axis] = static_cast<std::int32_t>(
                std::lround(values[p.Axis] + p.Amplitude * Wave(p.Wave, t / p.PeriodSeconds)));
            return Timed{t, BuildMessage(plan.Kind, values).Message};
        });
        break;
    case SendPlan::Source::Csv:
        try {
            // std::function copies its target, so the rows sit behind a shared pointer: copies of
            // the schedule share them.
            auto rows =
                std::make_shared<const std::vector<Timed>>(ReadCsv(plan, csvText, out.Warnings));
            out.Schedule.emplace(rows->size(), [rows](std::size_t i) { return (*rows)[i]; });
        } catch (const CsvError& e) {
            out.Error = e.Text;
        }
        break;
    }
    return out;
}

RunResult RunSchedule(const Schedule& schedule, SendClock& clock,
                      const std::function<bool(std::string_view)>& send,
                      const std::function<bool()>& stopRequested) {
    RunResult r;
    auto stop = [&] { return stopRequested && stopRequested(); };
    const std::int64_t start = clock.NowNs();
    for (std::size_t i = 0; i < schedule.Size(); ++i) {
        const Timed entry = schedule.At(i);
        const std::int64_t deadline = start + std::llround(entry.AtSeconds * 1e9);
        std::int64_t now = clock.NowNs();
        // A sleep may return early, so the clock is read again until the deadline has passed. A
        // stop request is noticed when the sleep returns.
        while (now < deadline && !stop()) {
            clock.SleepUntilNs(deadline);
            now = clock.NowNs();
        }
        // Asked again outside the loop, because a message that is already late never enters it.
        if (stop()) {
            r.Interrupted = true;
            break;
        }
        r.MaxLateNs = std::max(r.MaxLateNs, now - deadline);
        // A failed send is counted and the run goes on.
        ++(send(entry.Message) ? r.Sent : r.Failed);
    }
    return r;
}

} // namespace kestrel::tools
