/*
 * Turns one datagram into a DecodedFrame by looking at its size first. A frame of ShortFrameSize
 * is compared whole with the two fixed emergency frames, and any other size goes to
 * DecodePositionFrame, whose fault Why maps to this tool's own BadFrame. Kind tells the reader
 * which of the remaining fields carry data.
 */
#include "tools/frame_decoder.h"

#include <algorithm>

namespace kestrel::tools {
namespace {

bool Is(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> frame) {
    // The four-iterator form compares lengths as well, so spans of different size are unequal and
    // neither is read past its end.
    return std::equal(bytes.begin(), bytes.end(), frame.begin(), frame.end());
}

BadFrame Why(PositionFrameFault fault) {
    switch (fault) {
    case PositionFrameFault::None:
        return BadFrame::None;
    case PositionFrameFault::Length:
        return BadFrame::WrongLength;
    case PositionFrameFault::Header:
        return BadFrame::Header;
    case PositionFrameFault::Trailer:
        return BadFrame::Trailer;
    case PositionFrameFault::EffectHighBits:
        return BadFrame::EffectHighBits;
    case PositionFrameFault::Number:
        return BadFrame::Number;
    }
    // Reached only by a value outside the cases above; without a default label, compilers can warn
    // when an enumerator is added.
    return BadFrame::Number;
}

} // namespace

const char* BadFrameName(BadFrame reason) noexcept {
    switch (reason) {
    case BadFrame::None:
        return "none";
    case BadFrame::WrongLength:
        return "wrong length";
    case BadFrame::Header:
        return "header bytes";
    case BadFrame::Trailer:
        return "trailer bytes";
    case BadFrame::EffectHighBits:
        return "effect high bits";
    case BadFrame::Number:
        return "number not encodable";
    case BadFrame::ShortFrame:
        return "unknown 18-byte frame";
    }
    return "?";
}

DecodedFrame DecodeFrame(std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.size() == ShortFrameSize) {
        if (Is(bytes, EStopFrame)) return {.Kind = FrameKind::EStop};
        if (Is(bytes, EStopReleaseFrame)) return {.Kind = FrameKind::EStopRelease};
        // Returning here keeps a short frame from being reported as a wrong length.
        return {.Kind = FrameKind::Bad, .Bad = BadFrame::ShortFrame};
    }
    const DecodedPositionFrame f = DecodePositionFrame(bytes);
    if (f.Fault != PositionFrameFault::None) return {.Kind = FrameKind::Bad, .Bad = Why(f.Fault)};
    return {.Kind = FrameKind::Position,
            .Interval = f.Interval,
            .Positions = f.Positions,
            .Effects = f.Effects};
}

} // namespace kestrel::tools
