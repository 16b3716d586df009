#pragma once
// Frames exchanged with the motion controller. Multi-byte numbers go most
// significant byte first; nothing carries a checksum or a sequence number.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kestrel {

constexpr std::size_t PositionFrameSize = 50;
constexpr std::size_t ShortFrameSize = 18;

using PositionFrame = std::array<std::uint8_t, PositionFrameSize>;
using EStopFrameBytes = std::array<std::uint8_t, ShortFrameSize>;

constexpr std::uint16_t EffectWordMask = 0x0FFF;
using EffectFlagArray = std::array<std::int32_t, 12>; // flag k at index k - 1

// The fixed bytes that open and close every position frame.
extern const std::array<std::uint8_t, 16> PositionFrameHeader;
extern const std::array<std::uint8_t, 4> PositionFrameTrailer;

// The controller's number form. Non-negative values are plain big-endian;
// negative ones are, byte by byte, the 8-bit negation of the base-256 digits
// of the magnitude (-1 -> 00 00 00 FF, -256 -> 00 00 FF 00), not two's
// complement. The controller depends on this; keep it exactly.
std::array<std::uint8_t, 4> EncodeControllerInt(std::int32_t v) noexcept;

// The inverse of EncodeControllerInt on the bytes it can produce.
//
// That number form is not one-to-one: a negative value above -2^24 yields
// the very bytes of a positive value (-1 and 255 both give 00 00 00 FF, -300
// and 65492 both 00 00 FF D4). The wire cannot tell them apart, so a pattern
// whose top bit is clear reads as the non-negative value. A set top bit can
// only come from a negative value, and reads as one. 80 00 00 00 is
// INT32_MIN; 80 followed by anything non-zero is produced by no int32 and
// gives nullopt. Whatever this returns, encoding it gives back the same four
// bytes.
std::optional<std::int32_t> DecodeControllerInt(std::span<const std::uint8_t, 4> bytes) noexcept;

// Bit k-1 of the effect word is set exactly when flag k holds the value 1.
std::uint16_t EffectWord(const EffectFlagArray& flags) noexcept;

PositionFrame BuildPositionFrame(const std::array<std::int32_t, 6>& positions,
                                 std::int32_t interval, const EffectFlagArray& flags) noexcept;

extern const EStopFrameBytes EStopFrame;
extern const EStopFrameBytes EStopReleaseFrame;
extern const std::array<std::uint8_t, ShortFrameSize> ControllerAckFrame;

// True when the first 18 bytes are the controller's acknowledgement; bytes
// after the 18th are not looked at.
bool IsControllerAck(std::span<const std::uint8_t> bytes) noexcept;

enum class FrameKind : std::uint8_t {
    Position,
    EStop,
    EStopRelease,
    Ack, // the controller's answer
    Bad,
};

// Why bytes are no frame, in the order they are checked.
enum class FrameFault : std::uint8_t {
    None,
    WrongLength,    // neither 50 nor 18 bytes
    Header,         // a position frame's fixed bytes 0..15 differ
    Trailer,        // a position frame's closing 56 78 AB CD differs
    EffectHighBits, // bits 4..7 of byte 44 set: there are only twelve outputs
    Number,         // the interval or a position is no int32's encoding
    ShortFrame,     // 18 bytes that are no frame of either end
};

// A few words for counts and traces: "wrong length", "header bytes".
const char* FrameFaultName(FrameFault fault) noexcept;

// A frame read back as its receiver reads it. Interval, positions and
// effects are those of a position frame, and 0 for any other kind.
struct DecodedFrame {
    FrameKind Kind = FrameKind::Bad;
    FrameFault Fault = FrameFault::None; // None unless Kind is Bad
    std::int32_t Interval = 0;
    std::array<std::int32_t, 6> Positions{};
    std::uint16_t Effects = 0; // EffectWord of the flags: bit k-1 = output k
};

// Every frame either end sends, told apart by length and bytes. Every
// position frame BuildPositionFrame builds decodes without a fault, to
// values that build the same 50 bytes again; a negative value above -2^24
// comes back as the positive one with its bytes (see DecodeControllerInt).
DecodedFrame DecodeFrame(std::span<const std::uint8_t> bytes) noexcept;

// The same for what reaches the controller: the acknowledgement is the
// controller's own and never comes from the console, so there it is an
// 18-byte frame of no meaning.
DecodedFrame DecodeConsoleFrame(std::span<const std::uint8_t> bytes) noexcept;

} // namespace kestrel
