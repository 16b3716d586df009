/*
 * Explains why a datagram is accepted or dropped by comparing it with a small pattern for each
 * message kind. Classify picks the pattern from the length, Match walks it byte by byte, and
 * ExplainDatagram then checks whether a dropped datagram would have been a message without
 * trailing blanks or line ends. The Describe functions only turn the finished DatagramExplanation
 * into text, so counting code can use the result without building strings. The patterns and the
 * order in Classify have to follow the parser, or the explanations will contradict what is acted
 * on.
 */
#include "net/drop_reason.h"

#include <cstdio>

namespace kestrel {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A kind's documented form, one code a byte: a lower-case letter is a tag
// (the parser lets any byte from that letter up pass), '1' a digit 0 or 1,
// '9' a digit 0 to 9, '+' a sign (the parser reads anything but '-' as '+').
struct Layout {
    MessageKind Kind;
    // Its length is also the number of bytes Match reads, so a form must not be longer than the
    // datagrams Classify sends to it.
    std::string_view Form;
};

constexpr Layout HandleForm{MessageKind::Handle, "u1999d1999l1999r1999"};
constexpr Layout SixAxisForm{MessageKind::SixAxis, "a1999b1999c1999d1999e1999f1999"};
constexpr Layout ThreeAxisForm{MessageKind::ThreeAxis, "a1999b1999c1999"};
constexpr Layout ThreePoseForm{MessageKind::ThreeAxisPose, "z+9999u+9999v+9999"};
constexpr Layout SixPoseForm{MessageKind::SixAxisPose, "x+9999y+9999z+9999u+9999v+9999w+9999"};
constexpr Layout RunForm{MessageKind::Run, "run"};
constexpr Layout StopForm{MessageKind::Stop, "stop"};

// The lengths of the kinds with one fixed length, longest first.
constexpr std::size_t FixedLengths[] = {36, 20, 18, 15, 4, 3};

// What senders put after a message out of habit: line ends, blanks, a C
// string's terminating zero.
bool OnlyLineEnds(Bytes b) noexcept {
    for (const std::uint8_t v : b)
        if (v != 0x00 && v != 0x0A && v != 0x0D && v != 0x20) return false;
    return true;
}

// A code that is not '1', '9' or '+' counts as a tag letter, so a new special code needs a case
// both here and in Match.
Expected ExpectedOf(char code) noexcept {
    switch (code) {
    case '1':
        return Expected::ZeroOrOne;
    case '9':
        return Expected::Digit;
    case '+':
        return Expected::Sign;
    default:
        return Expected::Tag;
    }
}

// Records the byte that decided the verdict. Tag is set only where a letter was expected and is 0
// otherwise.
void Point(DatagramExplanation& e, std::size_t at, std::uint8_t value, char code) noexcept {
    e.Offset = static_cast<std::uint16_t>(at);
    e.Value = value;
    e.Expected = ExpectedOf(code);
    e.Tag = e.Expected == Expected::Tag ? code : 0;
}

// Every byte of the layout against the datagram: the first that fails drops
// it; before that, the first that passes without being the documented byte
// marks it undocumented.
DatagramExplanation Match(Bytes b, const Layout& layout) noexcept {
    DatagramExplanation e;
    e.Verdict = Verdict::Accepted;
    e.Kind = layout.Kind;
    e.Reason = DatagramReason::None;
    e.Length = b.size();
    // The loop runs over the form, not the datagram, so bytes past the form are ignored. That is
    // how a six-axis raw message of 30 to 256 bytes is judged on its first 30 alone.
    for (std::size_t i = 0; i < layout.Form.size(); ++i) {
        const char code = layout.Form[i];
        const std::uint8_t v = b[i];
        bool passes = false, documented = false;
        switch (code) {
        case '1':
            passes = documented = v == '0' || v == '1';
            break;
        case '9':
            passes = documented = v >= '0' && v <= '9';
            break;
        case '+':
            passes = true;
            documented = v == '+' || v == '-';
            break;
        default:
            // The comparison is unsigned, so bytes from 0x80 up count as above the letter.
            passes = v >= static_cast<std::uint8_t>(code);
            documented = v == static_cast<std::uint8_t>(code);
            break;
        }
        if (!passes) {
            e.Verdict = Verdict::Dropped;
            // A sign position passes whatever it holds, so only tags and digits can cause a drop.
            e.Reason = code == '1' || code == '9' ? DatagramReason::Digit : DatagramReason::Tag;
            Point(e, i, v, code);
            return e;
        }
        // Only the first departure is recorded, but the walk goes on because a later byte can
        // still drop the datagram. "zzz" is an undocumented run message pointing at byte 0, while
        // "zan" is dropped at byte 1, since 'a' is below 'u'.
        if (!documented && e.Verdict == Verdict::Accepted) {
            e.Verdict = Verdict::Undocumented;
            e.Reason = code == '+' ? DatagramReason::Sign : DatagramReason::Tag;
            Point(e, i, v, code);
        }
    }
    return e;
}

// For datagrams that no form was tried on. Verdict stays Dropped and Expected stays Nothing from
// the defaults, so DescribeByte returns an empty string.
DatagramExplanation Bare(std::size_t n, DatagramReason reason) noexcept {
    DatagramExplanation e;
    e.Length = n;
    e.Reason = reason;
    return e;
}

// The parser's order: 20 bytes are only ever a handle message; from 30 bytes
// a six-axis raw message is tried first; then the exact lengths.
DatagramExplanation Classify(Bytes b) noexcept {
    const std::size_t n = b.size();
    if (n == 0) return Bare(n, DatagramReason::Empty);
    if (n > MaxMessageSize) return Bare(n, DatagramReason::TooLong);
    if (n == 20) return Match(b, HandleForm);
    if (n >= 30) {
        const DatagramExplanation six = Match(b, SixAxisForm);
        // A raw match wins at whatever length, and only a 36-byte datagram gets a second try as a
        // pose.
        if (six.Verdict != Verdict::Dropped || n != 36) return six;
        const DatagramExplanation pose = Match(b, SixPoseForm);
        if (pose.Verdict != Verdict::Dropped) return pose;
        // Neither: name the one the sender more likely meant.
        return pose.Offset >= six.Offset ? pose : six;
    }
    switch (n) {
    case 15:
        return Match(b, ThreeAxisForm);
    case 18:
        return Match(b, ThreePoseForm);
    case 3:
        return Match(b, RunForm);
    case 4:
        return Match(b, StopForm);
    default:
        return Bare(n, DatagramReason::Length);
    }
}

// Control bytes and the blank are given by name because they would be invisible in quotes. Other
// bytes outside printable ASCII appear in hex only.
std::string ByteText(std::uint8_t v) {
    char buf[32];
    const char* name = v == 0x00   ? "NUL"
                       : v == 0x09 ? "TAB"
                       : v == 0x0A ? "LF"
                       : v == 0x0D ? "CR"
                       : v == 0x20 ? "a blank"
                                   : nullptr;
    if (name)
        std::snprintf(buf, sizeof buf, "%s (0x%02X)", name, v);
    else if (v > 0x20 && v < 0x7F)
        std::snprintf(buf, sizeof buf, "'%c' (0x%02X)", v, v);
    else
        std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

std::string Text(const char* format, auto... args) {
    char buf[256];
    // Text beyond 255 characters is cut off by snprintf, which matters when one of the long
    // messages below grows.
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

std::string Name(MessageKind kind) {
    return std::string(MessageKindName(kind));
}

} // namespace

DatagramExplanation ExplainDatagram(Bytes b) noexcept {
    DatagramExplanation e = Classify(b);
    // An overlong datagram is not searched for a shorter message. An empty one passes this test,
    // but no prefix length is below 0.
    if (e.Verdict != Verdict::Dropped || e.Reason == DatagramReason::TooLong) return e;
    // Longest first, so the longest message found is the one reported. Length 30 is absent because
    // a six-axis raw message already accepts trailing bytes. For "run" followed by CR LF, the
    // 4-byte head fails as a stop message and the 3-byte head is found as run.
    for (const std::size_t k : FixedLengths) {
        // The size test must come first, because subspan requires an offset within the datagram.
        if (k >= b.size() || !OnlyLineEnds(b.subspan(k))) continue;
        const DatagramExplanation head = Classify(b.first(k));
        // An undocumented head counts as a message too, since the parser would act on it.
        if (head.Verdict == Verdict::Dropped) continue;
        e.PrefixKind = head.Kind;
        e.PrefixLength = static_cast<std::uint16_t>(k);
        break;
    }
    return e;
}

std::string_view MessageKindName(MessageKind kind) noexcept {
    switch (kind) {
    case MessageKind::Handle:
        return "handle";
    case MessageKind::SixAxis:
        return "six-axis raw";
    case MessageKind::ThreeAxis:
        return "three-axis raw";
    case MessageKind::ThreeAxisPose:
        return "three-axis pose";
    case MessageKind::SixAxisPose:
        return "six-axis pose";
    case MessageKind::Run:
        return "run";
    case MessageKind::Stop:
        return "stop";
    case MessageKind::Dropped:
        break;
    }
    return "none";
}

std::string_view ReasonName(DatagramReason reason) noexcept {
    switch (reason) {
    case DatagramReason::None:
        return "accepted";
    case DatagramReason::Empty:
        return "empty";
    case DatagramReason::TooLong:
        return "too long";
    case DatagramReason::Length:
        return "length";
    case DatagramReason::Tag:
        return "tag";
    case DatagramReason::Digit:
        return "digit";
    case DatagramReason::Sign:
        return "sign";
    }
    return "?";
}

std::string DescribeByte(const DatagramExplanation& e) {
    if (e.Expected == Expected::Nothing) return {};
    std::string at = Text("byte %u is ", static_cast<unsigned>(e.Offset)) + ByteText(e.Value);
    // Match marks a datagram undocumented only for a sign or a tag, so these two wordings cover
    // it.
    if (e.Verdict == Verdict::Undocumented)
        return e.Expected == Expected::Sign
                   ? at + " where the documented form has '+' or '-' (read as '+')"
                   : at + Text(" where the documented form has tag '%c'", e.Tag);
    switch (e.Expected) {
    case Expected::Tag:
        return at + Text(", expected tag '%c' or a byte above it", e.Tag);
    case Expected::ZeroOrOne:
        return at + ", expected 0 or 1 (values run to 1999)";
    case Expected::Digit:
        return at + ", expected a digit 0 to 9";
    // Not reached for drops made by Match, which blame a tag or a digit.
    default:
        return at;
    }
}

std::string DescribeDatagram(const DatagramExplanation& e) {
    const auto n = static_cast<unsigned long>(e.Length);
    std::string line;
    switch (e.Verdict) {
    case Verdict::Accepted:
        return "accepted: " + Name(e.Kind);
    case Verdict::Undocumented:
        return "accepted as " + Name(e.Kind) +
               ", but not in the documented form: " + DescribeByte(e);
    case Verdict::Dropped:
        break;
    }
    switch (e.Reason) {
    case DatagramReason::Empty:
        line = "dropped: empty datagram";
        break;
    case DatagramReason::TooLong:
        line = Text("dropped: %lu bytes, longer than the 256 the console reads", n);
        break;
    case DatagramReason::Length:
        line = Text("dropped: no kind is %lu bytes long (run 3, stop 4, three-axis raw 15, "
                    "three-axis pose 18, handle 20, six-axis pose 36, six-axis raw 30 to 256)",
                    n);
        break;
    // Tag and digit drops, the ones that have both a kind and an offending byte to name.
    default:
        line = "dropped as " + Name(e.Kind) + Text(" (%lu bytes): ", n) + DescribeByte(e);
        break;
    }
    // "run" with a line feed is 4 bytes long, so it is reported as a dropped stop message whose
    // byte 0 is 'r', and this adds that its first 3 bytes are a run message.
    if (e.PrefixKind != MessageKind::Dropped)
        line += Text("; its first %u bytes are a ", static_cast<unsigned>(e.PrefixLength)) +
                Name(e.PrefixKind) +
                " message and the rest is line end, blank or NUL: send the message alone";
    return line;
}

} // namespace kestrel
