#pragma once
// Frames exchanged with the motion controller. Multi-byte numbers go most
// significant byte first; nothing carries a checksum or a sequence number.
#include <array>
#include <cstddef>
#include <cstdint>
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

} // namespace kestrel
