#pragma once
// Why a datagram on the command port is acted on or dropped, byte by byte,
// for people and for diagnostics that count drops. It follows the same rules
// as ParseMotionMessage but is written as one layout a kind, so that every
// byte can be named; it is never on the per-message path, and the parser
// stays the only code that acts on a datagram.
//
// Besides the drops it marks datagrams that the parser acts on although they
// are not written the way integrators are told to write them: tags above
// their letter (tags are lower bounds, so "zzz" is a run message) and pose
// signs other than '+' and '-' (read as '+').
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/motion_message.h"

namespace kestrel {

enum class Verdict : std::uint8_t {
    Accepted,     // a message in the documented form
    Undocumented, // acted on, but some byte is not what the documented form has there
    Dropped,
};

// One category a datagram, small and closed so that drops can be counted by it.
enum class DatagramReason : std::uint8_t {
    None,    // accepted in the documented form
    Empty,   // no bytes
    TooLong, // more than 256 bytes: the endpoint drops it whole, unread
    Length,  // a length that no kind has
    Tag,     // a tag byte below its letter; undocumented: above it
    Digit,   // no digit where the layout has one (0 or 1 for an unsigned value's first)
    Sign,    // undocumented only: a pose sign other than '+' or '-'
};
constexpr std::size_t DatagramReasonCount = 7;

// What the kind's layout has at a byte.
enum class Expected : std::uint8_t { Nothing, Tag, ZeroOrOne, Digit, Sign };

struct DatagramExplanation {
    kestrel::Verdict Verdict = kestrel::Verdict::Dropped;
    // The kind acted on; for a drop, the kind its length selects (Dropped for
    // Empty, TooLong and Length).
    MessageKind Kind = MessageKind::Dropped;
    DatagramReason Reason = DatagramReason::Empty;
    std::size_t Length = 0; // the whole datagram's, as it came from the network
    // The first byte that breaks the kind (Dropped) or departs from its
    // documented form (Undocumented): where, its value, what belongs there.
    std::uint16_t Offset = 0;
    std::uint8_t Value = 0;
    kestrel::Expected Expected = kestrel::Expected::Nothing;
    char Tag = 0; // the letter, when expected is Tag
    // A dropped datagram that is a message of prefixKind, prefixLength bytes
    // long, followed only by CR, LF, blanks or NUL.
    MessageKind PrefixKind = MessageKind::Dropped;
    std::uint16_t PrefixLength = 0;
};

// bytes is the whole datagram, however long. A 36-byte datagram is tried as
// a six-axis raw message first, as the parser does; when it is neither, the
// kind that matched further is named.
DatagramExplanation ExplainDatagram(std::span<const std::uint8_t> bytes) noexcept;

// "handle", "six-axis raw", "three-axis raw", "three-axis pose",
// "six-axis pose", "run", "stop"; "none" for Dropped.
std::string_view MessageKindName(MessageKind kind) noexcept;
// "accepted", "empty", "too long", "length", "tag", "digit", "sign".
std::string_view ReasonName(DatagramReason reason) noexcept;

// The offending byte alone, e.g. "byte 1 is '2' (0x32), expected 0 or 1";
// empty when the explanation names no byte.
std::string DescribeByte(const DatagramExplanation& e);
// The whole explanation as one English line, e.g.
// "dropped as handle (20 bytes): byte 0 is 'U' (0x55), expected tag 'u' or a byte above it".
std::string DescribeDatagram(const DatagramExplanation& e);

} // namespace kestrel
