#include <gtest/gtest.h>

#include "net/sender_allow_list.h"

namespace kestrel {
namespace {

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(SenderAllowList, WhoMaySend) {
    struct Case {
        const char* text;
        std::uint32_t sender;
        bool allowed;
    } cases[] = {
        {"", Ip(10, 1, 2, 3), true},
        {" , ", Ip(10, 1, 2, 3), true},
        {"127.0.0.1", Ip(127, 0, 0, 1), true},
        {"127.0.0.1", Ip(127, 0, 0, 2), false},
        {"127.0.0.1, 192.168.1.0/24", Ip(192, 168, 1, 77), true},
        {"127.0.0.1, 192.168.1.0/24", Ip(192, 168, 2, 77), false},
        {"192.168.1.9/24", Ip(192, 168, 1, 200), true}, // host bits ignored
        {"0.0.0.0/0", Ip(8, 8, 8, 8), true},
        {"10.0.0.0/33", Ip(10, 0, 0, 1), false}, // malformed: allows nobody
        {"localhost", Ip(127, 0, 0, 1), false},
        {"256.0.0.1, 1.2.3", Ip(1, 2, 3, 0), false},
        {"1.2.3.4/", Ip(1, 2, 3, 4), false},
        {"01.2.3.4", Ip(1, 2, 3, 4), false},
        {"bad, 127.0.0.1", Ip(127, 0, 0, 1), true}, // a bad entry never widens
    };
    for (const auto& k : cases)
        EXPECT_EQ(ParseSenderAllowList(k.text).Allows(k.sender), k.allowed)
            << k.text << " " << k.sender;
}

TEST(SenderAllowList, ReportsMalformedEntriesAsWritten) {
    const SenderAllowList list = ParseSenderAllowList("127.0.0.1,  300.1.1.1 ,10.0.0.0/8,x");
    EXPECT_EQ(list.Networks.size(), 2u);
    EXPECT_EQ(list.Malformed, (std::vector<std::string>{"300.1.1.1", "x"}));
    EXPECT_EQ(FormatIpv4(Ip(192, 168, 15, 255)), "192.168.15.255");
}

} // namespace
} // namespace kestrel
