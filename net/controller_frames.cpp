#include "net/controller_frames.h"

#include <algorithm>

namespace kestrel {

const std::array<std::uint8_t, 16> PositionFrameHeader = {
    0x55, 0xAA, 0x00, 0x00, 0x14, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01};
const std::array<std::uint8_t, 4> PositionFrameTrailer = {0x56, 0x78, 0xAB, 0xCD};

std::array<std::uint8_t, 4> EncodeControllerInt(std::int32_t v) noexcept {
    // q = v / 256^(3-j), byte j = low 8 bits of (q % 256), truncating division.
    std::array<std::uint8_t, 4> out{};
    std::int64_t divisor = 1;
    for (int j = 3; j >= 0; --j) {
        const std::int64_t q = std::int64_t{v} / divisor;
        out[j] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(q % 256) & 0xFFu);
        divisor *= 256;
    }
    return out;
}

std::uint16_t EffectWord(const EffectFlagArray& flags) noexcept {
    std::uint16_t word = 0;
    for (int k = 1; k <= 12; ++k)
        if (flags[k - 1] == 1) word = static_cast<std::uint16_t>(word | (1u << (k - 1)));
    return word;
}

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
    f[44] = static_cast<std::uint8_t>(word >> 8);
    f[45] = static_cast<std::uint8_t>(word & 0xFF);
    std::copy(PositionFrameTrailer.begin(), PositionFrameTrailer.end(), f.begin() + 46);
    return f;
}

const EStopFrameBytes EStopFrame = {0x55, 0xAA, 0x00, 0x00, 0x12, 0x01, 0x00, 0x00, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x00, 0x01, 0x00, 0x01};
const EStopFrameBytes EStopReleaseFrame = {0x55, 0xAA, 0x00, 0x00, 0x12, 0x01, 0x00, 0x00, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0x00, 0x90, 0x00, 0x01, 0x00, 0x00};
const std::array<std::uint8_t, ShortFrameSize> ControllerAckFrame = {
    0x55, 0xAA, 0x00, 0x00, 0x12, 0x02, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x0F, 0xFF};

bool IsControllerAck(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= ShortFrameSize &&
           std::equal(ControllerAckFrame.begin(), ControllerAckFrame.end(), bytes.begin());
}

} // namespace kestrel
