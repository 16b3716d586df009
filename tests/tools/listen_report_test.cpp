/*
 * Checks the text a listener shows for a datagram and the totals it keeps. HeardText describes the
 * bytes, HeardLine puts time, sender and size before that, and ListenTally counts the results of
 * ExplainDatagram by outcome and drop reason.
 */
#include "tools/listen_report.h"

#include <gtest/gtest.h>

namespace kestrel::tools {
namespace {

// The span only views the string, so it must not outlive it. A literal passed here makes a
// temporary that lasts just to the end of the full expression.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ListenReport, EachKindWithItsValuesByTheSendersNames) {
    // Values lose their padding and a zero its sign, and a trailing CR LF does not stop a message
    // from being read.
    const struct {
        std::string Datagram;
        const char* Heard;
    } cases[] = {
        {"u0512d0300l1024r0000", "handle front=512 back=300 left=1024 right=0"},
        {"a0100b0200c0300d0400e0500f0600\r\n",
         "six-axis raw a1=100 a2=200 a3=300 a4=400 a5=500 a6=600"},
        {"a1000b0500c0000", "three-axis raw a1=1000 a2=500 a3=0"},
        {"z+0500u-0200v-0000", "three-axis pose z=500 u=-200 v=0"},
        {"x+0010y-0020z+0500u-0200v+0100w-0030",
         "six-axis pose x=10 y=-20 z=500 u=-200 v=100 w=-30"},
        {"run", "run"},
        {"\xff\xff\xff\xff",
         "stop; not in the documented form: byte 0 is 0xFF where the documented "
         "form has tag 's'"},
        {"", "dropped: empty datagram"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeardText(Bytes(c.Datagram)), c.Heard);
    EXPECT_EQ(HeardLine("01:02:03.004", "10.0.0.2:5000", Bytes("run")),
              "01:02:03.004 10.0.0.2:5000 3 bytes: run");
}

TEST(ListenReport, TalliesDropsByReason) {
    ListenTally t;
    EXPECT_EQ(t.Summary(), "0 datagrams: 0 accepted, 0 not in the documented form, 0 dropped");
    for (const std::string d : {"run", "zzz", "RUN", "rum", "u2512d0300l1024r0000", "x"})
        t.Add(ExplainDatagram(Bytes(d)));
    // The six split into 1 + 1 + 4, and the four drops into 1 + 2 + 1 by reason.
    EXPECT_EQ(t.Heard(), 6);
    EXPECT_EQ(t.Summary(), "6 datagrams: 1 accepted, 1 not in the documented form, 4 dropped "
                           "(length 1, tag 2, digit 1)");
}

} // namespace
} // namespace kestrel::tools
