#pragma once
// How an input box's text becomes an integer when the operator's values are
// read back: the box is read as at most 63 characters, leading blanks and one
// sign are skipped, and the decimal digits up to the first other character
// are taken ("12abc" is 12). A box without a leading number ("", "abc", "-")
// is refused so the operator is told, rather than read as 0.
#include <QString>
#include <cstdint>
#include <optional>

namespace kestrel {

constexpr qsizetype InputBoxReadLimit = 63;

// Values beyond 32 bits wrap modulo 2^32.
std::optional<std::int32_t> ParseInputBox(const QString& text);

// The operator's messages of the read-back.
QString NotAnIntegerMessage();
QString IntegerRangeMessage(std::int32_t low, std::int32_t high);

} // namespace kestrel
