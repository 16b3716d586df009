/*
 * Turns a read recording into datagrams with send times, and judges whether an address may be sent
 * to. PlanReplaySend filters and times the records in one pass; ScheduleOf then serves that list
 * by index, reading it in place rather than copying it. RefuseDestination is independent of both
 * and decides from its arguments alone.
 */
#include "tools/replay/replay_send.h"

#include <cmath>
#include <memory>

#include "net/sender_allow_list.h"

namespace kestrel::tools {
namespace {

constexpr std::uint32_t TestBroadcast = (192u << 24) | (168u << 16) | (15u << 8) | 255u;

} // namespace

ReplaySendPlan PlanReplaySend(const rec::Recording& recording, double fromSeconds, double speed) {
    ReplaySendPlan plan;
    const auto from = static_cast<std::int64_t>(std::llround(fromSeconds * 1e6));
    for (const rec::Record& r : recording.Records) {
        if (r.T < from) continue;
        if (r.Kind == rec::RecordKind::DatagramsNotKept) {
            plan.NotKept += rec::ReadNotKept(r).value_or(0);
            continue;
        }
        if (r.Kind != rec::RecordKind::Datagram) continue;
        const auto d = rec::ReadDatagram(r);
        if (!d) continue;
        if (d->Fate == rec::DatagramFate::Refused) {
            ++plan.RefusedSkipped;
            continue;
        }
        // The first datagram kept sets time zero, not `fromSeconds`, so sending starts without a
        // wait. With `fromSeconds` 10, datagrams at 12.0 s and 12.5 s and speed 2 get 0 and 0.25
        // s. The speed is a divisor and must be above 0.
        if (plan.Datagrams.empty()) plan.FirstT = r.T;
        plan.LastT = r.T;
        plan.Datagrams.push_back(
            {static_cast<double>(r.T - plan.FirstT) / 1e6 / speed,
             std::string(reinterpret_cast<const char*>(d->Bytes.data()), d->Bytes.size())});
    }
    return plan;
}

Schedule ScheduleOf(const ReplaySendPlan& plan) {
    const std::vector<Timed>* list = &plan.Datagrams;
    return Schedule(list->size(), [list](std::size_t i) { return (*list)[i]; });
}

std::optional<std::string> RefuseDestination(std::uint32_t destination,
                                             const std::vector<LocalNetwork>& networks,
                                             bool inTestNamespace) {
    const std::string address = FormatIpv4(destination);
    if (destination == 0) return address + " is no destination";
    if (destination == 0xFFFFFFFFu)
        return address + " is the broadcast to every host on the network";
    if ((destination >> 28) == 0xE) return address + " is a multicast address";
    for (const LocalNetwork& n : networks) {
        // A /31 or /32 has no broadcast address.
        if (n.Mask >= 0xFFFFFFFEu) continue;
        if (destination != ((n.Address & n.Mask) | ~n.Mask)) continue;
        if (inTestNamespace && destination == TestBroadcast) return std::nullopt;
        return address + " is the broadcast address of " + FormatIpv4(n.Address & n.Mask) +
               ", a network this machine is on";
    }
    return std::nullopt;
}

} // namespace kestrel::tools
