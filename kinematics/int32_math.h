#pragma once
// Signed 32-bit arithmetic as the platform's two's-complement machine does it:
// sums, differences and products wrap modulo 2^32 instead of being undefined.
// Division truncates toward zero; INT32_MIN / -1 wraps back to INT32_MIN.
#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrel {

constexpr std::int32_t WrapToInt32(std::int64_t v) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}
constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) noexcept {
    return WrapToInt32(std::int64_t{a} + b);
}
constexpr std::int32_t WrapSub(std::int32_t a, std::int32_t b) noexcept {
    return WrapToInt32(std::int64_t{a} - b);
}
constexpr std::int32_t WrapMul(std::int32_t a, std::int32_t b) noexcept {
    return WrapToInt32(std::int64_t{a} * b);
}
// Callers guarantee b != 0.
constexpr std::int32_t WrapDiv(std::int32_t a, std::int32_t b) noexcept {
    return WrapToInt32(std::int64_t{a} / b);
}

// Double to int32 truncating toward zero. A value that does not fit (or NaN)
// gives INT32_MIN, the "integer indefinite" answer of the x86 conversion the
// platform uses, instead of undefined behaviour.
inline std::int32_t TruncToInt32(double v) noexcept {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

constexpr std::int32_t ClampInt32(std::int32_t v, std::int32_t lo, std::int32_t hi) noexcept {
    return v > hi ? hi : (v < lo ? lo : v);
}

} // namespace kestrel
