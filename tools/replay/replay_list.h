#pragma once
// `kestrel-replay list`: a folder of recordings, one line a run (its parts
// together), so that a ride can be found by its seat and its wall time.
// Pure over names and loaded runs; the folder is read by the caller.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/replay/recording_run.h"

namespace kestrel::tools {

// A folder's recordings by run: the names of one run's parts share what
// comes before their part number (kestrel-<start>-<pid>-000.krec of the
// first consoles, <seat>-<start>[-<n>]-000.krec of later ones), in part
// order; a name without a part number is a run alone. Runs in name order.
std::vector<std::vector<std::string>> GroupRuns(std::vector<std::string> names);

struct ListEntry {
    std::int64_t StartUnixUs = 0; // for the order: 0 when nothing could be read
    std::string Line;
    bool Problem = false; // torn, parts missing, not a recording, unreadable
};
// `parts`: the run's names as GroupRuns gave them; `run`: LoadRun of the
// first. `shown`: the name to print (the file name without its folder).
ListEntry ListEntryOf(const std::vector<std::string>& parts, const LoadedRun& run,
                      const std::string& shown);

} // namespace kestrel::tools
