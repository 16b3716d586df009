/*
 * Parses comma-separated lists of IPv4 addresses and networks and asks them which senders they
 * allow. The first test checks single answers, the second how entries are sorted into networks,
 * malformed, admit-all and empty ones, and the third a long generated list. That list is written
 * with FormatIpv4, so the third test leans on the second's check of that function.
 */
#include <gtest/gtest.h>

#include "net/sender_allow_list.h"

namespace kestrel {
namespace {

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(SenderAllowList, WhoMaySend) {
    struct Case {
        const char* Text;
        std::uint32_t Sender;
        bool Allowed;
    } cases[] = {
        {"", Ip(10, 1, 2, 3), true},
        {" \t ", Ip(10, 1, 2, 3), true}, // blank: as if missing
        {" , ", Ip(10, 1, 2, 3), false}, // separators only: nobody
        {",,,", Ip(127, 0, 0, 1), false},
        {"127.0.0.1", Ip(127, 0, 0, 1), true},
        {"127.0.0.1", Ip(127, 0, 0, 2), false},
        {"127.0.0.1, 192.168.1.0/24", Ip(192, 168, 1, 77), true},
        {"127.0.0.1, 192.168.1.0/24", Ip(192, 168, 2, 77), false},
        {"192.168.1.9/24", Ip(192, 168, 1, 200), true}, // host bits ignored
        {"0.0.0.0/0", Ip(8, 8, 8, 8), true},
        {"10.9.8.7/0", Ip(200, 1, 1, 1), true}, // /0 admits all, host bits or not
        {"192.168.1.128/25", Ip(192, 168, 1, 1), false},
        {"192.168.1.128/25", Ip(192, 168, 1, 200), true},
        {"192.168.1.128/25", Ip(192, 168, 1, 127), false},
        {"10.0.0.0/12", Ip(10, 16, 0, 1), false},
        {"10.0.0.0/12", Ip(10, 15, 255, 255), true},
        {"10.1.2.0/2", Ip(127, 255, 255, 255), false}, // 0.0.0.0 to 63.255.255.255
        {"10.1.2.0/2", Ip(63, 0, 0, 1), true},
        {"255.255.255.255", Ip(255, 255, 255, 255), true},
        {"255.255.255.255, 0.0.0.0", Ip(255, 255, 255, 254), false},
        {"10.0.0.0/8, 10.1.0.0/16, 11.0.0.0/8", Ip(11, 200, 0, 1), true}, // overlapping, adjacent
        {"10.0.0.0/8, 10.1.0.0/16, 11.0.0.0/8", Ip(12, 0, 0, 0), false},
        {"10.0.0.0/8, 10.1.0.0/16, 11.0.0.0/8", Ip(9, 255, 255, 255), false},
        {"10.0.0.0/33", Ip(10, 0, 0, 1), false}, // malformed: allows nobody
        {"localhost", Ip(127, 0, 0, 1), false},
        {"256.0.0.1, 1.2.3", Ip(1, 2, 3, 0), false},
        {"1.2.3.4/", Ip(1, 2, 3, 4), false},
        {"01.2.3.4", Ip(1, 2, 3, 4), false},
        {"010.0.0.1", Ip(10, 0, 0, 1), false}, // no guessing at octal or decimal
        {"010.0.0.1", Ip(8, 0, 0, 1), false},
        {"192.168.1.0/08", Ip(192, 168, 1, 1), false},
        {"1.2.3.4 /32", Ip(1, 2, 3, 4), false},
        {"+1.2.3.4", Ip(1, 2, 3, 4), false},
        {"1.2.3.4.5", Ip(1, 2, 3, 4), false},
        {"bad, 127.0.0.1", Ip(127, 0, 0, 1), true}, // a bad entry never widens
    };
    for (const auto& k : cases)
        EXPECT_EQ(ParseSenderAllowList(k.Text).Allows(k.Sender), k.Allowed)
            << k.Text << " " << k.Sender;
}

TEST(SenderAllowList, ReportsMalformedEntriesAsWritten) {
    const SenderAllowList list =
        ParseSenderAllowList("127.0.0.1,  300.1.1.1 ,10.0.0.0/8,x,, 1.2.3.4/0 ,");
    EXPECT_EQ(list.Networks.size(), 3u);
    EXPECT_EQ(list.Malformed, (std::vector<std::string>{"300.1.1.1", "x"}));
    EXPECT_EQ(list.AdmitAll, (std::vector<std::string>{"1.2.3.4/0"}));
    EXPECT_EQ(list.Empty, 2u);
    EXPECT_EQ(FormatIpv4(Ip(192, 168, 15, 255)), "192.168.15.255");
}

// A list of many single hosts, as a hall of game PCs writes it, admits
// exactly those and costs a binary search.
TEST(SenderAllowList, LongListsAdmitExactlyTheirEntries) {
    std::string text;
    // i is even and then tripled, so the offsets are 0, 6, 12 and so on up to 5994, a thousand
    // entries. The loop that checks them runs on to 5999, past the last entry.
    for (std::uint32_t i = 0; i < 2000; i += 2)
        text += (text.empty() ? "" : ", ") + FormatIpv4(Ip(10, 0, 0, 0) + i * 3);
    const SenderAllowList list = ParseSenderAllowList(text);
    ASSERT_GT(text.size(), 4095u);
    EXPECT_TRUE(list.Malformed.empty());
    for (std::uint32_t i = 0; i < 6000; ++i)
        EXPECT_EQ(list.Allows(Ip(10, 0, 0, 0) + i), i % 6 == 0) << i;
}

} // namespace
} // namespace kestrel
