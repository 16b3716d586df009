#include <gtest/gtest.h>

#include "ui/dialog_units.h"
#include "ui/input_box.h"

namespace kestrel {
namespace {

TEST(MulDiv, RoundsHalfAwayFromZeroInWideArithmetic) {
    struct Case {
        std::int32_t A, B, C, Expected;
    };
    const Case cases[] = {
        {581, 6, 4, 872},               // 871.5 rounds up
        {159, 6, 4, 239},               // 238.5
        {297, 16, 8, 594},              // exact
        {7, 1, 4, 2},                   // 1.75
        {5, 1, 4, 1},                   // 1.25
        {-581, 6, 4, -872},             // half away from zero, not up
        {581, -6, -4, 872},             // two negatives
        {3, 5, 0, -1},                  // no divisor
        {2000000000, 4, 2, -1},         // result beyond 32 bits
        {2000000000, 3, 4, 1500000000}, // product beyond 32 bits, result not
    };
    for (const Case& k : cases)
        EXPECT_EQ(MulDiv(k.A, k.B, k.C), k.Expected) << k.A << "*" << k.B << "/" << k.C;
}

TEST(DialogUnits, BaseUnitsAndControlRectangles) {
    // A Song face at 12 px sets the 52 letters in 312 px: 312 / 26 = 12,
    // (12 + 1) / 2 = 6.
    const DialogBaseUnits base = BaseUnitsFromMeasure(312, 12);
    EXPECT_EQ(base.X, 6);
    EXPECT_EQ(base.Y, 12);
    EXPECT_EQ(BaseUnitsFromMeasure(338, 15).X, 7); // 13 -> 7
    EXPECT_EQ(BaseUnitsFromMeasure(331, 16).X, 6); // 12.7 -> 12 -> 6
    // Each field is scaled on its own: the status line at 159, 66, 59, 9.
    const UnitRect r = UnitsToPixels({159, 66, 59, 9}, base);
    EXPECT_EQ(r.X, 239); // 238.5
    EXPECT_EQ(r.Y, 99);
    EXPECT_EQ(r.W, 89); // 88.5
    EXPECT_EQ(r.H, 14); // 13.5
}

TEST(InputBox, ReadsTheLeadingIntegerOrRefuses) {
    struct Case {
        const char* Text;
        std::optional<std::int32_t> Expected;
    };
    const Case cases[] = {
        {"0", 0},
        {"12abc", 12},
        {"  -7", -7},
        {"\t\n+5", 5},
        {"007", 7},
        {"-2147483648", INT32_MIN},
        {"4294967297", 1}, // wraps like the platform's conversion
        {"3 4", 3},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"+x1", std::nullopt},
        {"- 1", std::nullopt},
        {"\xef\xbc\x91", std::nullopt}, // a full-width digit is not a digit
    };
    for (const Case& k : cases)
        EXPECT_EQ(ParseInputBox(QString::fromUtf8(k.Text)), k.Expected) << k.Text;
}

TEST(InputBox, ReadsOnlyTheFirst63Characters) {
    EXPECT_EQ(ParseInputBox(QString(62, u' ') + u'5'), 5);
    EXPECT_EQ(ParseInputBox(QString(63, u' ') + u'5'), std::nullopt);
    EXPECT_EQ(ParseInputBox(QString(62, u'0') + QStringLiteral("98")), 9);
}

TEST(InputBox, Messages) {
    EXPECT_EQ(NotAnIntegerMessage(), QStringLiteral("请输入一个整数。"));
    EXPECT_EQ(IntegerRangeMessage(0, 1024), QStringLiteral("请输入一个 0 至 1024 之间的整数。"));
}

} // namespace
} // namespace kestrel
