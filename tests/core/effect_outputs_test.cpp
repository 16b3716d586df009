/*
 * Checks how motion, run and stop messages set and clear the two effect bits carried by outgoing
 * frames. Drive plays a script of events through a Controller on a fake port and returns the
 * effect word of each frame sent. The table compares those words, while the other two tests look
 * at the counters and flags of EffectOutputs directly. Effect number n is bit n - 1 of the word,
 * so 12 shows as 0x800.
 */
#include <gtest/gtest.h>

#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::FrameEffects;

// One output tick between events; a string of events per tick.
// 'm' motion message, 'r' run, 's' stop; each '|' is one tick (one frame).
std::vector<std::uint16_t> Drive(const char* script, std::int32_t bit1 = 1, std::int32_t bit2 = 2,
                                 EffectOutputs* out = nullptr) {
    FakePort port;
    Controller c(port);
    MotionSettings s;
    s.Effect1Number = bit1;
    s.Effect2Number = bit2;
    c.LoadSettings(s);
    port.Attached = &c;
    c.StartOutputCycle();
    for (const char* p = script; *p; ++p) {
        switch (*p) {
        case 'm':
            test::SendText(c, "a0512b0512c0512d0512e0512f0512");
            break;
        case 'r':
            test::SendText(c, "run");
            break;
        case 's':
            test::SendText(c, "stop");
            break;
        case '|':
            port.Advance(50);
            break;
        }
    }
    // Copied once the script has run, so a script without '|' hands back counters that no tick has
    // lowered.
    if (out) *out = c.Effects();
    std::vector<std::uint16_t> words;
    for (const auto& f : port.Sent)
        words.push_back(FrameEffects(f.Bytes));
    return words;
}

using W = std::vector<std::uint16_t>;

// A tick lowers the counters before its frame is built: "rr||" counts to 2, falls to 1 and sends
// 0, then falls to 0, which sets the bit and sends 2. Twelve motion messages stop at 10, so the
// tenth tick reaches 0 and clears the flag.
TEST(EffectOutputs, Sequences) {
    struct Case {
        const char* Name;
        const char* Script;
        std::int32_t Bit1, Bit2;
        W Frames;
    } cases[] = {
        {"start-up: all clear", "|||", 1, 2, {0, 0, 0}},
        {"messages at the tick rate never light the flag", "m|m|m|m|m|m|m|m|m|m|m|m|", 1, 2,
         W(12, 0)},
        {"twelve in one tick: on, then off on the tenth tick",
         "mmmmmmmmmmmm||||||||||",
         1,
         2,
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"nine in one tick: never on", "mmmmmmmmm|||", 1, 2, {0, 0, 0}},
        {"stop: next frame carries it", "s|", 1, 2, {2}},
        {"single run at counter 0 never shows", "r|", 1, 2, {2}},
        {"two runs: 0 then 1", "rr||", 1, 2, {0, 2}},
        {"equal numbers: latest write wins", "mmmmmmmmmm|s|", 3, 3, {4, 4}},
        {"equal numbers: run clears the shared bit", "mmmmmmmmmmrr|", 3, 3, {0}},
        {"flag 12", "mmmmmmmmmm|", 12, 2, {0x800}},
        {"number 0 disables output 1", "mmmmmmmmmm|s|", 0, 2, {0, 2}},
        {"number 13 disables output 2", "ss|mmmmmmmmmm|", 1, 13, {0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Drive(c.Script, c.Bit1, c.Bit2), c.Frames) << c.Name;
}

TEST(EffectOutputs, RunStopAtTheCeiling) {
    EffectOutputs e;
    Drive("rrrrrrrrrrrr", 1, 2, &e);
    EXPECT_EQ(e.Effect2Counter, 10);
    EXPECT_EQ(e.EffectFlags[1], 0);
    // A stop at the ceiling leaves the counter at 10 but still writes the flag.
    e.NoteRunStop(1);
    EXPECT_EQ(e.Effect2Counter, 10);
    EXPECT_EQ(e.EffectFlags[1], 1);
    e.NoteRunStop(0);
    EXPECT_EQ(e.EffectFlags[1], 0);
}

TEST(EffectOutputs, OutOfRangeNumbersWriteNothing) {
    for (std::int32_t bad : {0, 13, -1, INT32_MIN, INT32_MAX}) {
        EffectOutputs e;
        e.Effect1Number = bad;
        e.Effect2Number = bad;
        // Twelve calls pass the threshold of 10 and the twelve decays below outlast the counter,
        // so the writes at both ends are tried.
        for (int i = 0; i < 12; ++i)
            e.NoteMotionData();
        e.NoteRunStop(1);
        for (int i = 0; i < 12; ++i)
            e.DecayEffectCounters();
        EXPECT_EQ(e.EffectFlags, EffectFlagArray{}) << bad;
        EXPECT_EQ(e.Effect1Number, bad);
    }
}

} // namespace
} // namespace kestrel
