/*
 * Checks the controller's wire format in both directions: numbers as four bytes, the 50-byte
 * position frame, and the 18-byte stop, release and acknowledgement frames. Expected bytes are
 * written out as hex text, and Hex turns built frames into the same form. Other tests build a
 * frame, decode it and build it again from what was decoded. The bytes are compared as well as the
 * values, because some negative numbers share their bytes with positive ones and can't come back
 * as sent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "net/controller_frames.h"

namespace kestrel {
namespace {

// Shifting and masking a byte gives an int, so each half prints as one hex digit; streaming the
// uint8_t itself would print a character.
template <typename Bytes> std::string Hex(const Bytes& b) {
    std::ostringstream out;
    for (std::size_t i = 0; i < b.size(); ++i)
        out << (i ? " " : "") << std::uppercase << std::hex << (b[i] >> 4) << (b[i] & 15);
    return out.str();
}

// Takes flag numbers counted from 1, as the effect word's tests name them, and stores flag k at
// index k - 1. A 0 would wrap to a huge index, so pass 1 up to the array's size.
EffectFlagArray Flags(std::initializer_list<int> on) {
    EffectFlagArray f{};
    for (int k : on)
        f[static_cast<std::size_t>(k - 1)] = 1;
    return f;
}

// A negative value is sent as its magnitude with each byte negated on its own, without a carry
// between bytes. For -300 the magnitude is 00 00 01 2C, and negating 01 and 2C gives FF and D4.
// Two's complement would give FF FF FE D4 instead.
TEST(ControllerInt, EncodesTheControllersForm) {
    struct Case {
        std::int32_t V;
        const char* Hex;
    } cases[] = {
        {0, "00 00 00 00"},         {50, "00 00 00 32"},        {10000, "00 00 27 10"},
        {20000, "00 00 4E 20"},     {-1, "00 00 00 FF"},        {-256, "00 00 FF 00"},
        {-300, "00 00 FF D4"},      {-65536, "00 FF 00 00"},    {INT32_MAX, "7F FF FF FF"},
        {INT32_MIN, "80 00 00 00"}, {-16777217, "FF 00 00 FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(EncodeControllerInt(c.V)), c.Hex) << c.V;
}

// The top bit of the first byte decides the sign. When it is set, each byte is negated to get the
// magnitude back: FF FF FF FF becomes 01 01 01 01, hence -0x01010101. 80 00 00 01 becomes 80 00 00
// FF, which is more than 2^31 and fits no int32, so nothing is returned.
TEST(ControllerInt, ReadsTheWirePatternsAsDocumented) {
    const struct {
        std::array<std::uint8_t, 4> Bytes;
        std::optional<std::int32_t> Value;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x32}, 50},
        {{0x00, 0x00, 0x00, 0xFF}, 255},   // also what -1 encodes to
        {{0x00, 0x00, 0xFF, 0xD4}, 65492}, // also what -300 encodes to
        {{0x7F, 0xFF, 0xFF, 0xFF}, INT32_MAX},
        {{0xFF, 0x00, 0x00, 0x00}, -16777216},
        {{0xFF, 0xFF, 0xFF, 0xFF}, -0x01010101},
        {{0x80, 0x00, 0x00, 0x00}, INT32_MIN},
        {{0x80, 0x00, 0x00, 0x01}, std::nullopt}, // a magnitude above 2^31
        {{0x80, 0xFF, 0x00, 0x00}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeControllerInt(c.Bytes), c.Value) << Hex(c.Bytes);
}

// What a decoded frame builds again, with the effect word's flags.
PositionFrame Rebuild(const DecodedFrame& d) {
    // Flag k comes from bit k, so only 0 and 1 go back in. That loses nothing on the wire, where a
    // flag of 2 or -1 was already sent as a clear bit.
    EffectFlagArray flags{};
    for (std::size_t k = 0; k < flags.size(); ++k)
        flags[k] = (d.Effects >> k) & 1;
    return BuildPositionFrame(d.Positions, d.Interval, flags);
}

TEST(DecodeFrame, PositionFramesReadBackAsBuilt) {
    // A negative value above -2^24 shares its bytes with a positive one, and
    // the wire reads the positive one; every other value comes back as sent.
    const struct {
        // -16777215 has the magnitude 00 FF FF FF, which is sent as 00 01 01 01 and read as
        // 0x010101. One step lower the first byte becomes FF, and the sign survives.
        std::int32_t Sent, Read;
    } values[] = {
        {0, 0},
        {10000, 10000},
        {20000, 20000},
        {-1, 255},
        {-256, 65280},
        {-300, 65492},
        {-16777215, 0x010101},
        {-16777216, -16777216},
        {-16777217, -16777217},
        {INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN},
        {INT32_MIN + 1, INT32_MIN + 1},
    };
    const EffectFlagArray flags[] = {
        Flags({}),
        Flags({1, 2}),
        Flags({12}),
        Flags({8, 9}),
        Flags({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        {2, -1, 1}, // only the value 1 sets a bit
    };
    const std::size_t n = std::size(values);
    // Each value in turn as the interval and in every actuator's place.
    for (std::size_t i = 0; i < n; ++i) {
        // Index (i + a) % n rotates the list, so over the twelve rounds each value stands once in
        // each actuator's place.
        std::array<std::int32_t, 6> sent{}, read{};
        for (std::size_t a = 0; a < 6; ++a) {
            sent[a] = values[(i + a) % n].Sent;
            read[a] = values[(i + a) % n].Read;
        }
        const EffectFlagArray& on = flags[i % std::size(flags)];
        const PositionFrame bytes = BuildPositionFrame(sent, values[i].Sent, on);
        const DecodedFrame d = DecodeFrame(bytes);
        SCOPED_TRACE(Hex(bytes));
        ASSERT_EQ(d.Kind, FrameKind::Position) << FrameFaultName(d.Fault);
        EXPECT_EQ(d.Interval, values[i].Read);
        EXPECT_EQ(d.Positions, read);
        EXPECT_EQ(d.Effects, EffectWord(on));
        // Holds even where the values differ from those sent: -1 reads as 255, and 255 encodes to
        // the same 00 00 00 FF.
        EXPECT_EQ(Rebuild(d), bytes);
    }
}

TEST(DecodeFrame, PositionFramesRoundTripASeededRandomSet) {
    // The seed is fixed so that a failing round comes up again on the next run with the same
    // standard library.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    // Half the draws among the small negatives, where the form is ambiguous.
    std::uniform_int_distribution<std::int32_t> small(-(1 << 24), -1);
    std::uniform_int_distribution<int> flag(0, 1);
    for (int round = 0; round < 2000; ++round) {
        std::array<std::int32_t, 6> sent{};
        for (auto& v : sent)
            v = flag(random) ? any(random) : small(random);
        EffectFlagArray on{};
        for (auto& f : on)
            f = flag(random);
        const std::int32_t interval = any(random);
        const PositionFrame bytes = BuildPositionFrame(sent, interval, on);
        const DecodedFrame d = DecodeFrame(bytes);
        SCOPED_TRACE(Hex(bytes));
        ASSERT_EQ(d.Kind, FrameKind::Position) << FrameFaultName(d.Fault);
        ASSERT_EQ(Rebuild(d), bytes);
        EXPECT_EQ(d.Effects, EffectWord(on));
        for (std::size_t a = 0; a < 6; ++a) {
            // -(1 << 24) itself belongs to the exact side: its magnitude 01 00 00 00 is sent as FF
            // 00 00 00, with the top bit set.
            if (sent[a] >= 0 || sent[a] <= -(1 << 24))
                EXPECT_EQ(d.Positions[a], sent[a]);
            else // the positive value with the same bytes
                EXPECT_EQ(EncodeControllerInt(d.Positions[a]), EncodeControllerInt(sent[a]));
            EXPECT_EQ(d.Positions[a] < 0, sent[a] <= -(1 << 24)) << sent[a];
        }
    }
}

TEST(PositionFrame, WholeFrames) {
    // Sixteen fixed bytes, then the interval 50 as 00 00 00 32. With 24 bytes of positions, two of
    // effects and four of trailer this makes 50.
    const std::string head = "55 AA 00 00 14 01 00 01 FF FF FF FF 00 00 00 01 00 00 00 32";
    const std::string tail = "56 78 AB CD";
    const std::string zero4 = " 00 00 00 00";
    std::string zeros;
    for (int i = 0; i < 6; ++i)
        zeros += zero4;
    EXPECT_EQ(Hex(BuildPositionFrame({}, 50, {})), head + zeros + " 00 00 " + tail);

    std::string tenk;
    for (int i = 0; i < 6; ++i)
        tenk += " 00 00 27 10";
    EXPECT_EQ(Hex(BuildPositionFrame({10000, 10000, 10000, 10000, 10000, 10000}, 50, {})),
              head + tenk + " 00 00 " + tail);
    EXPECT_EQ(BuildPositionFrame({}, 50, {}).size(), 50u);
    const auto neg = BuildPositionFrame({-1, 0, 0, 0, 0, 0}, 50, {});
    // The first position starts right after the interval, at byte 20.
    EXPECT_EQ(Hex(std::array{neg[20], neg[21], neg[22], neg[23]}), "00 00 00 FF");
}

// The word is sent high byte first, and flag k sets bit k - 1. Flags 8 and 9 set bits 7 and 8, so
// they fall on either side of the byte boundary: 01 80.
TEST(PositionFrame, EffectBytes) {
    struct Case {
        EffectFlagArray Flags;
        const char* Bytes4445;
    } cases[] = {
        {Flags({}), "00 00"},
        {Flags({1, 2}), "00 03"},
        {Flags({12}), "08 00"},
        {Flags({8, 9}), "01 80"},
        {Flags({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), "0F FF"},
    };
    for (const auto& c : cases) {
        const auto f = BuildPositionFrame({}, 50, c.Flags);
        EXPECT_EQ(Hex(std::array{f[44], f[45]}), c.Bytes4445);
    }
    // Only the value 1 sets a bit.
    EffectFlagArray odd{};
    odd[0] = 2;
    odd[1] = -1;
    EXPECT_EQ(EffectWord(odd), 0);
}

// Stop and release differ only in their last byte, 01 against 00.
TEST(EStopFrames, ExactBytes) {
    EXPECT_EQ(Hex(EStopFrame), "55 AA 00 00 12 01 00 00 FF FF FF FF 00 90 00 01 00 01");
    EXPECT_EQ(Hex(EStopReleaseFrame), "55 AA 00 00 12 01 00 00 FF FF FF FF 00 90 00 01 00 00");
}

TEST(ControllerAck, OnlyTheExactEighteenBytes) {
    // Written out, not taken from the constant: a wrong byte in it must show.
    EXPECT_EQ(Hex(ControllerAckFrame), "55 AA 00 00 12 02 00 01 00 00 00 00 00 01 00 01 0F FF");
    std::vector<std::uint8_t> ack(ControllerAckFrame.begin(), ControllerAckFrame.end());
    EXPECT_TRUE(IsControllerAck(ack));
    auto longer = ack;
    // Extra bytes after the eighteen don't matter to IsControllerAck, whereas DecodeFrame rejects
    // an acknowledgement that is even one byte too long.
    longer.insert(longer.end(), {1, 2, 3});
    EXPECT_TRUE(IsControllerAck(longer));
    EXPECT_FALSE(IsControllerAck(std::span(ack).first(17)));
    EXPECT_FALSE(IsControllerAck({}));
    for (std::size_t i = 0; i < ack.size(); ++i) {
        auto changed = ack;
        changed[i] ^= 0x01;
        EXPECT_FALSE(IsControllerAck(changed)) << "byte " << i;
    }
}

TEST(DecodeFrame, ShortFramesOfEitherEnd) {
    EXPECT_EQ(DecodeFrame(EStopFrame).Kind, FrameKind::EStop);
    EXPECT_EQ(DecodeFrame(EStopReleaseFrame).Kind, FrameKind::EStopRelease);
    EXPECT_EQ(DecodeFrame(ControllerAckFrame).Kind, FrameKind::Ack);
    EXPECT_EQ(DecodeConsoleFrame(EStopFrame).Kind, FrameKind::EStop);
    EXPECT_EQ(DecodeConsoleFrame(EStopReleaseFrame).Kind, FrameKind::EStopRelease);
    // The controller's own answer is not something the console sends.
    const DecodedFrame ack = DecodeConsoleFrame(ControllerAckFrame);
    EXPECT_EQ(ack.Kind, FrameKind::Bad);
    EXPECT_EQ(ack.Fault, FrameFault::ShortFrame);
}

TEST(DecodeFrame, WrongLengthsAreBad) {
    const PositionFrame good = BuildPositionFrame({1, 2, 3, 4, 5, 6}, 50, {});
    std::vector<std::uint8_t> longer(good.begin(), good.end());
    longer.push_back(0);
    std::vector<std::uint8_t> longStop(EStopFrame.begin(), EStopFrame.end());
    longStop.push_back(0);
    std::vector<std::uint8_t> longAck(ControllerAckFrame.begin(), ControllerAckFrame.end());
    longAck.push_back(0);
    // Lengths 0, 49, 51, 17, 19 and 19: one byte to either side of both valid sizes, and nothing
    // at all. The contents are otherwise intact, so only the length can be at fault.
    const std::vector<std::vector<std::uint8_t>> cases = {
        {},       {good.begin(), good.begin() + 49},
        longer,   {EStopFrame.begin(), EStopFrame.begin() + 17},
        longStop, longAck,
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        const DecodedFrame f = DecodeFrame(bytes);
        EXPECT_EQ(f.Kind, FrameKind::Bad);
        EXPECT_EQ(f.Fault, FrameFault::WrongLength);
    }
}

TEST(DecodeFrame, EveryChangedFixedByteIsCaught) {
    const PositionFrame good = BuildPositionFrame({100, 200, 300, 400, 500, 600}, 50, Flags({3}));
    auto expectBad = [](std::span<const std::uint8_t> bytes, FrameFault why, std::size_t at) {
        SCOPED_TRACE(at);
        const DecodedFrame f = DecodeFrame(bytes);
        EXPECT_EQ(f.Kind, FrameKind::Bad);
        EXPECT_EQ(f.Fault, why);
        EXPECT_EQ(f.Positions, (std::array<std::int32_t, 6>{})) << "a bad frame carries no values";
    };
    // Bytes 0 to 15 are the fixed part; byte 16 begins the interval, where a changed bit would
    // just be another number.
    for (std::size_t at = 0; at < 16; ++at) {
        PositionFrame bad = good;
        bad[at] ^= 0x01;
        expectBad(bad, FrameFault::Header, at);
    }
    for (std::size_t at = 46; at < 50; ++at) {
        PositionFrame bad = good;
        bad[at] ^= 0x80;
        expectBad(bad, FrameFault::Trailer, at);
    }
    // Twelve flags fill the low half of byte 44 and all of byte 45, so the upper four bits of byte
    // 44 must be zero.
    for (std::uint8_t high : {0x10, 0x80, 0xF0}) {
        PositionFrame bad = good;
        bad[44] = static_cast<std::uint8_t>(bad[44] | high);
        expectBad(bad, FrameFault::EffectHighBits, 44);
    }
    // 80 in the first byte and 01 in the last make a magnitude above 2^31 whatever the two middle
    // bytes hold, so the number can't be read.
    for (std::size_t at : {16u, 20u, 40u}) { // interval, first and last position
        PositionFrame bad = good;
        bad[at] = 0x80;
        bad[at + 3] = 0x01;
        expectBad(bad, FrameFault::Number, at);
    }
    for (const auto& frame : {EStopFrame, ControllerAckFrame}) {
        for (std::size_t at = 0; at < ShortFrameSize; ++at) {
            // The flipped bit is 0x40 and not 0x01, because 0x01 in the last byte would turn the
            // stop frame into a valid release frame.
            EStopFrameBytes bad = frame;
            bad[at] ^= 0x40;
            expectBad(bad, FrameFault::ShortFrame, at);
        }
    }
}

} // namespace
} // namespace kestrel
