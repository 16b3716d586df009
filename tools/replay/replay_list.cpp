/*
 * Sorts file names into runs and writes the one-line entry for a run. GroupRuns gathers the names
 * that share a base, in the order of their part numbers. ListEntryOf takes such a group with its
 * LoadedRun and either gives the reason it is unusable or builds a line from the header, the
 * MakeInfo report and the problems found, which are gathered as phrases and joined with commas.
 */
#include "tools/replay/replay_list.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "tools/replay/replay_report.h"
#include "tools/replay/replay_time.h"

namespace kestrel::tools {
namespace {

std::string SizeText(std::uint64_t bytes) {
    char b[32];
    // Rounded up, so a file of 1 byte shows as 1 kB and only an empty one as 0 kB.
    if (bytes < 1'000'000)
        std::snprintf(b, sizeof b, "%llu kB",
                      static_cast<unsigned long long>((bytes + 999) / 1000));
    else
        std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return b;
}

std::string PartsText(std::uint32_t first, std::uint32_t last) {
    return first == last ? "part " + std::to_string(first)
                         : "parts " + std::to_string(first) + ".." + std::to_string(last);
}

} // namespace

std::vector<std::vector<std::string>> GroupRuns(std::vector<std::string> names) {
    std::map<std::string, std::vector<std::pair<std::uint32_t, std::string>>> byBase;
    std::vector<std::vector<std::string>> out;
    std::sort(names.begin(), names.end());
    for (std::string& n : names) {
        // SplitPartName returns its own copy of the base, so the name can be moved away while p is
        // in use.
        if (const auto p = SplitPartName(n))
            byBase[p->Base].emplace_back(p->Number, std::move(n));
        else
            out.push_back({std::move(n)});
    }
    for (auto& [base, parts] : byBase) {
        // The pairs sort by number first: part 1000 follows part 999, though by name "-1000" comes
        // before "-999".
        std::sort(parts.begin(), parts.end());
        std::vector<std::string> run;
        for (auto& [number, name] : parts)
            run.push_back(std::move(name));
        out.push_back(std::move(run));
    }
    // Brings single files and numbered runs into one order, by the first name of each.
    std::sort(out.begin(), out.end());
    return out;
}

ListEntry ListEntryOf(const std::vector<std::string>& parts, const LoadedRun& run,
                      const std::string& shown) {
    ListEntry e;
    const std::string name = rec::PrintableText(shown);
    if (!run.Usable()) {
        e.Problem = true;
        std::string why = run.Error;
        // JoinRun begins its error with the path, and the line already shows the name. The prefix
        // is cut from the raw text, since PrintableText might change the path so that it no longer
        // matches. parts must not be empty here.
        if (why.rfind(parts.front() + ": ", 0) == 0) why = why.substr(parts.front().size() + 2);
        e.Line = "?  " + name + "  " + rec::PrintableText(why);
        return e;
    }
    const rec::Header& h = run.Whole.Head;
    const InfoReport info = MakeInfo(run.Whole);
    e.StartUnixUs = h.StartedUnixUs;
    std::vector<std::string> problems;
    if (run.Damaged) problems.emplace_back("torn");
    // With FirstPart at 3 this gives "parts 0..2 missing". The test keeps FirstPart - 1 from
    // wrapping at 0.
    if (run.FirstPart > 0) problems.push_back(PartsText(0, run.FirstPart - 1) + " missing");
    if (parts.size() > run.Paths.size()) {
        // With five parts listed and three joined from part 0, after is 3 and the text reads "2
        // more parts not joined after part 2".
        const std::uint32_t after = run.FirstPart + static_cast<std::uint32_t>(run.Paths.size());
        problems.push_back(std::to_string(parts.size() - run.Paths.size()) + " more " +
                           (parts.size() - run.Paths.size() == 1 ? "part" : "parts") +
                           " not joined after part " + std::to_string(after - 1));
    } else if (!run.Warnings.empty() && !run.Damaged && run.FirstPart == 0) {
        // Reached when the list holds no part beyond those joined, yet a warning stands that
        // neither damage nor a missing start explains.
        problems.emplace_back("a later part unreadable");
    }
    if (run.Whole.UnknownRecords > 0) problems.emplace_back("records of unknown kinds");
    // Set before the next check, so a missing end is shown in the line but does not make the run a
    // problem. A damaged run leaves that phrase out, as nothing after the damage was read.
    e.Problem = !problems.empty();
    if (!run.Ended && !run.Damaged) problems.emplace_back("no end recorded");
    std::string problemText;
    for (const std::string& p : problems)
        problemText += (problemText.empty() ? "" : ", ") + p;

    const RecordingClock clock = ClockOf(h);
    const std::string start = WallText(clock, info.FirstT), end = WallText(clock, info.LastT);
    std::string games;
    for (const std::string& g : info.Games)
        games += (games.empty() ? "" : ", ") + rec::PrintableText(g);
    if (info.GamesLeftOut > 0) games += " and " + std::to_string(info.GamesLeftOut) + " more";
    // When the first ten characters of both times agree, the end is shown from index 11 on,
    // without repeating them. substr throws if the text is shorter than that, so this rests on the
    // layout WallText gives.
    e.Line = (h.Seat.empty() ? std::string("?") : rec::PrintableText(h.Seat)) + "  " + start +
             " to " + (start.substr(0, 10) == end.substr(0, 10) ? end.substr(11) : end) + "  " +
             std::to_string(info.Rides.size()) + (info.Rides.size() == 1 ? " ride" : " rides") +
             "  games: " + (games.empty() ? std::string("none") : games) + "  " +
             SizeText(run.Whole.FileBytes) + "  " +
             (problemText.empty() ? std::string("ok") : problemText) + "  " + name +
             (run.Paths.size() > 1 ? " (" + std::to_string(run.Paths.size()) + " parts)" : "");
    return e;
}

} // namespace kestrel::tools
