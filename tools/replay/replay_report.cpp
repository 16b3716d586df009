/*
 * Turns a loaded recording into text and tallies: event rows, the info report with its rides and
 * timeline, and the verdict of a replay check. MakeInfo walks the records once in file order,
 * carrying the open ride, the link state and the refused addresses already named from one record
 * to the next, and InfoText then prints its result without going back to the records. EventRowOf
 * describes one record by itself, and CheckText uses it to show what came before a differing
 * frame. CheckText needs the same recording that the check ran over, because the result points
 * into it by record index.
 */
#include "tools/replay/replay_report.h"

#include <algorithm>
#include <set>

#include "net/controller_frames.h"
#include "net/sender_allow_list.h"

namespace kestrel::tools {
namespace {

std::string Num(std::uint64_t n) {
    return std::to_string(n);
}
// The noun follows the number, with zero taking the plural: 1 gives "1 frame", 0 gives "0 frames".
std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Ints(std::span<const std::int32_t> values) {
    std::string out;
    for (const std::int32_t v : values) {
        if (!out.empty()) out += ' ';
        out += std::to_string(v);
    }
    return out;
}

std::string Address(std::uint32_t ip, std::uint16_t port) {
    return FormatIpv4(ip) + ":" + std::to_string(port);
}

// The handle values print in the order front, back, right, left, and the pose as X, Y, Z, U, V, W.
// The two axis groups keep the order of their own arrays.
std::string InputsText(const MotionInputs& m) {
    const std::array<std::int32_t, 4> handle{m.HandleFront, m.HandleBack, m.HandleRight,
                                             m.HandleLeft};
    const std::array<std::int32_t, 6> pose{m.PoseX, m.PoseY, m.PoseZ, m.PoseU, m.PoseV, m.PoseW};
    return "handle " + Ints(handle) + "; three-axis " + Ints(m.ThreeAxis) + "; six-axis " +
           Ints(m.SixAxis) + "; pose " + Ints(pose);
}

// Two outcomes must stay apart here. A command without a case of its own returns empty text, while
// a break out of a known case means its arguments did not read and ends in "arguments unreadable".
std::string CommandArgsText(const rec::CommandRecord& c) {
    switch (c.Code) {
    case rec::Command::Jog:
        // The six flags become actuator numbers counted from 1: flags set at indexes 0 and 2 print
        // as "actuators 1 3", and no flag set prints "none".
        if (const auto jog = rec::ReadJogArgs(c.Args)) {
            std::string ticked;
            for (std::size_t i = 0; i < 6; ++i)
                if (jog->second[i]) ticked += (ticked.empty() ? "" : " ") + std::to_string(i + 1);
            return "slider " + std::to_string(jog->first) + ", actuators " +
                   (ticked.empty() ? "none" : ticked);
        }
        break;
    case rec::Command::SetInputs:
        if (const auto in = rec::ReadInputsArgs(c.Args)) return InputsText(*in);
        break;
    case rec::Command::Exit:
        // The first byte is the read-back result and the inputs start after it. The empty test has
        // to come first, since subspan(1) on an empty span is undefined.
        if (c.Args.empty()) break;
        if (const auto in = rec::ReadInputsArgs(c.Args.subspan(1)))
            return std::string(c.Args[0] != 0 ? "read-back ok; " : "read-back failed; ") +
                   InputsText(*in);
        break;
    case rec::Command::Restore:
        if (const auto p = rec::ReadPulsesArgs(c.Args)) return "from " + Ints(*p);
        break;
    // Two levels of optional: an empty outer one means the arguments did not read, an empty inner
    // one is a valid record saying that no game runs.
    case rec::Command::GameProfile:
        if (const auto p = rec::ReadProfileArgs(c.Args))
            return *p ? DescribeProfile(**p) : std::string("none: no game runs");
        break;
    case rec::Command::Intensity:
        if (const auto p = rec::ReadIntensityArgs(c.Args)) return std::to_string(*p) + " %";
        break;
    case rec::Command::Interlocks:
        if (const auto r = rec::ReadInterlocksArgs(c.Args)) {
            // With the module down the closed bits are not looked at, so a lost module is never
            // reported as a list of open inputs.
            if (!r->first.ModuleUp) return "module lost";
            std::string open;
            // A clear bit is an open input, and bit i belongs to the InterlockInput with value i.
            // If only bit 1 is clear, only input 1 is named.
            for (std::size_t i = 0; i < InterlockInputCount; ++i)
                if ((r->first.ClosedBits & (1U << i)) == 0)
                    open += (open.empty() ? "" : " ") +
                            std::string(InterlockInputName(static_cast<InterlockInput>(i)));
            return open.empty() ? "all closed" : "open: " + open;
        }
        break;
    default:
        return {};
    }
    return "arguments unreadable";
}

// Run and Stop are valid messages but carry no motion, so they do not add to a ride's motion
// messages.
bool IsMotion(MessageKind k) {
    return k != MessageKind::Dropped && k != MessageKind::Run && k != MessageKind::Stop;
}

// The events an incident is read by. The link coming back counts only
// after it was lost: its first coming up is the start of every run.
class SafetyFilter {
  public:
    // The answer depends on earlier calls, so each event must be passed once and in recorded
    // order. Asking twice about the same link-up event would give true and then false.
    bool IsSafety(std::uint16_t code) {
        switch (code) {
        case static_cast<std::uint16_t>(ControllerEvent::EStop):
        case static_cast<std::uint16_t>(ControllerEvent::EStopRelease):
        case static_cast<std::uint16_t>(ControllerEvent::GameSilent):
        case static_cast<std::uint16_t>(ControllerEvent::GameResumed):
        case static_cast<std::uint16_t>(ControllerEvent::FallAfterUncleanEnd):
        case static_cast<std::uint16_t>(ControllerEvent::InterlockOpened):
        case static_cast<std::uint16_t>(ControllerEvent::InterlockClosed):
        case static_cast<std::uint16_t>(ControllerEvent::InterlockModuleLost):
        case static_cast<std::uint16_t>(ControllerEvent::InterlockModuleBack):
        case static_cast<std::uint16_t>(ControllerEvent::InterlockRefused):
        case static_cast<std::uint16_t>(ControllerEvent::InterlockLocalStop):
        case static_cast<std::uint16_t>(rec::SessionEvent::SenderRefused):
            return true;
        case static_cast<std::uint16_t>(rec::SessionEvent::ControllerLinkDown):
            linkDown_ = true;
            return true;
        // Reading and clearing the flag together lets one loss account for one return: down, up,
        // up yields true, true, false.
        case static_cast<std::uint16_t>(rec::SessionEvent::ControllerLinkUp): {
            const bool after = linkDown_;
            linkDown_ = false;
            return after;
        }
        default:
            return false;
        }
    }

