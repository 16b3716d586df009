/*
 * Parses complete texts as numbers with std::from_chars, which ignores the locale. Whole does the
 * reading for both types, and the ParseInteger and ParseNumber overloads add the finite and range
 * checks on top; every refusal is nullopt.
 */
#include "net/number_text.h"

#include <charconv>
#include <cmath>

namespace kestrel {
namespace {

// from_chars takes a '-' but not a '+'; one sign either way, never "+-5".
std::string_view WithoutPlus(std::string_view text) {
    // "+5" becomes "5". "+-5" keeps its plus, so from_chars refuses it instead of reading -5.
    if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
    return text;
}

template <class T> std::optional<T> Whole(std::string_view text) {
    text = WithoutPlus(text);
    T v{};
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, v);
    // Overflow shows up in ec, trailing characters as stop short of end.
    if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
    return v;
}

} // namespace

std::optional<std::int64_t> ParseInteger(std::string_view text) noexcept {
    return Whole<std::int64_t>(text);
}

std::optional<std::int64_t> ParseInteger(std::string_view text, std::int64_t lo,
                                         std::int64_t hi) noexcept {
    const auto v = ParseInteger(text);
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
}

std::optional<double> ParseNumber(std::string_view text) noexcept {
    const auto v = Whole<double>(text);
    // from_chars accepts "inf" and "nan" as doubles, so they are turned away here.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<double> ParseNumber(std::string_view text, NumberRange range) noexcept {
    const auto v = ParseNumber(text);
    if (!v || (range.AboveLo ? *v <= range.Lo : *v < range.Lo) || *v > range.Hi)
        return std::nullopt;
    return v;
}

} // namespace kestrel
