#pragma once
// What `kestrel-replay send` sends and where it may send it. Pure: the
// schedule is built from the recording, the destination judged against the
// machine's addresses handed in.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "tools/send_schedule.h"

namespace kestrel::tools {

// Bounds of the command line: a replay ends within a day of wall time,
// and no faster than a thousand times its recorded pace.
constexpr double MaxReplaySpeed = 1000;
constexpr double MaxReplaySeconds = 86'400;

struct ReplaySendPlan {
    std::vector<Timed> Datagrams;       // atSeconds from the first one sent, scaled
    std::uint64_t RefusedSkipped = 0;   // refused by the seat: never sent again
    std::uint64_t NotKept = 0;          // the recording has only their count
    std::int64_t FirstT = 0, LastT = 0; // recorded times of the first and last sent
};

// The datagrams that reached the console's parser on the command port,
// from `fromSeconds` on (recorded time), with their recorded spacing
// divided by `speed`. Dropped ones go too: the console drops them again.
ReplaySendPlan PlanReplaySend(const rec::Recording& recording, double fromSeconds, double speed);

// A Schedule over the plan, for RunSchedule. The plan must outlive it.
Schedule ScheduleOf(const ReplaySendPlan& plan);

struct LocalNetwork {
    std::uint32_t Address = 0; // host byte order
    std::uint32_t Mask = 0;
};

// Why `destination` (host byte order) must not be sent to, or nullopt. A
// broadcast reaches every console and controller on a network, so none is
// taken: not 255.255.255.255, not the broadcast address of a network this
// machine is on, and no multicast. The one exception is 192.168.15.255
// inside the tests' private network namespace (`inTestNamespace`), where
// nothing leaves the machine.
std::optional<std::string> RefuseDestination(std::uint32_t destination,
                                             const std::vector<LocalNetwork>& networks,
                                             bool inTestNamespace);

} // namespace kestrel::tools