  private:
    // Set by a link-down event and cleared by the next link-up. It starts false so that the first
    // link-up of a recording is not taken for a recovery.
    bool linkDown_ = false;
};

// Addresses whose refusal is named in the timeline; more only count.
constexpr std::size_t MaxRefusedNamed = 64;

// A run of jogs with nothing between them in the timeline becomes one entry. Jogs at 1.0, 1.1 and
// 1.2 s leave T at 1.0, LastT at 1.2 and Repeats at 3. The match is on the text "jog", so it
// depends on the command name MakeInfo passes in.
void AddToTimeline(InfoReport& info, std::int64_t t, bool safety, std::string what) {
    if (!info.Timeline.empty()) {
        TimelineEntry& last = info.Timeline.back();
        if (!safety && !last.Safety && what == "jog" && last.What == "jog") {
            ++last.Repeats;
            last.LastT = t;
            return;
        }
    }
    // This comes after the jog merge, which adds no entry, so a drag under way when the list fills
    // up still extends its last entry. Anything else past the limit is only counted.
    if (info.Timeline.size() >= MaxTimelineEntries) {
        ++info.TimelineLeftOut;
        return;
    }
    info.Timeline.push_back({t, safety, std::move(what), 1, t});
}

std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        // The high half of the byte goes first, so 10 prints as "0A" and every byte takes two
        // digits.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The bytes are decoded afresh, so a frame that does not decode is described by its length and the
// decoder's fault instead of by fields that mean nothing.
std::string FrameSummary(std::span<const std::uint8_t> bytes) {
    const DecodedFrame f = DecodeConsoleFrame(bytes);
    switch (f.Kind) {
    case FrameKind::Position:
        return "position frame: " + Ints(f.Positions) + ", effects " + std::to_string(f.Effects) +
               ", interval " + std::to_string(f.Interval);
    case FrameKind::EStop:
        return "emergency-stop frame";
    case FrameKind::EStopRelease:
        return "release frame";
    case FrameKind::Ack: // the controller's own: DecodeConsoleFrame never gives it
    case FrameKind::Bad:
        break;
    }
    return std::to_string(bytes.size()) + " bytes, not a valid frame (" + FrameFaultName(f.Fault) +
           ")";
}

// Lists the differing positions, counted from 0, as single indexes or inclusive ranges. For 1 2 3
// 4 against 1 9 9 4 5 the result is "1..2, 4": indexes 1 and 2 form one range, and index 4 exists
// on one side only. Equal input gives empty text.
std::string DifferingBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    std::string out;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n;) {
        // A position past the end of either side counts as different. The bounds tests must stay
        // ahead of the comparison, because n is the longer of the two lengths.
        const auto same = [&](std::size_t k) {
            return k < a.size() && k < b.size() && a[k] == b[k];
        };
        if (same(i)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        // Looks one ahead, so j stops on the last differing index and the range can be printed
        // with both ends included.
        while (j + 1 < n && !same(j + 1))
            ++j;
        if (!out.empty()) out += ", ";
        out += j == i ? std::to_string(i) : std::to_string(i) + ".." + std::to_string(j);
        i = j + 1;
    }
    return out;
}

} // namespace

