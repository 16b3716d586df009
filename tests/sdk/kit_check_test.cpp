// The judge of the kits must itself catch what a faulty kit would write.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kit_check.h"

namespace {

using namespace kestrel::sdk;

std::string Hex(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += Digits[b >> 4];
        out += Digits[b & 15];
    }
    return out;
}

std::string Line(std::string_view kindAndInputs, std::string_view message) {
    return std::string(kindAndInputs) + " " + Hex(message);
}

TEST(KitCheck, AcceptsTheDocumentedFormWithClampedValues) {
    const std::string lines[] = {
        Line("six_pose 10 -20 500 -200 100 -30", "x+0010y-0020z+0500u-0200v+0100w-0030"),
        Line("six_pose -2147483648 2147483647 0 -9999 9999 -10000",
             "x-9999y+9999z+0000u-9999v+9999w-9999"),
        Line("three_pose 0 -1 1", "z+0000u-0001v+0001"),
        // Far beyond 64 bits, as Python can pass.
        Line("handle 99999999999999999999999 -5 0 1999", "u1999d0000l0000r1999"),
        Line("six_axis -1 0 1 1998 1999 2000", "a0000b0000c0001d1998e1999f1999"),
        Line("three_axis 1024 512 0", "a1024b0512c0000"),
        Line("run", "run"),
        Line("stop", "stop"),
    };
    for (const auto& line : lines) {
        const LineVerdict v = CheckLine(line);
        EXPECT_TRUE(v.ok) << v.error;
    }
}

TEST(KitCheck, RejectsWhatAFaultyKitWouldWrite) {
    struct Case {
        std::string line;
        std::string_view why; // a part of the error
    };
    const Case cases[] = {
        // Acted on by the console, but not the documented form.
        {Line("handle 512 300 1024 0", "v0512d0300l1024r0000"), "documented form"},
        {Line("three_pose 5 0 0", "z 0005u+0000v+0000"), "documented form"},
        // Clamped to the console's full deflection instead of the wire's limit.
        {Line("six_pose 1100 0 0 0 0 0", "x+1024y+0000z+0000u+0000v+0000w+0000"), "expected 1100"},
        // A negative zero is read as zero but is not what the kit promises.
        {Line("three_pose 0 0 0", "z-0000u+0000v+0000"), "expected '+'"},
        // A C string's NUL, or a line end the parser would forgive after six-axis raw.
        {Line("run", std::string_view("run\0", 4)), "4 bytes"},
        {Line("six_axis 100 200 300 400 500 600", "a0100b0200c0300d0400e0500f0600\r\n"),
         "32 bytes"},
        // Fields in the wrong order, a value not clamped, a wrong digit count.
        {Line("three_axis 1 2 3", "a0002b0001c0003"), "field 1 reads 2"},
        {Line("three_axis 2500 0 0", "a2500b0000c0000"), "dropped"},
        {Line("handle 1 2 3", "u0001d0002l0003r0000"), "takes 4 values"},
        {"jump 1 2 3 00", "unknown kind"},
        {"run 72756", "not hex"},
        {"three_axis 1 x 3 00", "not an integer"},
    };
    for (const auto& c : cases) {
        const LineVerdict v = CheckLine(c.line);
        EXPECT_FALSE(v.ok) << c.line;
        EXPECT_NE(v.error.find(c.why), std::string::npos) << c.line << " -> " << v.error;
    }
}

TEST(KitCheck, ARunMustCoverEveryKindAndEveryKindOfValue) {
    Tally only;
    only.Add(CheckLine(Line("handle 1 2 3 4", "u0001d0002l0003r0004")));
    const std::string missing = only.Missing(1);
    EXPECT_NE(missing.find("six_pose: no line"), std::string::npos) << missing;
    EXPECT_NE(missing.find("handle: no value below the range"), std::string::npos) << missing;
    EXPECT_NE(missing.find("handle: no INT_MIN or INT_MAX"), std::string::npos) << missing;

    Tally full;
    for (const std::string& line : {
             Line("six_pose 0 9999 -10000 2147483647 1 2", "x+0000y+9999z-9999u+9999v+0001w+0002"),
             Line("three_pose 0 9999 -2147483648", "z+0000u+9999v-9999"),
             Line("three_pose 10000 1 2", "z+9999u+0001v+0002"),
             Line("six_axis 0 1999 -1 2147483647 5 6", "a0000b1999c0000d1999e0005f0006"),
             Line("three_axis 5 -2147483648 2000", "a0005b0000c1999"),
             Line("three_axis 0 1999 7", "a0000b1999c0007"),
             Line("handle 5 0 -1 2147483647", "u0005d0000l0000r1999"),
             Line("run", "run"),
             Line("stop", "stop"),
         })
        full.Add(CheckLine(line));
    EXPECT_EQ(full.Missing(1), "");
    EXPECT_NE(full.Missing(2).find("fewer than 2"), std::string::npos);
    EXPECT_EQ(full.Failures(), 0u);
}

TEST(KitCheck, TheExamplesAreMessagesOfTheirKind) {
    for (const Example& e : Examples()) {
        const LineVerdict v =
            CheckLine(Line(std::string(KitKindName(e.kind)) + " " + std::string(e.inputs), e.text));
        EXPECT_TRUE(v.ok) << v.error;
    }
}

} // namespace
