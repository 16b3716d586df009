#include "net/controller_frames.h"

#include <algorithm>

namespace kestrel {

const std::array<std::uint8_t, 16> PositionFrameHeader = {
    0x55, 0xAA, 0x00, 0x00, 0x14, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01};
const std::array<std::uint8_t, 4> PositionFrameTrailer = {0x56, 0x78, 0xAB, 0xCD};

// For -300 the last byte comes from -300 % 256 = -44, which is D4, and the next from -300 / 256 =
// -1, which is FF. The remaining quotients are 0, giving 00 00 FF D4.
std::array<std::uint8_t, 4> EncodeControllerInt(std::int32_t v) noexcept {
    // q = v / 256^(3-j), byte j = low 8 bits of (q % 256), truncating division.
    std::array<std::uint8_t, 4> out{};
    // The divisor reaches 256^4 after the last pass, which does not fit 32 bits.
    std::int64_t divisor = 1;
    for (int j = 3; j >= 0; --j) {
        const std::int64_t q = std::int64_t{v} / divisor;
        out[j] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(q % 256) & 0xFFu);
        divisor *= 256;
    }
    return out;
}

std::optional<std::int32_t> DecodeControllerInt(std::span<const std::uint8_t, 4> b) noexcept {
    if (b[0] < 0x80) {
        const std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
        return static_cast<std::int32_t>(v);
    }
    // Each byte is the 8-bit negation of a base-256 digit of the magnitude.
    std::int64_t magnitude = 0;
    // The mask turns the 256 that a zero byte yields back into digit 0. FF 00 00 00 has digits 1,
    // 0, 0, 0 and so reads as -16777216.
    for (const std::uint8_t byte : b)
        magnitude = magnitude * 256 + ((256 - byte) & 0xFF);
    // A magnitude of exactly 2^31 is allowed because its negation is INT32_MIN; the negation is
    // done in 64 bits, where it cannot overflow.
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
    return static_cast<std::int32_t>(-magnitude);
}

std::uint16_t EffectWord(const EffectFlagArray& flags) noexcept {
    std::uint16_t word = 0;
    for (int k = 1; k <= 12; ++k)
        if (flags[k - 1] == 1) word = static_cast<std::uint16_t>(word | (1u << (k - 1)));
    return word;
}

// Bytes 0..15 are the header, 16..19 the interval, 20..43 the six positions, 44..45 the effect
// word and 46..49 the trailer. DecodePositionFrame uses the same offsets, so the two must change
// together.
PositionFrame BuildPositionFrame(const std::array<std::int32_t, 6>& positions,
                                 std::int32_t interval, const EffectFlagArray& flags) noexcept {
    PositionFrame f{};
    std::copy(PositionFrameHeader.begin(), PositionFrameHeader.end(), f.begin());
    auto put = [&f](std::size_t at, std::int32_t v) {
        const auto b = EncodeControllerInt(v);
        std::copy(b.begin(), b.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
    };
    put(16, interval);
    for (std::size_t i = 0; i < 6; ++i)
        put(20 + 4 * i, positions[i]);
    const std::uint16_t word = EffectWord(flags);
    // Flag 12 is bit 11 of the word and lands in byte 44 as 08, so the upper four bits of that
    // byte stay clear.
    f[44] = static_cast<std::uint8_t>(word >> 8);
    f[45] = static_cast<std::uint8_t>(word & 0xFF);
    std::copy(PositionFrameTrailer.begin(), PositionFrameTrailer.end(), f.begin() + 46);
    return f;
}

const EStopFrameBytes EStopFrame = {0x55, 0xAA, 0x00, 0x00, 0x12, 0x01, 0x00, 0x00, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x00, 0x01, 0x00, 0x01};
// Differs from EStopFrame only in its last byte, 00 instead of 01.
const EStopFrameBytes EStopReleaseFrame = {0x55, 0xAA, 0x00, 0x00, 0x12, 0x01, 0x00, 0x00, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x00, 0x01, 0x00, 0x00};
const std::array<std::uint8_t, ShortFrameSize> ControllerAckFrame = {
    0x55, 0xAA, 0x00, 0x00, 0x12, 0x02, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x0F, 0xFF};

bool IsControllerAck(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= ShortFrameSize &&
           DecodeFrame(bytes.first<ShortFrameSize>()).Kind == FrameKind::Ack;
}

const char* FrameFaultName(FrameFault fault) noexcept {
    switch (fault) {
    case FrameFault::None:
        return "none";
    case FrameFault::WrongLength:
        return "wrong length";
    case FrameFault::Header:
        return "header bytes";
    case FrameFault::Trailer:
        return "trailer bytes";
    case FrameFault::EffectHighBits:
        return "effect high bits";
    case FrameFault::Number:
        return "number not encodable";
    case FrameFault::ShortFrame:
        return "unknown 18-byte frame";
    }
    return "?";
}

namespace {

DecodedFrame Fault(FrameFault why) noexcept {
    return {.Kind = FrameKind::Bad, .Fault = why};
}

bool Is(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> frame) noexcept {
    return std::equal(bytes.begin(), bytes.end(), frame.begin(), frame.end());
}

DecodedFrame DecodeShortFrame(std::span<const std::uint8_t> bytes) noexcept {
    if (Is(bytes, EStopFrame)) return {.Kind = FrameKind::EStop};
    if (Is(bytes, EStopReleaseFrame)) return {.Kind = FrameKind::EStopRelease};
    if (Is(bytes, ControllerAckFrame)) return {.Kind = FrameKind::Ack};
    return Fault(FrameFault::ShortFrame);
}

DecodedFrame DecodePositionFrame(std::span<const std::uint8_t> bytes) noexcept {
    const auto matches = [&bytes](std::size_t at, std::span<const std::uint8_t> want) {
        return std::equal(want.begin(), want.end(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (!matches(0, PositionFrameHeader)) return Fault(FrameFault::Header);
    if (!matches(46, PositionFrameTrailer)) return Fault(FrameFault::Trailer);
    if ((bytes[44] & 0xF0) != 0) return Fault(FrameFault::EffectHighBits);

    DecodedFrame f{.Kind = FrameKind::Position};
    const auto interval = DecodeControllerInt(bytes.subspan<16, 4>());
    if (!interval) return Fault(FrameFault::Number);
    f.Interval = *interval;
    for (std::size_t i = 0; i < f.Positions.size(); ++i) {
        const auto p = DecodeControllerInt(bytes.subspan(20 + 4 * i).first<4>());
        if (!p) return Fault(FrameFault::Number);
        f.Positions[i] = *p;
    }
    f.Effects = static_cast<std::uint16_t>((bytes[44] << 8) | bytes[45]);
    return f;
}

} // namespace

DecodedFrame DecodeFrame(std::span<const std::uint8_t> bytes) noexcept {
    switch (bytes.size()) {
    case PositionFrameSize:
        return DecodePositionFrame(bytes);
    case ShortFrameSize:
        return DecodeShortFrame(bytes);
    default:
        return Fault(FrameFault::WrongLength);
    }
}

DecodedFrame DecodeConsoleFrame(std::span<const std::uint8_t> bytes) noexcept {
    const DecodedFrame f = DecodeFrame(bytes);
    return f.Kind == FrameKind::Ack ? Fault(FrameFault::ShortFrame) : f;
}

} // namespace kestrel