// Works in whole numbers throughout, so long recordings lose no precision as they could in a
// double. Halves round away from zero: 1234567 us at 3 decimals is (1234567 + 500) / 1000 = 1235,
// printed as "1.235".
std::string SecondsText(std::int64_t us, int decimals) {
    // Microseconds hold no more than six decimals. The clamp also keeps both power-of-ten loops
    // and the padding below within range.
    decimals = std::clamp(decimals, 0, 6);
    // Negating the smallest int64 would overflow. Adding 1 before the negation and again after it,
    // now unsigned, gives the right magnitude for that value too.
    std::uint64_t magnitude =
        us < 0 ? static_cast<std::uint64_t>(-(us + 1)) + 1 : static_cast<std::uint64_t>(us);
    std::uint64_t scale = 1;
    for (int i = decimals; i < 6; ++i)
        scale *= 10;
    magnitude = (magnitude + scale / 2) / scale;
    std::uint64_t unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    // The sign is decided after rounding, so that -400 us at 3 decimals prints "0.000" and not
    // "-0.000".
    std::string out = us < 0 && magnitude != 0 ? "-" : "";
    out += std::to_string(magnitude / unit);
    if (decimals > 0) {
        std::string frac = std::to_string(magnitude % unit);
        out += '.';
        // The fraction needs its leading zeros back: 1050000 us at 3 decimals leaves a remainder
        // of 50, which must print as "1.050" and not "1.50".
        out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
        out += frac;
    }
    return out;
}

// Several facts can hold at once, and the order of the tests picks the one reported. The frame's
// type comes first, then the self-test, then a running ramp, then the silent watch, and only then
// whether the rig is prepared.
std::string_view FrameState(const rec::FrameRecord& f) noexcept {
    if (f.Type == rec::FrameType::EStop) return "estop";
    if (f.Type == rec::FrameType::EStopRelease) return "estop-release";
    const rec::FrameFacts& s = f.Facts;
    if (s.SelfTest) return "self-test";
    if (s.RampActive) {
        switch (s.Ramp) {
        case RampKind::Prepare:
            return "prepare-ramp";
        case RampKind::Rise:
            return "rise-ramp";
        case RampKind::Fall:
            return "fall-ramp";
        case RampKind::Park:
            return "park";
        // An active ramp of no kind has no name of its own, so the state is taken from the watch
        // and the prepared flag below.
        case RampKind::None:
            break;
        }
    }
    // A silent watch reads as "park" even with no ramp running, the same word as for the park ramp
    // itself.
    if (s.Watch == MotionWatch::Silent) return "park";
    return s.Prepared ? "prepared" : "unprepared";
}

// Returns 0 for frames that are not position frames or have another length, so 0 does not tell "no
// effects" from "no effect word".
std::uint16_t FrameEffects(const rec::FrameRecord& f) noexcept {
    // The exact length test guards the fixed offsets read below.
    if (f.Type != rec::FrameType::Position || f.Bytes.size() != PositionFrameSize) return 0;
    // The word is stored high byte first: 0x01 then 0x02 gives 0x0102, of which only the bits in
    // EffectWordMask are kept.
    return static_cast<std::uint16_t>(((f.Bytes[44] << 8) | f.Bytes[45]) & EffectWordMask);
}

