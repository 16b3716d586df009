/*
 * Feeds whole datagrams to ParseMotionMessage and checks the kind and values that come back. A
 * table fixes chosen datagrams by example, a second test runs through lengths that belong to no
 * kind, and a third puts every byte value at every tag. They share the Parse helper but no state,
 * so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/motion_message.h"

namespace kestrel {
namespace {

// The span only borrows the string's bytes. Passing size() keeps a NUL inside the datagram from
// ending it early, which the byte sweep below relies on when it writes 0 over a tag.
MotionMessage Parse(const std::string& s) {
    return ParseMotionMessage({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

using K = MessageKind;
using V = std::array<std::int32_t, 6>;

TEST(MotionMessageParser, Table) {
    // Thirty bytes, the whole of a six-axis message. The rows that append to it reach 32, 36 and
    // 256 bytes and must still read the same six values.
    const std::string six = "a0100b0200c0300d0400e0500f0600";
    struct Case {
        std::string Datagram;
        K Kind;
        V Values;
    } cases[] = {
        {"u0512d0300l1024r0000", K::Handle, {512, 300, 1024, 0}},
        {"v0512e0300m1024s0000", K::Handle, {512, 300, 1024, 0}},
        // clang-format off
        {"\xff" "1999\x80" "1999\xfe" "0000\x7b" "0001", K::Handle, {1999, 1999, 0, 1}},
        // clang-format on
        {"u2512d0300l1024r0000", K::Dropped, {}},
        {"U0512d0300l1024r0000", K::Dropped, {}},
        {"t0512d0300l1024r0000", K::Dropped, {}},
        {"u0512d0300l1024r000 ", K::Dropped, {}},
        // 20 bytes is only ever a handle message.
        {"a0100b0200c0300d0400", K::Dropped, {}},
        {six, K::SixAxis, {100, 200, 300, 400, 500, 600}},
        {six + "\r\n", K::SixAxis, {100, 200, 300, 400, 500, 600}},
        {six + std::string(226, '\x99'), K::SixAxis, {100, 200, 300, 400, 500, 600}},
        {"a1999b1999c1999d1999e1999f1999", K::SixAxis, {1999, 1999, 1999, 1999, 1999, 1999}},
        {"a2000b0200c0300d0400e0500f0600", K::Dropped, {}},
        {"a0100b0200c0300d0400e0500f060", K::Dropped, {}},
        {"a1000b0500c0000", K::ThreeAxis, {1000, 500, 0}},
        {"a1000b0500c000x", K::Dropped, {}},
        {"z+0500u-0200v+0100", K::ThreeAxisPose, {500, -200, 100}},
        {"z 9999u-9999v00000", K::ThreeAxisPose, {9999, -9999, 0}},
        // clang-format off
        {"z-0000u\xAD" "0001v+0100", K::ThreeAxisPose, {0, 1, 100}},
        // clang-format on
        {"x+0010y-0020z+0500u-0200v+0100w-0030", K::SixAxisPose, {10, -20, 500, -200, 100, -30}},
        {"x+0010y-0020z+0500u-02X0v+0100w-0030", K::Dropped, {}},
        {"z+050Xu-0200v+0100", K::Dropped, {}},
        {"x+0010y-0020z+0500u-0200v+0100w-003", K::Dropped, {}},
        {"x+0010y-0020z+0500u-0200v+0100w-00301", K::Dropped, {}},
        {"X+0010y-0020z+0500u-0200v+0100w-0030", K::Dropped, {}},
        // 36 bytes whose first 30 make a six-axis message: taken as that.
        {six + "x+0010", K::SixAxis, {100, 200, 300, 400, 500, 600}},
        {"run", K::Run, {}},
        {"zzz", K::Run, {}},
        {"stop", K::Stop, {}},
        {"\xff\xff\xff\xff", K::Stop, {}},
        {"STOP", K::Dropped, {}},
        {"RUN", K::Dropped, {}},
        {"rum", K::Dropped, {}},
        {"", K::Dropped, {}},
        {"a", K::Dropped, {}},
        {std::string(257, 'a'), K::Dropped, {}},
    };
    for (const auto& c : cases) {
        const MotionMessage m = Parse(c.Datagram);
        EXPECT_EQ(m.Kind, c.Kind) << c.Datagram;
        // Values are compared only once the kind matches, so a wrong kind reports one failure.
        // Dropped, run and stop rows list no values and so expect six zeros.
        if (m.Kind == c.Kind) {
            EXPECT_EQ(m.Values, c.Values) << c.Datagram;
        }
    }
}

TEST(MotionMessageParser, EveryOtherLengthIsDropped) {
    for (std::size_t n = 1; n <= 256; ++n) {
        // Lengths from 30 up are left out because a longer datagram can still be a six-axis
        // message with bytes after it. Lengths 3 and 4 belong to run and stop, whose tags 'z'
        // passes.
        if (n == 3 || n == 4 || n == 15 || n == 18 || n == 20 || n == 36 || n >= 30) continue;
        EXPECT_EQ(Parse(std::string(n, 'z')).Kind, K::Dropped) << n;
    }
}

TEST(MotionMessageParser, TagsAreLowerBoundsOnTheUnsignedByte) {
    // Every byte value at every tag of every kind: the message passes exactly
    // from the tag's letter up, with its values unchanged. The tags are the
    // lower-case letters of these examples.
    const struct {
        std::string Datagram;
        K Kind;
    } cases[] = {
        {"u0512d0300l1024r0000", K::Handle},
        {"a0100b0200c0300d0400e0500f0600", K::SixAxis},
        {"a1000b0500c0000", K::ThreeAxis},
        {"z+0500u-0200v+0100", K::ThreeAxisPose},
        {"x+0010y-0020z+0500u-0200v+0100w-0030", K::SixAxisPose},
        {"run", K::Run},
        {"stop", K::Stop},
    };
    for (const auto& c : cases) {
        // The untouched message supplies the expected values. Its kind needs no check here, since
        // the sweep writes the same tag back at b == tag and asserts the kind then.
        const V values = Parse(c.Datagram).Values;
        for (std::size_t at = 0; at < c.Datagram.size(); ++at) {
            const char tag = c.Datagram[at];
            if (tag < 'a' || tag > 'z') continue;
            for (int b = 0; b < 256; ++b) {
                std::string d = c.Datagram;
                d[at] = static_cast<char>(b);
                const MotionMessage m = Parse(d);
                // Compared as unsigned: for tag 'u', which is 117, byte 116 must drop the message
                // and 117 to 255 must pass. As a signed char, 0xFF would be -1 and fall below
                // every letter.
                const bool passes = b >= static_cast<unsigned char>(tag);
                ASSERT_EQ(m.Kind, passes ? c.Kind : K::Dropped)
                    << c.Datagram << " @" << at << " " << b;
                if (passes) {
                    ASSERT_EQ(m.Values, values) << c.Datagram << " @" << at << " " << b;
                }
            }
        }
    }
}

} // namespace
} // namespace kestrel
