/*
 * Describes received datagrams in words and keeps a tally of the verdicts. HeardText asks
 * ExplainDatagram first and parses values only if the datagram was not dropped; HeardLine puts
 * time, sender and size in front. ListenTally works apart from these: the caller passes it the
 * explanation of each datagram.
 */
#include "tools/listen_report.h"

#include "net/motion_message.h"
#include "tools/message_builder.h"

namespace kestrel::tools {

std::string HeardText(std::span<const std::uint8_t> bytes) {
    const DatagramExplanation e = ExplainDatagram(bytes);
    if (e.Verdict == Verdict::Dropped) return DescribeDatagram(e);
    const MotionMessage m = ParseMotionMessage(bytes);
    std::string text(MessageKindName(m.Kind));
    // Fields and m.Values share one order, so index i pairs a name with its value. Run and stop
    // have no fields and leave just the kind's name.
    const auto fields = Fields(m.Kind);
    for (std::size_t i = 0; i < fields.size(); ++i)
        text.append(" ").append(fields[i].Option).append("=").append(std::to_string(m.Values[i]));
    if (e.Verdict == Verdict::Undocumented)
        text += "; not in the documented form: " + DescribeByte(e);
    return text;
}

std::string HeardLine(std::string_view localTime, std::string_view sender,
                      std::span<const std::uint8_t> bytes) {
    return std::string(localTime) + " " + std::string(sender) + " " + std::to_string(bytes.size()) +
           " bytes: " + HeardText(bytes);
}

void ListenTally::Add(const DatagramExplanation& e) {
    ++heard_;
    // The enum value is the array index, so a new Verdict needs a larger byVerdict_.
    ++byVerdict_[static_cast<std::size_t>(e.Verdict)];
    // A reason is counted only for drops, so these counts add up to the dropped total.
    if (e.Verdict == Verdict::Dropped) ++droppedBy_[static_cast<std::size_t>(e.Reason)];
}

std::string ListenTally::Summary() const {
    const auto n = [](std::int64_t v) { return std::to_string(v); };
    std::string s = n(heard_) + (heard_ == 1 ? " datagram: " : " datagrams: ") +
                    n(byVerdict_[static_cast<std::size_t>(Verdict::Accepted)]) + " accepted, " +
                    n(byVerdict_[static_cast<std::size_t>(Verdict::Undocumented)]) +
                    " not in the documented form, " +
                    n(byVerdict_[static_cast<std::size_t>(Verdict::Dropped)]) + " dropped";
    std::string reasons;
    // Reasons appear in enum order, not by frequency, and those with no drops are skipped.
    for (std::size_t r = 0; r < droppedBy_.size(); ++r)
        if (droppedBy_[r] > 0)
            reasons += (reasons.empty() ? "" : ", ") +
                       std::string(ReasonName(static_cast<DatagramReason>(r))) + " " +
                       n(droppedBy_[r]);
    return reasons.empty() ? s : s + " (" + reasons + ")";
}

} // namespace kestrel::tools
