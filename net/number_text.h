#pragma once
// Numbers as the programs take them on their command lines and in CSV
// cells: the whole text is one decimal number with at most one sign, '+'
// included. No blanks, no hexadecimal, no unit after it ("5s" is refused),
// and nothing that is not finite.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrel {

std::optional<std::int64_t> ParseInteger(std::string_view text) noexcept;
// Also refused outside lo..hi.
std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t lo,
                                         std::int64_t hi) noexcept;

std::optional<double> ParseNumber(std::string_view text) noexcept;

// lo..hi, or with aboveLo the half-open (lo, hi]: "above 0 and at most 86400".
struct NumberRange {
    double Lo = 0;
    double Hi = 0;
    bool AboveLo = false;
};
std::optional<double> ParseNumber(std::string_view text, NumberRange range) noexcept;

} // namespace kestrel
