#pragma once
// Reading the console's controller frames back, as the controller would.
// Pure code over bytes; every check that can fail names what was wrong so a
// peer can count and show it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "net/controller_frames.h"

namespace kestrel::tools {

// The inverse of EncodeControllerInt on the bytes it can produce.
//
// That number form is not one-to-one: a negative value whose magnitude is
// below 2^24 yields the very bytes of some positive value (-1 and 255 both
// give 00 00 00 FF). The wire cannot tell them apart, so a pattern whose top
// bit is clear is read as the non-negative value. A set top bit can only
// come from a negative value, and is read as one. 80 00 00 00 is INT32_MIN;
// 80 followed by anything non-zero is produced by no int32 and gives nullopt.
// Whatever this returns, encoding it gives back the same four bytes.
std::optional<std::int32_t> DecodeControllerInt(std::span<const std::uint8_t, 4> bytes) noexcept;

enum class FrameKind : std::uint8_t { Position, EStop, EStopRelease, Bad };

enum class BadFrame : std::uint8_t {
    None,
    WrongLength,    // neither 50 nor 18 bytes
    Header,         // a position frame's fixed bytes 0..15 differ
    Trailer,        // a position frame's closing 56 78 AB CD differs
    EffectHighBits, // bits 4..7 of byte 44 set: there are only twelve outputs
    Number,         // interval or a position no int32 encodes to
    ShortFrame,     // 18 bytes that are neither emergency stop nor release
};

const char* BadFrameName(BadFrame reason) noexcept;

struct DecodedFrame {
    FrameKind kind = FrameKind::Bad;
    BadFrame bad = BadFrame::None;
    // Position frames only.
    std::int32_t interval = 0;
    std::array<std::int32_t, 6> positions{};
    std::uint16_t effects = 0; // bit k-1 = effect output k
};

DecodedFrame DecodeFrame(std::span<const std::uint8_t> bytes) noexcept;

} // namespace kestrel::tools
