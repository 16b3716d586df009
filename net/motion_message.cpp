/*
 * Recognises motion messages by length and by bytes at fixed offsets, and extracts their values.
 * ParseMotionMessage picks the candidate kind from the size and hands over to Unsigned, Signed or
 * Word, whose tag string sets the number and order of the fields. Any failed check returns a fresh
 * default message of kind Dropped, so values read before the failure never get out.
 */
#include "net/motion_message.h"

namespace kestrel {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr bool Tag(std::uint8_t b, char letter) noexcept {
    return b >= static_cast<std::uint8_t>(letter);
}
constexpr bool Digit(std::uint8_t b) noexcept {
    return b >= '0' && b <= '9';
}
constexpr bool Bit(std::uint8_t b) noexcept {
    return b == '0' || b == '1';
}

// Tag + four digits, the first only 0 or 1: 0..1999.
bool UnsignedField(Bytes b, std::size_t at, char tag, std::int32_t& value) noexcept {
    // No bounds check here: the caller must guarantee five bytes from at, which the length tests
    // in ParseMotionMessage do.
    if (!Tag(b[at], tag) || !Bit(b[at + 1]) || !Digit(b[at + 2]) || !Digit(b[at + 3]) ||
        !Digit(b[at + 4]))
        return false;
    value = 1000 * (b[at + 1] - '0') + 100 * (b[at + 2] - '0') + 10 * (b[at + 3] - '0') +
            (b[at + 4] - '0');
    return true;
}

// Tag + sign + four digits: -9999..9999.
bool SignedField(Bytes b, std::size_t at, char tag, std::int32_t& value) noexcept {
    if (!Tag(b[at], tag)) return false;
    for (std::size_t i = at + 2; i < at + 6; ++i)
        if (!Digit(b[i])) return false;
    const std::int32_t magnitude = 1000 * (b[at + 2] - '0') + 100 * (b[at + 3] - '0') +
                                   10 * (b[at + 4] - '0') + (b[at + 5] - '0');
    // With tag 'z', "z-0120" gives -120 and "z+0120" gives 120.
    value = b[at + 1] == 0x2D ? -magnitude : magnitude;
    return true;
}

template <std::size_t N>
MotionMessage Unsigned(Bytes b, MessageKind kind, const char (&tags)[N]) noexcept {
    MotionMessage m;
    // N counts the literal's closing NUL, so "udlr" has N = 5 and the loop reads four fields, at
    // offsets 0, 5, 10 and 15. Values has room for six tags at most.
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (!UnsignedField(b, 5 * i, tags[i], m.Values[i])) return {};
    m.Kind = kind;
    return m;
}

template <std::size_t N>
MotionMessage Signed(Bytes b, MessageKind kind, const char (&tags)[N]) noexcept {
    MotionMessage m;
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (!SignedField(b, 6 * i, tags[i], m.Values[i])) return {};
    m.Kind = kind;
    return m;
}

template <std::size_t N> bool Word(Bytes b, const char (&tags)[N]) noexcept {
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (!Tag(b[i], tags[i])) return false;
    return true;
}

} // namespace

MotionMessage ParseMotionMessage(Bytes b) noexcept {
    const std::size_t n = b.size();
    if (n == 0 || n > MaxMessageSize) return {};
    // 20 bytes is only ever a handle message: nothing else is tried.
    if (n == 20) return Unsigned(b, MessageKind::Handle, "udlr");
    // This also catches 36-byte messages before the pose case. A pose with '+' or '-' after its
    // first tag fails here, since that place needs a 0 or 1, and goes on to the switch.
    if (n >= 30) {
        const MotionMessage six = Unsigned(b, MessageKind::SixAxis, "abcdef");
        if (six.Kind != MessageKind::Dropped) return six;
    }
    switch (n) {
    case 15:
        return Unsigned(b, MessageKind::ThreeAxis, "abc");
    case 18:
        return Signed(b, MessageKind::ThreeAxisPose, "zuv");
    case 36:
        return Signed(b, MessageKind::SixAxisPose, "xyzuvw");
    case 3:
        return Word(b, "run") ? MotionMessage{MessageKind::Run, {}} : MotionMessage{};
    case 4:
        return Word(b, "stop") ? MotionMessage{MessageKind::Stop, {}} : MotionMessage{};
    default:
        return {};
    }
}

} // namespace kestrel
