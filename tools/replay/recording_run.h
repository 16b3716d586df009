#pragma once
// A run's recording as kestrel-replay reads it: the file named on the
// command line and the parts of the same run found beside it
// (kestrel-<start>-<pid>-000.krec, -001, ...), joined into one recording
// whose records point into the files' bytes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recording/recording.h"

namespace kestrel::tools {

// "<base>-<digits>.krec": the recorder numbers a run's parts -000, -001, ...
struct PartName {
    std::string Base;
    std::uint32_t Number = 0;
};
std::optional<PartName> SplitPartName(const std::string& path);

// The names of a run's parts around `path`, in order: the parts before it
// and after it that `exists` confirms, as long as the numbering runs on
// without a gap. A name without a part number is the run alone.
std::vector<std::string> RunPartPaths(const std::string& path,
                                      const std::function<bool(const std::string&)>& exists);

struct RunPart {
    std::string Path;
    std::vector<std::uint8_t> Bytes{};
    std::string ReadError{}; // set when the file could not be read
    // Already read from the file as a stream (pointing into Bytes); read from
    // Bytes when not.
    std::optional<rec::Recording> Read{};
};

class LoadedRun {
  public:
    LoadedRun() = default;
    LoadedRun(const LoadedRun&) = delete;
    LoadedRun& operator=(const LoadedRun&) = delete;
    LoadedRun(LoadedRun&&) = default;
    LoadedRun& operator=(LoadedRun&&) = default;

    // Nothing usable: the first part is missing, foreign, newer or has no
    // header. One English sentence naming the file.
    std::string Error;
    // Usable, with something to say: a torn or damaged part, a part of
    // another run, parts missing at the start.
    std::vector<std::string> Warnings;
    // A part was torn or damaged: what came before it is used, nothing after.
    bool Damaged = false;
    // The header of the first part read and every sound record of every
    // part, in order; Trouble is Torn when a part was damaged.
    rec::Recording Whole;
    std::vector<std::string> Paths; // the parts used
    std::uint32_t FirstPart = 0;    // 0 unless the run's first parts are gone
    bool Ended = false;             // an End record closes it

    bool Usable() const { return Error.empty(); }
    // A replay must start where the console started.
    bool StartsAtTheBeginning() const { return FirstPart == 0; }

  private:
    friend LoadedRun JoinRun(std::vector<RunPart> parts);
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> bytes_;
};

// Pure: joins parts already read. parts[0] is the part the run starts from;
// a later part that is not the next one of the same run, or cannot be read,
// ends the run there with a warning.
LoadedRun JoinRun(std::vector<RunPart> parts);

// Reads `path` and the parts of its run beside it, each a record at a time,
// holding only its sound records. Anything that is not a regular file (a
// FIFO, a device, a folder) is refused before a byte of it is read. A file
// that cannot be read gives a LoadedRun whose error says why.
LoadedRun LoadRun(const std::string& path);
// Why a file of this st_mode is not read, in words.
std::string NotARegularFile(unsigned mode);

} // namespace kestrel::tools
