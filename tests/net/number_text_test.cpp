/*
 * Pins which texts ParseInteger and ParseNumber accept, and that a refusal comes back as an empty
 * optional rather than as zero. One test runs both parsers over the same texts, the other gives
 * them ranges.
 */
#include "net/number_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrel {
namespace {

TEST(NumberText, TheWholeTextIsOneDecimalNumber) {
    const struct {
        const char* Text;
        std::optional<std::int64_t> Integer;
        std::optional<double> Number;
    } cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"+100", 100, 100},
        {"-20", -20, -20},
        {"2.5", std::nullopt, 2.5},
        {"1e3", std::nullopt, 1000},
        {"9223372036854775807", INT64_MAX, 9223372036854775807.0},
        {"9223372036854775808", std::nullopt, 9223372036854775808.0},
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt}, // one sign
        {"--5", std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt},
        {"5s", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"1e400", std::nullopt, std::nullopt},
    };
    // An empty optional equals only another empty one, so a refused text can't pass for 0. 2^63-1
    // has no exact double and rounds to 2^63, so the two largest integer rows expect the same
    // Number while only the first has an Integer.
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInteger(c.Text), c.Integer) << '"' << c.Text << '"';
        EXPECT_EQ(ParseNumber(c.Text), c.Number) << '"' << c.Text << '"';
    }
}

TEST(NumberText, RangesIncludeTheirEndsUnlessAboveLo) {
    EXPECT_EQ(ParseInteger("0", 0, 65535), 0);
    EXPECT_EQ(ParseInteger("65535", 0, 65535), 65535);
    EXPECT_FALSE(ParseInteger("65536", 0, 65535));
    EXPECT_FALSE(ParseInteger("-1", 0, 65535));
    // Too big for 64 bits, so it must be refused and not wrap into the range.
    EXPECT_FALSE(ParseInteger("99999999999999999999", 0, 65535));

    // AboveLo shuts out Lo itself and leaves Hi allowed: 0 is refused, 0.001 and 86400 pass. Left
    // unset, as in the last check, it lets 0 in.
    const NumberRange day{.Lo = 0, .Hi = 86'400, .AboveLo = true};
    EXPECT_FALSE(ParseNumber("0", day));
    EXPECT_EQ(ParseNumber("0.001", day), 0.001);
    EXPECT_EQ(ParseNumber("86400", day), 86'400);
    EXPECT_FALSE(ParseNumber("86400.5", day));
    EXPECT_EQ(ParseNumber("0", NumberRange{.Lo = 0, .Hi = 1}), 0);
}

} // namespace
} // namespace kestrel
