/*
 * Builds motion messages from a kind and six values and reads them back with the console's own
 * parser, so writer and reader are held to one format. The Examples table serves both round-trip
 * tests: the first compares the exact text, the second uses just the kinds and puts limit values
 * into each field in turn. The remaining tests cover values that are refused with an error and
 * values that are built with a warning.
 */
#include "tools/message_builder.h"

#include <gtest/gtest.h>

namespace kestrel::tools {
namespace {

MotionMessage Parse(const std::string& text) {
    return ParseMotionMessage(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Values has six slots for every kind; those a kind does not use are zero.
struct Case {
    MessageKind Kind;
    std::array<std::int32_t, 6> Values;
    const char* Text;
};

const Case Examples[] = {
    {MessageKind::Handle, {512, 300, 1024, 0}, "u0512d0300l1024r0000"},
    {MessageKind::SixAxis, {100, 200, 300, 400, 500, 600}, "a0100b0200c0300d0400e0500f0600"},
    {MessageKind::ThreeAxis, {1000, 500, 0}, "a1000b0500c0000"},
    {MessageKind::ThreeAxisPose, {500, -200, 100}, "z+0500u-0200v+0100"},
    {MessageKind::SixAxisPose,
     {10, -20, 500, -200, 100, -30},
     "x+0010y-0020z+0500u-0200v+0100w-0030"},
    {MessageKind::Run, {}, "run"},
    {MessageKind::Stop, {}, "stop"},
};

TEST(MessageBuilder, BuildsEachKindAndTheConsoleReadsItBack) {
    for (const auto& c : Examples) {
        SCOPED_TRACE(c.Text);
        const Built b = BuildMessage(c.Kind, c.Values);
        EXPECT_EQ(b.Error, "");
        EXPECT_EQ(b.Message, c.Text);
        const MotionMessage m = Parse(b.Message);
        EXPECT_EQ(m.Kind, c.Kind);
        // The whole array is compared, so the parser must also leave the unused slots at zero.
        EXPECT_EQ(m.Values, c.Values);
    }
}

// Every field at both ends of what the format carries, and zero, which for
// a pose has to go out as "+0000".
TEST(MessageBuilder, FormatLimitsRoundTripInEveryField) {
    for (const auto& c : Examples) {
        const auto fields = Fields(c.Kind);
        const ValueRange r = FormatRange(c.Kind);
        for (std::size_t i = 0; i < fields.size(); ++i)
            for (std::int32_t v : {r.Lo, r.Hi, 0, 1, -1}) {
                // The unsigned kinds carry 0..1999 and skip -1 here; the poses carry -9999..9999
                // and try all five values.
                if (!r.Contains(v)) continue;
                std::array<std::int32_t, 6> values{};
                // The other fields get 0, 7, 14 and so on, all different, so swapped fields or a
                // digit spilling into a neighbour would show.
                for (std::size_t j = 0; j < fields.size(); ++j)
                    values[j] = static_cast<std::int32_t>(j * 7);
                values[i] = v;
                const Built b = BuildMessage(c.Kind, values);
                SCOPED_TRACE(b.Message);
                ASSERT_EQ(b.Error, "");
                const MotionMessage m = Parse(b.Message);
                EXPECT_EQ(m.Kind, c.Kind);
                EXPECT_EQ(m.Values, values);
            }
    }
    EXPECT_EQ(BuildMessage(MessageKind::ThreeAxisPose, {0, -9999, 9999}).Message,
              "z+0000u-9999v+9999");
}

TEST(MessageBuilder, RefusesValuesTheFormatCannotCarry) {
    // The limits are tested one step outside, such as 2000 and -10000, and at different positions,
    // so that the option named in the error must match the field at fault.
    const struct {
        MessageKind Kind;
        std::array<std::int32_t, 6> Values;
        const char* Error;
    } cases[] = {
        {MessageKind::Handle, {2000, 0, 0, 0}, "handle --front 2000: must be 0..1999"},
        {MessageKind::Handle, {0, 0, 0, -1}, "handle --right -1: must be 0..1999"},
        {MessageKind::SixAxis, {0, 0, 0, 0, 0, 2000}, "six-axis --a6 2000: must be 0..1999"},
        {MessageKind::ThreeAxis, {-5, 0, 0}, "three-axis --a1 -5: must be 0..1999"},
        {MessageKind::ThreeAxisPose, {0, 0, -10000}, "three-pose --v -10000: must be -9999..9999"},
        {MessageKind::SixAxisPose,
         {0, 0, 10000, 0, 0, 0},
         "six-pose --z 10000: must be -9999..9999"},
    };
    for (const auto& c : cases) {
        const Built b = BuildMessage(c.Kind, c.Values);
        EXPECT_EQ(b.Error, c.Error);
        // A refusal leaves no partial message that a caller could send.
        EXPECT_EQ(b.Message, "");
    }
}

TEST(MessageBuilder, WarnsPastFullStrokeButStillBuilds) {
    // Full stroke itself, 1024 either way, gives no warning; 1025 is the first value that does,
    // though the format carries it.
    EXPECT_EQ(BuildMessage(MessageKind::Handle, {1024, 0, 0, 0}).Warning, "");
    EXPECT_EQ(BuildMessage(MessageKind::SixAxisPose, {0, -1024, 0, 0, 0, 1024}).Warning, "");
    const Built b = BuildMessage(MessageKind::SixAxisPose, {0, 0, -1025, 0, 0, 0});
    EXPECT_EQ(b.Message, "x+0000y+0000z-1025u+0000v+0000w+0000");
    EXPECT_EQ(b.Warning, "six-pose --z -1025: beyond full stroke, useful range -1024..1024");
}

} // namespace
} // namespace kestrel::tools
