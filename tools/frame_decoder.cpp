#include "tools/frame_decoder.h"

#include <algorithm>

namespace kestrel::tools {
namespace {

bool Matches(std::span<const std::uint8_t> bytes, std::size_t at,
             std::span<const std::uint8_t> want) {
    return std::equal(want.begin(), want.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::optional<std::int32_t> NumberAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return DecodeControllerInt(bytes.subspan(at).first<4>());
}

DecodedFrame Bad(BadFrame why) {
    return {FrameKind::Bad, why, 0, {}, 0};
}

} // namespace

std::optional<std::int32_t> DecodeControllerInt(std::span<const std::uint8_t, 4> b) noexcept {
    if (b[0] < 0x80) {
        const std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
        return static_cast<std::int32_t>(v);
    }
    // Each byte is the 8-bit negation of a base-256 digit of the magnitude.
    std::int64_t magnitude = 0;
    for (std::uint8_t byte : b)
        magnitude = magnitude * 256 + ((256 - byte) & 0xFF);
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
    return static_cast<std::int32_t>(-magnitude);
}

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
        if (Matches(bytes, 0, EStopFrame)) return {FrameKind::EStop, BadFrame::None, 0, {}, 0};
        if (Matches(bytes, 0, EStopReleaseFrame))
            return {FrameKind::EStopRelease, BadFrame::None, 0, {}, 0};
        return Bad(BadFrame::ShortFrame);
    }
    if (bytes.size() != PositionFrameSize) return Bad(BadFrame::WrongLength);
    if (!Matches(bytes, 0, PositionFrameHeader)) return Bad(BadFrame::Header);
    if (!Matches(bytes, 46, PositionFrameTrailer)) return Bad(BadFrame::Trailer);
    if ((bytes[44] & 0xF0) != 0) return Bad(BadFrame::EffectHighBits);

    DecodedFrame f;
    f.kind = FrameKind::Position;
    const auto interval = NumberAt(bytes, 16);
    if (!interval) return Bad(BadFrame::Number);
    f.interval = *interval;
    for (std::size_t i = 0; i < 6; ++i) {
        const auto p = NumberAt(bytes, 20 + 4 * i);
        if (!p) return Bad(BadFrame::Number);
        f.positions[i] = *p;
    }
    f.effects = static_cast<std::uint16_t>((bytes[44] << 8) | bytes[45]);
    return f;
}

} // namespace kestrel::tools
