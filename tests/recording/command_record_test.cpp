// The operator's commands as data: every kind through a recording's command
// record and back, equal to itself.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

#include "recording/command_record.h"

namespace kestrel {
namespace {

// Sends each kind of operator command through the recording's byte form and expects an equal
// command back, then expects bytes that fit no command to yield none. One table supplies the
// commands. For each, a record is put together by hand around the written bytes, read into a code
// with arguments, and turned from there into a command again. The inputs built here give that
// table a filled value with negative numbers among them.
MotionInputs SomeInputs() {
    MotionInputs in;
    in.HandleFront = 1024;
    in.HandleLeft = -7;
    in.ThreeAxis = {1, 2, 3};
    in.SixAxis = {4, 5, 6, 7, 8, -9};
    in.PoseX = -1024;
    in.PoseW = 1024;
    return in;
}

// Jog, Exit, GameProfile and Interlocks stand twice with different arguments, such as a profile
// present and absent. The lowest 32-bit value is a subtraction because 2147483648 does not fit an
// int.
std::vector<OperatorCommand> EveryKind() {
    return {
        cmd::Prepare{},
        cmd::Rise{},
        cmd::Fall{},
        cmd::EStop{},
        cmd::EStopRelease{},
        cmd::ToggleSelfTest{},
        cmd::StopSelfTest{},
        cmd::SixAxisTest{},
        cmd::Jog{-5, {true, false, true, false, false, true}},
        cmd::Jog{100, {}},
        cmd::SetInputs{SomeInputs()},
        cmd::StartOutputCycle{},
        cmd::StopOutputCycle{},
        cmd::Start{},
        cmd::Close{},
        cmd::Exit{true, SomeInputs()},
        cmd::Exit{false, {}},
        cmd::Restore{{15000, -1, 0, 2147483647, -2147483647 - 1, 7}},
        cmd::GameProfile{MotionProfile{50, 2000, 18000, 300}},
        cmd::GameProfile{std::nullopt},
        cmd::Intensity{25},
        cmd::Interlocks{{true, 0x0B}, 123456789012},
        cmd::Interlocks{{false, 0}, -3},
    };
}

TEST(OperatorCommand, EveryKindReadsBackAsItself) {
    std::set<std::size_t> kinds;
    for (const OperatorCommand& c : EveryKind()) {
        kinds.insert(c.index());
        std::array<std::uint8_t, 256> buf{};
        const std::size_t n = rec::PutOperatorCommand(buf, 12345, c);
        ASSERT_GT(n, 0u) << "kind " << c.index();
        rec::Record r;
        r.Kind = rec::RecordKind::Command;
        r.T = 12345;
        // Four bytes of length and one of kind come first, so the payload starts at byte 5 with
        // the time still at its front. The check on n must come before this, as n - 5 would wrap
        // round at zero.
        r.Payload = std::span(buf).subspan(5, n - 5);
        const auto record = rec::ReadCommand(r);
        ASSERT_TRUE(record) << "kind " << c.index();
        EXPECT_EQ(record->Code, rec::CodeOf(c));
        const std::optional<OperatorCommand> back = rec::ReadOperatorCommand(*record);
        ASSERT_TRUE(back) << "kind " << c.index();
        EXPECT_TRUE(*back == c) << "kind " << c.index();
    }
    // The set counts a repeated kind once: 23 rows give 19 kinds.
    EXPECT_EQ(kinds.size(), std::variant_size_v<OperatorCommand>) << "a kind left out of the table";
}

TEST(OperatorCommand, ArgumentsThatDoNotReadAreNoCommand) {
    const std::uint8_t three[] = {1, 2, 3};
    for (const rec::Command code :
         {rec::Command::Jog, rec::Command::SetInputs, rec::Command::Exit, rec::Command::Restore,
          rec::Command::GameProfile, rec::Command::Intensity, rec::Command::Interlocks})
        EXPECT_FALSE(rec::ReadOperatorCommand({code, three})) << static_cast<int>(code);
    EXPECT_FALSE(rec::ReadOperatorCommand({static_cast<rec::Command>(200), {}}));
    EXPECT_FALSE(rec::ReadOperatorCommand({rec::Command::Exit, {}}));
    // Inputs beyond the four, or a link that is neither up nor down: damaged.
    const std::array<std::uint8_t, 10> fifthInput{1, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0};
    // The inputs byte 0x0F stays within the four, so the link byte 2 alone is at fault.
    const std::array<std::uint8_t, 10> linkTwo{2, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(rec::ReadOperatorCommand({rec::Command::Interlocks, fifthInput}));
    EXPECT_FALSE(rec::ReadOperatorCommand({rec::Command::Interlocks, linkTwo}));
}

} // namespace
} // namespace kestrel
