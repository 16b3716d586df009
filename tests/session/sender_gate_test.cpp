// The sender gate: who passes, and what the log is told of the refused,
// however many addresses a flood comes from.
#include <QStringList>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "session/sender_gate.h"

namespace kestrel {
namespace {

using Said = SenderGate::Said;

// The first octet is the highest byte, so Ip(127, 0, 0, 1) is 0x7F000001. Adding to the result
// walks through the addresses: Ip(10, 0, 0, 0) + 256 is 10.0.1.0.
constexpr std::uint32_t Ip(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a << 24 | b << 16 | c << 8 | d);
}

// At namespace scope because Qt's message handler is a plain function pointer and cannot carry a
// fixture with it.
QStringList netLines;
void Capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (std::strcmp(context.category, "kestrel.net") == 0) netLines << text;
}

// Puts Capture in Qt's place for the length of each test and hands the previous handler back
// afterwards, so later tests log as before.
class SenderGating : public ::testing::Test {
  protected:
    void SetUp() override {
        netLines.clear();
        previous_ = qInstallMessageHandler(Capture);
    }
    void TearDown() override { qInstallMessageHandler(previous_); }
    QtMessageHandler previous_ = nullptr;
};

TEST_F(SenderGating, EachListPassesWhomItShould) {
    struct Case {
        const char* List;
        std::uint32_t From;
        bool Passes;
    };
    const std::vector<Case> cases = {
        {"", Ip(203, 0, 113, 9), true},
        {"   ", Ip(203, 0, 113, 9), true},
        {"127.0.0.1, 192.168.1.0/24", Ip(127, 0, 0, 1), true},
        {"127.0.0.1, 192.168.1.0/24", Ip(192, 168, 1, 77), true},
        {"127.0.0.1, 192.168.1.0/24", Ip(192, 168, 2, 1), false},
        // Nothing readable in it: nobody, not everybody.
        {"010.0.0.1", Ip(10, 0, 0, 1), false},
        {"0.0.0.0/0", Ip(203, 0, 113, 9), true},
    };
    for (const Case& c : cases) {
        // A new gate for each case, so no refusal counted earlier carries over.
        SenderGate gate;
        gate.Allow(c.List);
        EXPECT_EQ(gate.Judge(c.From).Passes, c.Passes) << c.List;
    }
}

TEST_F(SenderGating, TheListsTroublesAreLoggedWhenItIsRead) {
    SenderGate gate;
    // The lines must come from Allow itself, before any sender is judged. 300 is no octet, but the
    // second entry is readable, so the line about no readable address is not expected here.
    gate.Allow("10.0.0.300, 0.0.0.0/0");
    EXPECT_EQ(netLines, QStringList({
                            "AllowedSenders: cannot read \"10.0.0.300\"; it allows nobody",
                            "AllowedSenders: \"0.0.0.0/0\" admits every sender",
                        }));
    // Cleared so that the second list's lines are compared alone.
    netLines.clear();
    gate.Allow("bogus");
    EXPECT_EQ(netLines, QStringList({
                            "AllowedSenders: cannot read \"bogus\"; it allows nobody",
                            "AllowedSenders names no readable address: no game can move "
                            "the platform",
                        }));
}

TEST_F(SenderGating, AFloodIsNamedUpToTheTableThenClosedWithOneLine) {
    SenderGate gate;
    gate.Allow("127.0.0.1");
    // Drops anything Allow logged, so that only refusals are counted below.
    netLines.clear();
    // Each refused address named once, whatever it sends after.
    EXPECT_EQ(gate.Judge(Ip(10, 0, 0, 1)), (SenderGate::Verdict{false, Said::Refused}));
    EXPECT_EQ(gate.Judge(Ip(10, 0, 0, 1)), (SenderGate::Verdict{false, Said::Nothing}));
    EXPECT_EQ(gate.Judge(Ip(127, 0, 0, 1)), (SenderGate::Verdict{true, Said::Nothing}));
    ASSERT_EQ(netLines,
              QStringList({"motion messages from 10.0.0.1 are refused: not among AllowedSenders"}));
    for (std::uint32_t i = 2; i <= SenderGate::RefusedSendersLogged; ++i)
        EXPECT_EQ(gate.Judge(Ip(10, 0, 0, 0) + i).Logged, Said::Refused);
    // The first beyond the table closes the account; nobody after it, new
    // or named before, adds a line.
    EXPECT_EQ(gate.Judge(Ip(10, 1, 0, 0)), (SenderGate::Verdict{false, Said::Closing}));
    for (std::uint32_t i = 1; i <= 1000; ++i)
        EXPECT_EQ(gate.Judge(Ip(10, 2, 0, 0) + i).Logged, Said::Nothing);
    EXPECT_EQ(gate.Judge(Ip(10, 0, 0, 1)).Logged, Said::Nothing);
    // Closing the account silences the log only; a listed sender still passes.
    EXPECT_EQ(gate.Judge(Ip(127, 0, 0, 1)).Passes, true);
    // 256 named senders and the closing line make 257.
    ASSERT_EQ(netLines.size(), static_cast<qsizetype>(SenderGate::RefusedSendersLogged + 1));
    EXPECT_EQ(netLines.back(), "further refused senders are counted, not logged (256 logged; "
                               "the diagnostics show the count)");
}

} // namespace
} // namespace kestrel
