#pragma once
// Reading the console's controller frames back, as the controller would.
// Pure code over bytes; every check that can fail names what was wrong so a
// peer can count and show it.
#include <array>
#include <cstdint>
#include <span>

#include "net/controller_frames.h"

namespace kestrel::tools {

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
    FrameKind Kind = FrameKind::Bad;
    BadFrame Bad = BadFrame::None;
    // Position frames only.
    std::int32_t Interval = 0;
    std::array<std::int32_t, 6> Positions{};
    std::uint16_t Effects = 0; // bit k-1 = effect output k
};

DecodedFrame DecodeFrame(std::span<const std::uint8_t> bytes) noexcept;

} // namespace kestrel::tools
