/*
 * Finds a run's parts by their numbered names, reads each and joins their records into one
 * LoadedRun. LoadRun takes the names from RunPartPaths, has ReadPart read them until one fails,
 * and gives what it has to JoinRun, which decides how far the run goes. Trouble in the first part
 * becomes Error; trouble later becomes a warning and ends the run there. Because the joined
 * records point into the parts' buffers, JoinRun hands those buffers on into the result.
 */
#include "tools/replay/recording_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/replay/part_file.h"

namespace kestrel::tools {

// Splits at the last dash, so the base may hold dashes of its own: "kestrel-5-77-012.krec" gives
// the base "kestrel-5-77" and the number 12.
std::optional<PartName> SplitPartName(const std::string& path) {
    const std::string_view ext = rec::FileExtension;
    if (!path.ends_with(ext)) return std::nullopt;
    const std::string stem = path.substr(0, path.size() - ext.size());
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string digits = stem.substr(dash + 1);
    // Nine digits at most give 999999999, which fits 32 bits: stoul cannot throw here and the cast
    // loses nothing.
    if (digits.size() < 3 || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return PartName{stem.substr(0, dash), static_cast<std::uint32_t>(std::stoul(digits))};
}

namespace {

// Pads to three digits and grows beyond them: 7 gives "-007" and 1000 gives "-1000".
std::string PartPath(const std::string& base, std::uint32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "-%03u", number);
    return base + digits + rec::FileExtension;
}

// Parts beyond this are not looked for: the walk stays bounded whatever the
// folder holds.
constexpr std::uint32_t MaxParts = 100'000;

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::vector<std::string> RunPartPaths(const std::string& path,
                                      const std::function<bool(const std::string&)>& exists) {
    const std::optional<PartName> name = SplitPartName(path);
    // A name that is not there is still returned, so that opening it gives the reason.
    if (!name || !exists(path)) return {path};
    std::uint32_t first = name->Number;
    // Walks back while the numbering is unbroken. With 2, 3 and 5 present and 3 named, first
    // becomes 2, and the loop below returns 2 and 3 because 4 is missing. The test for 0 keeps the
    // unsigned number from wrapping.
    while (first > 0 && name->Number - first < MaxParts && exists(PartPath(name->Base, first - 1)))
        --first;
    std::vector<std::string> out;
    for (std::uint32_t n = first; n < first + MaxParts; ++n) {
        // The named file keeps its own spelling: "-0007" counts as number 7, for which PartPath
        // would write "-007".
        std::string p = n == name->Number ? path : PartPath(name->Base, n);
        if (n != name->Number && !exists(p)) break;
        out.push_back(std::move(p));
    }
    return out;
}

LoadedRun JoinRun(std::vector<RunPart> parts) {
    LoadedRun run;
    if (parts.empty()) {
        run.Error = "no recording named";
        return run;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        RunPart& part = parts[i];
        // Counted for the warning about a torn part: of four parts with the second one torn, two
        // are left unused.
        const std::size_t later = parts.size() - i - 1;
        const std::string unused =
            later == 0
                ? ""
                : "; the run's " + Plural(later, "later part is", "later parts are") + " not used";
        // The first part's trouble leaves nothing to read; a later part's
        // ends the run before it.
        const auto refuse = [&](const std::string& why) {
            if (i == 0)
                run.Error = part.Path + ": " + why;
            else
                run.Warnings.push_back(part.Path + ": " + why +
                                       "; the run is read up to the part "
                                       "before it");
        };
        if (!part.ReadError.empty()) {
            refuse(part.ReadError);
            break;
        }
        const std::vector<std::uint8_t>& bytes = part.Bytes;
        // A part read as a stream may hold no bytes although its file had some, so FileBytes
        // decides whether the file was empty.
        if (bytes.empty() && (!part.Read || part.Read->FileBytes == 0)) {
            refuse("the file is empty: nothing was recorded in it");
            break;
        }
        // The size is tested first: std::equal walks as many signature bytes as the part holds and
        // would run past the signature on a longer part.
        if (bytes.size() < rec::Signature.size() &&
            std::equal(bytes.begin(), bytes.end(), rec::Signature.begin())) {
            refuse("the recording is cut short within its first " +
                   std::to_string(rec::Signature.size()) + " bytes");
            break;
        }
        // Held by pointer, so the vector object stays where it is while bytes_ grows or the
        // LoadedRun is moved.
        auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(part.Bytes));
        // A moved vector keeps its buffer: a stream's records still point into it.
        rec::Recording r = part.Read ? std::move(*part.Read) : rec::ReadRecording(*owned);
        // Torn is not among these: the sound records of a torn part are joined first, and the run
        // ends after them.
        if (r.Trouble == rec::Recording::Problem::NotARecording ||
            r.Trouble == rec::Recording::Problem::Newer ||
            r.Trouble == rec::Recording::Problem::NoHeader) {
            refuse(r.Why);
            break;
        }
        // The first part sets what later ones are measured against. If the run starts at part 2,
        // the next must be part 3 and agree in both start time and clock origin.
        if (i == 0) {
            run.Whole.Head = r.Head;
            run.FirstPart = r.Head.Part;
        } else if (r.Head.Part != run.FirstPart + i ||
                   r.Head.StartedUnixUs != run.Whole.Head.StartedUnixUs ||
                   r.Head.ClockOriginUs != run.Whole.Head.ClockOriginUs) {
            run.Warnings.push_back(part.Path + ": not part " + std::to_string(run.FirstPart + i) +
                                   " of the run that " + run.Paths.front() +
                                   " began; the run is read up to the part before it");
            break;
        }
        run.Paths.push_back(part.Path);
        run.Whole.Records.insert(run.Whole.Records.end(), r.Records.begin(), r.Records.end());
        run.Whole.FileBytes += r.FileBytes;
        run.Whole.UnknownRecords += r.UnknownRecords;
        run.Whole.SoundBytes += r.SoundBytes;
        run.bytes_.push_back(std::move(owned));
        if (r.Trouble == rec::Recording::Problem::Torn) {
            run.Damaged = true;
            run.Whole.Trouble = r.Trouble;
            run.Whole.Why = r.Why;
            run.Warnings.push_back(part.Path + ": " + r.Why + unused);
            break;
        }
    }
    // With an Error nothing was joined and Paths is empty, so Paths.front() below would not be
    // valid. A usable run has at least one path.
    if (!run.Usable()) return run;
    // Only the last joined record counts, so a run cut off before its final part is not taken as
    // ended.
    run.Ended = !run.Whole.Records.empty() && run.Whole.Records.back().Kind == rec::RecordKind::End;
    if (run.FirstPart > 0)
        run.Warnings.insert(run.Warnings.begin(),
                            run.Paths.front() + ": part " + std::to_string(run.FirstPart) +
                                " of its run, whose earlier parts are not there (removed to keep "
                                "the folder within KeepMegabytes, or not copied)");
    return run;
}

namespace {

constexpr std::size_t ReadAheadBytes = 256 * 1024;

// One part read as a stream. Opened without waiting (a FIFO would wait for a
// writer) and looked at before any byte is read.
RunPart ReadPart(const std::string& path) {
    RunPart part{.Path = path};
    PartFile file;
    part.ReadError = file.Open(path);
    if (!part.ReadError.empty()) return part;
    int error = 0;
    // Read ahead in pieces: a record is a few dozen bytes, a system call each
    // would cost more than reading it.
    std::vector<std::uint8_t> ahead(ReadAheadBytes);
    // The bytes from used up to have are read from the file but not yet handed on.
    std::size_t have = 0, used = 0;
    // The callback fills the whole span unless the file ends or a read fails. Asked for 24 bytes
    // with 10 left ahead, it copies 10, refills and copies 14. A shorter count can mean either
    // case, and error tells them apart.
    part.Read = rec::ReadRecordingFrom(
        [&](std::span<std::uint8_t> into) {
            std::size_t got = 0;
            while (got < into.size()) {
                if (used == have) {
                    // A failed read leaves have at 0 and comes round to this test, which stops the
                    // loop now and on later calls, so the file is not read again after an error.
                    if (error != 0) break;
                    used = have = 0;
                    const std::ptrdiff_t n = file.Read(ahead, error);
                    if (n > 0)
                        have = static_cast<std::size_t>(n);
                    else if (n == 0)
                        break;
                    continue;
                }
                const std::size_t n = std::min(into.size() - got, have - used);
                std::copy_n(ahead.begin() + static_cast<std::ptrdiff_t>(used), n,
                            into.begin() + static_cast<std::ptrdiff_t>(got));
                got += n;
                used += n;
            }
            return got;
        },
        file.Bytes(), part.Bytes);
    // What was parsed before a read error is dropped, and the part counts as unreadable.
    if (error != 0) {
        part.ReadError = std::strerror(error);
        part.Read.reset();
    }
    return part;
}

} // namespace

LoadedRun LoadRun(const std::string& path) {
    // Any name that is there counts, whatever it is: a later part that is a
    // folder or a FIFO is refused in words, never passed over in silence.
    std::vector<RunPart> parts;
    for (const std::string& p : RunPartPaths(path, NameExists)) {
        parts.push_back(ReadPart(p));
        // The part that failed stays last in the list, so JoinRun can name it. It would join
        // nothing after it, so the rest is not read.
        if (!parts.back().ReadError.empty()) break;
    }
    return JoinRun(std::move(parts));
}

} // namespace kestrel::tools
