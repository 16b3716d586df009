/*
 * These tests check the frame decoder against frames from the console's own builder and constants:
 * first that good frames come back unchanged, then that damaged ones are refused with the right
 * reason. The damage tests start from a good frame and spoil one thing at a time, so the reported
 * reason can have only one cause.
 */
#include "tools/frame_decoder.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrel::tools {
namespace {

constexpr std::int32_t Min32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max32 = std::numeric_limits<std::int32_t>::max();

// Takes effect numbers counted from 1, so effect 12 sets flags[11].
EffectFlagArray Flags(std::initializer_list<int> on) {
    EffectFlagArray flags{};
    for (int k : on)
        flags[static_cast<std::size_t>(k - 1)] = 1;
    return flags;
}

TEST(FrameDecoderTest, PositionFrameComesBackAsBuilt) {
    // The last two values are the limits of a signed 32-bit position.
    const std::array<std::int32_t, 6> positions = {0, 1, 10000, 20000, Max32, Min32};
    auto flags = Flags({1, 8, 9, 12});
    flags[2] = 2; // only the value 1 switches an output on
    const PositionFrame bytes = BuildPositionFrame(positions, 50, flags);

    const DecodedFrame f = DecodeFrame(bytes);
    ASSERT_EQ(f.Kind, FrameKind::Position) << BadFrameName(f.Bad);
    EXPECT_EQ(f.Interval, 50);
    EXPECT_EQ(f.Positions, positions);
    // Effect k is bit k - 1: effects 1, 8, 9 and 12 give 0x001 + 0x080 + 0x100 + 0x800 = 0x981.
    // Effect 3, whose flag is 2, adds nothing.
    EXPECT_EQ(f.Effects, 0x0981);
    EXPECT_EQ(f.Effects, EffectWord(flags));
}

TEST(FrameDecoderTest, EmergencyStopAndRelease) {
    EXPECT_EQ(DecodeFrame(EStopFrame).Kind, FrameKind::EStop);
    EXPECT_EQ(DecodeFrame(EStopReleaseFrame).Kind, FrameKind::EStopRelease);
    // The controller's own answer is not something the console sends.
    const DecodedFrame ack = DecodeFrame(ControllerAckFrame);
    EXPECT_EQ(ack.Kind, FrameKind::Bad);
    EXPECT_EQ(ack.Bad, BadFrame::ShortFrame);
}

TEST(FrameDecoderTest, WrongLengthsAreBad) {
    const PositionFrame good = BuildPositionFrame({1, 2, 3, 4, 5, 6}, 50, {});
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    std::vector<std::uint8_t> longStop(EStopFrame.begin(), EStopFrame.end());
    longStop.push_back(0);
    // An empty frame, then a position frame one byte short and one byte long, then a stop frame
    // cut to 17 bytes and one with a byte too many.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},       {good.begin(), good.begin() + 49},
        longer,   {EStopFrame.begin(), EStopFrame.begin() + 17},
        longStop,
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const DecodedFrame f = DecodeFrame(bytes);
        EXPECT_EQ(f.Kind, FrameKind::Bad);
        EXPECT_EQ(f.Bad, BadFrame::WrongLength);
    }
}

TEST(FrameDecoderTest, EveryChangedFixedByteIsCaught) {
    const PositionFrame good = BuildPositionFrame({100, 200, 300, 400, 500, 600}, 50, Flags({3}));
    auto expectBad = [](std::span<const std::uint8_t> bytes, BadFrame why, std::size_t at) {
        SCOPED_TRACE(at);
        const DecodedFrame f = DecodeFrame(bytes);
        EXPECT_EQ(f.Kind, FrameKind::Bad);
        EXPECT_EQ(f.Bad, why);
    };
    for (std::size_t at = 0; at < 16; ++at) {
        PositionFrame bad = good;
        // Flipping a bit with XOR always changes the byte, whatever it held.
        bad[at] ^= 0x01;
        expectBad(bad, BadFrame::Header, at);
    }
    for (std::size_t at = 46; at < 50; ++at) {
        PositionFrame bad = good;
        bad[at] ^= 0x80;
        expectBad(bad, BadFrame::Trailer, at);
    }
    // Twelve effects leave the top four bits of the 16-bit word unused. The cases set the lowest
    // of them, the highest, and all four; OR keeps the effect bits as built.
    for (std::uint8_t high : {0x10, 0x80, 0xF0}) {
        PositionFrame bad = good;
        bad[44] = static_cast<std::uint8_t>(bad[44] | high);
        expectBad(bad, BadFrame::EffectHighBits, 44);
    }
    // Positions are four bytes each from offset 20, so the sixth starts at 20 + 5 * 4 = 40.
    for (std::size_t at : {16u, 20u, 40u}) { // interval, first and last position
        PositionFrame bad = good;
        bad[at] = 0x80;
        bad[at + 3] = 0x01;
        expectBad(bad, BadFrame::Number, at);
    }
    // The length stays right, so the reason must be ShortFrame and not WrongLength.
    for (std::size_t at = 0; at < ShortFrameSize; ++at) {
        EStopFrameBytes bad = EStopFrame;
        bad[at] ^= 0x40;
        expectBad(bad, BadFrame::ShortFrame, at);
    }
}

} // namespace
} // namespace kestrel::tools