// The result can be turned back into the exact bytes. Plain ASCII stays as it is, a backslash is
// doubled and the rest becomes \x with two hex digits, so the bytes 41 0A print as A\x0A.
std::string PrintableBytes(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        // Without the doubling, a datagram holding the four characters \x0A would look the same as
        // one holding a single line feed.
        if (b == '\\') {
            out += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

// Gives no row for headers, ticks and frames, and a row for any other kind, readable or not. Each
// case returns its finished row; a break means the fields did not read, and the code after the
// switch then replaces the name while the type set so far stays.
std::optional<EventRow> EventRowOf(const rec::Record& r) {
    EventRow row;
    row.T = r.T;
    switch (r.Kind) {
    case rec::RecordKind::Header:
    case rec::RecordKind::Tick:
    case rec::RecordKind::Frame:
        return std::nullopt;
    case rec::RecordKind::Datagram: {
        row.Type = "datagram";
        const auto d = rec::ReadDatagram(r);
        if (!d) break;
        row.Sender = Address(d->Ip, d->Port);
        row.Length = d->Bytes.size();
        row.Text = PrintableBytes(d->Bytes);
        // The fate is tested before the kind, so a datagram from a refused sender shows as refused
        // whatever its content parsed to.
        if (d->Fate == rec::DatagramFate::Refused) {
            row.Name = "refused";
            row.Reason = "sender not allowed";
        } else if (d->Kind == MessageKind::Dropped) {
            row.Name = "dropped";
            // A reason number beyond the names known here is printed as a number, since it must
            // not be cast and looked up.
            row.Reason = d->Reason < DatagramReasonCount
                             ? std::string(ReasonName(static_cast<DatagramReason>(d->Reason)))
                             : "reason " + std::to_string(d->Reason);
        } else {
            row.Name = MessageKindName(d->Kind);
        }
        return row;
    }
    // One row stands for a whole group of datagrams. The count goes into the text, while the
    // length and the bytes shown are those of the first one.
    case rec::RecordKind::RefusedSenders:
        row.Type = "datagram";
        row.Name = "refused";
        row.Reason = "sender not allowed";
        if (const auto s = rec::ReadRefusedSenders(r)) {
            row.Sender = s->Others ? "others" : FormatIpv4(s->Ip) + ":" + std::to_string(s->Port);
            row.Length = s->FirstLength;
            row.Text = std::to_string(s->Datagrams) +
                       " in this second; the first: " + PrintableBytes(s->FirstBytes);
            return row;
        }
        break;
    case rec::RecordKind::DatagramNotRead:
        row.Type = "datagram";
        row.Name = "dropped";
        if (const auto d = rec::ReadDatagramNotRead(r)) {
            row.Reason = d->Length == 0 ? "empty" : "too long";
            row.Sender = FormatIpv4(d->Ip) + ":" + std::to_string(d->Port);
            // The length comes from the record's own field, not from the bytes kept, as only the
            // first bytes are there to print.
            row.Length = d->Length;
            row.Text = PrintableBytes(d->FirstBytes);
            return row;
        }
        break;
    case rec::RecordKind::RecordsLost:
        row.Type = "event";
        row.Name = "records lost";
        if (const auto l = rec::ReadRecordsLost(r)) {
            row.Text = std::to_string(l->Records) + " records";
            return row;
        }
        break;
    case rec::RecordKind::DatagramsNotKept:
        row.Type = "not-kept";
        row.Name = "datagrams not kept";
        if (const auto n = rec::ReadNotKept(r)) {
            row.Text = std::to_string(*n);
            return row;
        }
        break;
    case rec::RecordKind::Command:
        row.Type = "command";
        if (const auto c = rec::ReadCommand(r)) {
            row.Name = rec::CommandName(c->Code);
            row.Text = CommandArgsText(*c);
            return row;
        }
        break;
    case rec::RecordKind::ControllerDatagram:
        row.Type = "controller";
        if (const auto d = rec::ReadControllerDatagram(r)) {
            row.Name = IsControllerAck(d->Bytes) ? "acknowledgement" : "datagram";
            row.Sender = FormatIpv4(d->Ip);
            row.Length = d->Bytes.size();
            row.Text = PrintableBytes(d->Bytes);
            return row;
        }
        break;
    case rec::RecordKind::Event:
        row.Type = "event";
        if (const auto e = rec::ReadEvent(r)) {
            row.Name = rec::EventName(e->Code);
            row.Text = e->Detail;
            return row;
        }
        break;
    case rec::RecordKind::Resync:
        row.Type = "resync";
        row.Name = "controller memory taken over";
        // The row shows nothing of the memory itself. The read only decides between this name and
        // "unreadable record".
        if (rec::ReadResync(r)) return row;
        break;
    case rec::RecordKind::End:
        row.Type = "end";
        if (const auto how = rec::ReadEnd(r)) {
            row.Name = rec::CommandName(*how);
            return row;
        }
        break;
    default:
        // Returns at once, so a kind this program does not know keeps its number and is not called
        // unreadable.
        row.Type = "unknown";
        row.Name = "record kind " + std::to_string(static_cast<unsigned>(r.Kind));
        return row;
    }
    // Sealed and sound, yet its fields do not read: say so rather than skip it.
    row.Name = "unreadable record";
    return row;
}

// One pass in record order, which the ride bookkeeping and the safety filter both rely on. The
// timeline is in that order as well and is not sorted by time.
InfoReport MakeInfo(const rec::Recording& recording) {
    InfoReport info;
    const std::vector<rec::Record>& records = recording.Records;
    info.Records = records.size();
    if (!records.empty()) {
        info.FirstT = records.front().T;
        info.LastT = records.back().T;
    }
    SafetyFilter safety;
    // Shared by single refused datagrams and the grouped records, so an address is named once
    // whichever form comes first. The key is the address without its port.
    std::set<std::uint32_t> refusedNamed;
    std::optional<Ride> ride;
    // Does nothing when no ride is open. That makes a fall without a prepare harmless, and keeps
    // an end record after a close from adding a second ride.
    const auto endRide = [&](std::int64_t t, std::string how) {
        if (!ride) return;
        ride->End = t;
        ride->EndedBy = std::move(how);
        info.Rides.push_back(*ride);
        ride.reset();
    };
    for (const rec::Record& r : records) {
        switch (r.Kind) {
        case rec::RecordKind::Datagram: {
            // Counted before the fields are read, so an unreadable datagram is in the total though
            // it has no kind and no fate.
            ++info.Datagrams;
            const auto d = rec::ReadDatagram(r);
            if (!d) break;
            if (d->Fate == rec::DatagramFate::Refused) {
                ++info.Refused;
                // The size test comes first so that the set stops growing at the limit. Later
                // refusals still count in Refused, but neither reach the timeline nor add to the
                // ride's safety events.
                if (refusedNamed.size() < MaxRefusedNamed && refusedNamed.insert(d->Ip).second) {
                    AddToTimeline(info, r.T, true,
                                  "motion messages from " + FormatIpv4(d->Ip) +
                                      " refused: not among AllowedSenders");
                    if (ride) ++ride->SafetyEvents;
                }
                break;
            }
            // Refused datagrams have left the case by now, so the kinds cover only those that were
            // let through.
            ++info.ByKind[static_cast<std::size_t>(d->Kind)];
            if (d->Kind == MessageKind::Dropped && d->Reason < DatagramReasonCount)
                ++info.DroppedBy[d->Reason];
            if (ride && IsMotion(d->Kind)) ++ride->MotionMessages;
            break;
        }
        case rec::RecordKind::DatagramsNotKept: {
            // A record that does not read adds nothing. These datagrams join the total without a
            // kind, so the kinds printed by InfoText can add up to less than the total.
            const std::uint32_t n = rec::ReadNotKept(r).value_or(0);
            info.NotKept += n;
            info.Datagrams += n;
            break;
        }
        case rec::RecordKind::RefusedSenders: {
            // A second of one refused sender's datagrams, counted.
            const auto s = rec::ReadRefusedSenders(r);
            if (!s) break;
            info.Datagrams += s->Datagrams;
            info.Refused += s->Datagrams;
            if (!s->Others && refusedNamed.size() < MaxRefusedNamed &&
                refusedNamed.insert(s->Ip).second) {
                // Dated by the first datagram of the group and not by the record, so this entry
                // can carry an earlier time than the one before it.
                AddToTimeline(info, s->FirstT, true,
                              "motion messages from " + FormatIpv4(s->Ip) +
                                  " refused: not among AllowedSenders");
                if (ride) ++ride->SafetyEvents;
            }
            break;
        }
        case rec::RecordKind::DatagramNotRead: {
            // Empty, or too long for the parser: the endpoint dropped it.
            const auto d = rec::ReadDatagramNotRead(r);
            if (!d) break;
            ++info.Datagrams;
            // Slot 0 is the one InfoText prints as dropped. Such a datagram has no parsed message
            // to take a kind from, so both tallies are filled in by hand.
            ++info.ByKind[0];
            ++info.DroppedBy[static_cast<std::size_t>(d->Length == 0 ? DatagramReason::Empty
                                                                     : DatagramReason::TooLong)];
            break;
        }
        case rec::RecordKind::RecordsLost: {
            const auto l = rec::ReadRecordsLost(r);
            if (!l) break;
            info.RecordsLost += l->Records;
            AddToTimeline(info, l->FromT, true,
                          std::to_string(l->Records) + " records lost: " +
                              (l->Cause == rec::LossCause::WriteFailed
                                   ? "the disk refused them"
                                   : "the disk could not keep up"));
            break;
        }
        case rec::RecordKind::Command: {
            const auto c = rec::ReadCommand(r);
            if (!c) break;
            const auto code = static_cast<std::size_t>(c->Code);
            // A command code beyond the table is left out of the tally but still gets its timeline
            // entry below.
            if (code < info.Commands.size()) ++info.Commands[code];
            AddToTimeline(info, r.T, false, std::string(rec::CommandName(c->Code)));
            switch (c->Code) {
            case rec::Command::Prepare:
                // A second prepare during a ride does not restart it: prepares at 10 s and 12 s
                // followed by a fall at 60 s make one ride from 10 s to 60 s.
                if (!ride) ride = Ride{.Start = r.T};
                break;
            case rec::Command::Fall:
            case rec::Command::Close:
                endRide(r.T, std::string(rec::CommandName(c->Code)));
                break;
            case rec::Command::Exit:
                // A failed read-back keeps the window open and the output going.
                if (c->Args.empty() || c->Args[0] != 0) endRide(r.T, "exit");
                break;
            default:
                break;
            }
            break;
        }
        case rec::RecordKind::Tick:
            ++info.Ticks;
            break;
        case rec::RecordKind::Frame: {
            const auto f = rec::ReadFrame(r);
            if (!f) break;
            if (f->Type == rec::FrameType::Position)
                ++info.PositionFrames;
            else if (f->Type == rec::FrameType::EStop)
                ++info.EstopFrames;
            else
                ++info.ReleaseFrames;
            // Applies to all frame types, so a failed send is counted here as well as under its
            // own type.
            if (f->Facts.SendError != 0) ++info.FailedSends;
            break;
        }
        case rec::RecordKind::ControllerDatagram:
            ++info.ControllerDatagrams;
            break;
        case rec::RecordKind::Event: {
            ++info.Events;
            const auto e = rec::ReadEvent(r);
            // The name is the detail text up to the last ": profile ", so a name that contains
            // those words itself stays whole. Without that marker the whole text is the name.
            if (e && e->Code == static_cast<std::uint16_t>(rec::SessionEvent::GameStarted)) {
                // "name: profile ..."
                std::string name(e->Detail.substr(0, e->Detail.rfind(": profile ")));
                // Keeps the games in the order of their first start and lists each name once.
                if (std::find(info.Games.begin(), info.Games.end(), name) == info.Games.end()) {
                    if (info.Games.size() < MaxGamesNamed)
                        info.Games.push_back(std::move(name));
                    else
                        ++info.GamesLeftOut;
                }
            }
            // The filter must see each readable event, link changes included, or it would miss the
            // loss that makes a later link-up count.
            if (!e || !safety.IsSafety(e->Code)) break;
            std::string what = rec::EventName(e->Code);
            if (!e->Detail.empty()) what += ": " + std::string(e->Detail);
            AddToTimeline(info, r.T, true, std::move(what));
            if (ride) ++ride->SafetyEvents;
            break;
        }
        case rec::RecordKind::Resync:
            ++info.Resyncs;
            break;
        case rec::RecordKind::End:
            if (const auto how = rec::ReadEnd(r)) {
                info.EndedBy = rec::CommandName(*how);
                // Closes a ride that no fall, close or exit ended before the end record.
                endRide(r.T, info.EndedBy);
            }
            break;
        default:
            break;
        }
    }
    // The recording stopped during a ride. It ends at the last record's time with EndedBy left
    // empty, which InfoText prints as still prepared.
    if (ride) {
        ride->End = info.LastT;
        info.Rides.push_back(*ride);
    }
    return info;
}

std::string InfoText(const LoadedRun& run, const InfoReport& info) {
    const rec::Header& h = run.Whole.Head;
    std::string out;
    // Pads the label to a column of 12: "datagrams" has 9 letters and gets 3 spaces. Capping the
    // length at 11 leaves at least one space and keeps the subtraction from wrapping for a longer
    // label.
    const auto line = [&out](std::string_view label, const std::string& text) {
        out.append(label).append(12 - std::min<std::size_t>(label.size(), 11), ' ');
        out.append(text).append("\n");
    };
    // Everything recorded is printed as text that cannot steer a terminal:
    // a seat's or a game's name is whatever its settings said.
    const auto text = [](std::string_view t) { return rec::PrintableText(t); };
    line("recording",
         text(run.Paths.front()) +
             (run.Paths.size() > 1 ? " and " + Num(run.Paths.size() - 1) + " more part" +
                                         (run.Paths.size() > 2 ? "s" : "")
                                   : "") +
             ", " + Num(run.Whole.FileBytes) + " bytes, format " + Num(h.Format));
    line("program", (h.Program.empty() ? std::string("unknown") : text(h.Program)) +
                        (h.Seat.empty() ? "" : ", seat \"" + text(h.Seat) + "\""));
    line("started", h.StartedWallTime.empty() ? "unknown" : text(h.StartedWallTime));
    if (!h.Games.empty()) {
        std::string games;
        // Only the part of each entry before its first tab is printed, or the whole entry if it
        // has none.
        for (const std::string& g : h.Games)
            games += (games.empty() ? "" : ", ") + text(g.substr(0, g.find('\t')));
        line("games", games + " (the console's list)");
    }
    const std::int64_t span = info.LastT - info.FirstT;
    std::string spanText = info.Records == 0 ? std::string("no records after the header")
                                             : SecondsText(info.FirstT, 3) + " s to " +
                                                   SecondsText(info.LastT, 3) + " s (" +
                                                   SecondsText(span, 3) + " s)";
    // A recorded end wins over damage, so a damaged file that still holds its end record reads as
    // ended by that command.
    if (!info.EndedBy.empty())
        spanText += ", ended by " + info.EndedBy;
    else if (run.Damaged)
        spanText += ", cut short (the file is damaged)";
    else
        spanText += ", no end recorded (the console stopped without closing, or still runs)";
    line("span", spanText);

    line("rides", Num(info.Rides.size()) + " (prepare to fall, exit or close)");
    for (std::size_t i = 0; i < info.Rides.size(); ++i) {
        const Ride& r = info.Rides[i];
        out += "  " + Num(i + 1) + "  " + SecondsText(r.Start, 3) + " s to " +
               SecondsText(r.End, 3) + " s (" + SecondsText(r.End - r.Start, 3) + " s), " +
               (r.EndedBy.empty() ? "still prepared when the recording ends"
                                  : "ended by " + r.EndedBy) +
               ": " + Count(r.MotionMessages, "motion message", "motion messages") + ", " +
               Count(r.SafetyEvents, "safety event", "safety events") + "\n";
    }

    line("datagrams", Num(info.Datagrams) + " on the command port");
    std::string kinds;
    // Dropped is missing from this list on purpose, as it gets its own line with the reasons.
    // Kinds with no messages are passed over.
    for (const MessageKind k :
         {MessageKind::SixAxisPose, MessageKind::ThreeAxisPose, MessageKind::SixAxis,
          MessageKind::ThreeAxis, MessageKind::Handle, MessageKind::Run, MessageKind::Stop}) {
        const std::uint64_t n = info.ByKind[static_cast<std::size_t>(k)];
        if (n == 0) continue;
        kinds += (kinds.empty() ? "" : ", ") + std::string(MessageKindName(k)) + " " + Num(n);
    }
    out += "  by kind: " + (kinds.empty() ? std::string("none") : kinds) + "\n";
    std::string reasons;
    for (std::size_t i = 0; i < info.DroppedBy.size(); ++i) {
        if (info.DroppedBy[i] == 0) continue;
        reasons += (reasons.empty() ? "" : ", ") +
                   std::string(ReasonName(static_cast<DatagramReason>(i))) + " " +
                   Num(info.DroppedBy[i]);
    }
    // Can exceed the sum of the reasons, because a drop whose reason number is unknown here is
    // counted by kind only.
    const std::uint64_t dropped = info.ByKind[0];
    out += "  dropped: " + Num(dropped) + (reasons.empty() ? "" : " (" + reasons + ")") + "\n";
    out += "  refused: " + Num(info.Refused) + " (sender not among AllowedSenders)\n";
    if (info.NotKept > 0)
        out += "  not kept: " + Num(info.NotKept) +
               " (counted while the recorder's buffer was full; the controller's memory was "
               "recorded after them " +
               Count(info.Resyncs, "time", "times") + ")\n";
    if (info.RecordsLost > 0)
        out += "  records lost: " + Num(info.RecordsLost) +
               " (the recorder could not write them; the timeline says when)\n";

    line("frames", Num(info.PositionFrames) + " position, " + Num(info.EstopFrames) +
                       " emergency stop, " + Num(info.ReleaseFrames) + " release; " +
                       Num(info.FailedSends) + " could not be sent");
    std::string commands;
    for (std::size_t c = 0; c < info.Commands.size(); ++c) {
        if (info.Commands[c] == 0) continue;
        commands += (commands.empty() ? "" : ", ") +
                    std::string(rec::CommandName(static_cast<rec::Command>(c))) + " " +
                    Num(info.Commands[c]);
    }
    line("commands", commands.empty() ? std::string("none") : commands);
    if (run.Whole.UnknownRecords > 0)
        line("unknown", Count(run.Whole.UnknownRecords, "record", "records") +
                            " of kinds this program does not know (a newer Kestrel's), passed "
                            "over");
    line("events", Num(info.Events) + "; " +
                       Count(info.ControllerDatagrams, "datagram", "datagrams") +
                       " from the controller");
    // Counts the entries that made it into the timeline, so safety events left out at its limit
    // are not in this number.
    std::uint64_t safetyCount = 0;
    for (const TimelineEntry& e : info.Timeline)
        safetyCount += e.Safety ? 1 : 0;
    line("timeline", "commands and " + Count(safetyCount, "safety event", "safety events") +
                         ", in seconds (! marks a safety event)");
    for (const TimelineEntry& e : info.Timeline) {
        std::string when = SecondsText(e.T, 3);
        // Right-aligns the time to 9 characters: "12.345" gets 3 spaces in front. A longer time
        // gets none, and taking the larger size first keeps the unsigned subtraction from
        // wrapping.
        out += "  " + std::string(std::max<std::size_t>(when.size(), 9) - when.size(), ' ') + when +
               (e.Safety ? "  ! " : "    ") + text(e.What);
        if (e.Repeats > 1)
            out += " (" + Num(e.Repeats) + " times, to " + SecondsText(e.LastT, 3) + " s)";
        out += "\n";
    }
    if (info.TimelineLeftOut > 0)
        out += "  ... and " + Num(info.TimelineLeftOut) + " more (the events file has them all)\n";
    return out;
}

// A run with neither a recorded end nor any trouble noted is checked as a copy marked Torn, which
// tells CheckRecording that it stops without an end. The caller's run is left as it was.
rec::CheckResult CheckRun(const LoadedRun& run) {
    if (run.Ended || run.Whole.Trouble != rec::Recording::Problem::None)
        return rec::CheckRecording(run.Whole);
    rec::Recording stopped = run.Whole;
    stopped.Trouble = rec::Recording::Problem::Torn;
    return rec::CheckRecording(stopped);
}

// Decides whether a run whose first parts are gone can still be replayed. That takes the
// controller's memory as its very first record; the note then says from which part the check ran.
CheckStart CheckStartOf(const LoadedRun& run) {
    CheckStart start;
    if (run.StartsAtTheBeginning()) return start;
    // Part numbers start at 0: a first part of 3 gives "parts 0..2 are missing", while 1 needs the
    // singular.
    const std::string missing = run.FirstPart == 1
                                    ? std::string("part 0 is missing")
                                    : "parts 0.." + Num(run.FirstPart - 1) + " are missing";
    const std::vector<rec::Record>& records = run.Whole.Records;
    // The record must also read, not just have the right kind, since the replay has to start from
    // what it holds.
    if (!records.empty() && records.front().Kind == rec::RecordKind::Resync &&
        rec::ReadResync(records.front())) {
        start.Note = missing + ": checked from part " + Num(run.FirstPart) +
                     ", which begins with the controller's memory";
        return start;
    }
    start.Possible = false;
    start.Why = "cannot check: " + missing + " and part " + Num(run.FirstPart) +
                " does not begin with the controller's memory, so a replay has nowhere to start";
    return start;
}

// Ok is set only once the replay ran and no frame differed, and several findings after that take
// it back. The notes in brackets at the end add text without touching it.
CheckVerdict CheckText(const rec::Recording& recording, const rec::CheckResult& result,
                       std::size_t context) {
    CheckVerdict v;
    if (!result.Problem.empty()) {
        v.Text = "cannot replay: " + rec::PrintableText(result.Problem) + "\n";
        return v;
    }
    const std::vector<rec::Record>& records = recording.Records;
    if (result.First) {
        const rec::FrameDifference& d = *result.First;
        v.Text = Count(result.Frames, "frame", "frames") + ", 1 differs: the first at " +
                 SecondsText(d.T) + " s (record " + Num(d.Record) + ")\n";
        if (d.Recorded.empty())
            v.Text += "  recorded  nothing: the console sent no frame here\n";
        else
            v.Text += "  recorded  " + FrameSummary(d.Recorded) + "\n            " +
                      Hex(d.Recorded) + "\n";
        if (d.Replayed.empty())
            v.Text += "  replayed  nothing: the replay produced no frame here\n";
        else
            v.Text += "  replayed  " + FrameSummary(d.Replayed) + "\n            " +
                      Hex(d.Replayed) + "\n";
        // With one side missing, the list would merely name every byte of the other frame.
        if (!d.Recorded.empty() && !d.Replayed.empty())
            v.Text += "  bytes that differ: " + DifferingBytes(d.Recorded, d.Replayed) + "\n";
        // Filled from the newest record backwards, starting just before the differing one: with
        // record 10 and a context of 3 it looks at 9, 8, 7 and on until three rows are found.
        // Ticks and frames give no row but do count as looked at.
        std::vector<EventRow> before;
        // Bounded: a long stretch of ticks and frames alone is not searched through.
        for (std::size_t i = std::min(d.Record, records.size()), looked = 0;
             i > 0 && before.size() < context && looked < 100'000; --i, ++looked)
            if (auto row = EventRowOf(records[i - 1])) before.push_back(std::move(*row));
        if (!before.empty()) v.Text += "  before it:\n";
        // The rows were gathered newest first, so walking them in reverse prints them in the order
        // they happened.
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            v.Text += "    " + SecondsText(it->T) + "  " + std::string(it->Type) + "  " +
                      rec::PrintableText(it->Name);
            if (!it->Sender.empty()) v.Text += "  " + it->Sender;
            if (it->Length) v.Text += "  " + Num(*it->Length) + " bytes";
            if (!it->Reason.empty()) v.Text += "  (" + it->Reason + ")";
            if (!it->Text.empty()) v.Text += "  " + rec::PrintableText(it->Text);
            v.Text += "\n";
        }
        return v;
    }
    v.Text = Count(result.Frames, "frame", "frames") + ", 0 differ\n";
    // Equal frames alone are not enough. Each test below that clears this names a reason why the
    // comparison does not cover the whole recording.
    v.Ok = true;
    // No frames also means no differences, so an empty comparison would otherwise pass.
    if (result.Frames == 0) {
        v.Ok = false;
        v.Text += "but the recording holds no frame: nothing was compared\n";
    }
    if (result.UnknownRecords > 0) {
        v.Ok = false;
        v.Text += "but " +
                  Count(result.UnknownRecords, "record is of a kind", "records are of kinds") +
                  " this program does not know (a newer Kestrel's): what they hold was not "
                  "replayed\n";
    }
    if (result.ParsedOtherwise) {
        const std::size_t i = *result.ParsedOtherwise;
        v.Ok = false;
        // Ok is already cleared at this point, so the check fails even if the index or the
        // datagram cannot be used for the explanation.
        if (i < records.size())
            if (const auto d = rec::ReadDatagram(records[i])) {
                // Parses the recorded bytes again with the present parser, to set the kind it
                // gives now beside the one recorded.
                const MotionMessage now = ParseMotionMessage(d->Bytes);
                v.Text +=
                    "but the datagram at " + SecondsText(records[i].T) + " s (record " + Num(i) +
                    ", \"" + PrintableBytes(d->Bytes) + "\") was recorded as " +
                    std::string(d->Kind == MessageKind::Dropped ? "dropped"
                                                                : MessageKindName(d->Kind)) +
                    " and is read now as " +
                    std::string(now.Kind == MessageKind::Dropped ? "dropped"
                                                                 : MessageKindName(now.Kind)) +
                    "\n";
            }
    }
    // Only a note: the frames matched without these settings, so the verdict stands.
    if (!result.UnknownSettings.empty()) {
        std::string names;
        for (const std::string& n : result.UnknownSettings)
            names += (names.empty() ? "" : ", ") + rec::PrintableText(n);
        v.Text += "(the recorded settings name " +
                  Count(result.UnknownSettings.size(), "setting", "settings") +
                  " this program does not know, replayed without them: " + names + ")\n";
    }
    if (result.DatagramsNotKept > 0 || result.Resyncs > 0)
        v.Text += "(" + Num(result.DatagramsNotKept) +
                  " datagrams were not kept while the recorder's buffer was full; the replay "
                  "took over the controller's recorded memory " +
                  Count(result.Resyncs, "time", "times") + ")\n";
    return v;
}

} // namespace kestrel::tools
