#pragma once
// Motion command messages: short ASCII datagrams from games. The kind is
// known from the length and from tag bytes at fixed offsets. Tags are lower
// bounds on the byte's unsigned value (for tag 'u' any byte from 'u' to 0xFF
// passes), digits are exact, and the sign byte of the pose kinds is negative
// only for '-'. Every test passes before anything is reported.
#include <array>
#include <cstdint>
#include <span>

namespace kestrel {

enum class MessageKind : std::uint8_t {
    Dropped,
    Handle,        // 20 bytes: u d l r, values 0..1999
    SixAxis,       // 30..256 bytes: a b c d e f, values 0..1999, rest ignored
    ThreeAxis,     // 15 bytes: a b c, values 0..1999
    ThreeAxisPose, // 18 bytes: z u v with signs, magnitudes 0..9999
    SixAxisPose,   // 36 bytes: x y z u v w with signs, magnitudes 0..9999
    Run,           // 3 bytes
    Stop,          // 4 bytes
};

constexpr std::size_t MaxMessageSize = 256;

// Field values in message order with the signs already applied:
// Handle: front, back, left, right; SixAxis: 6 raw; ThreeAxis: 3 raw;
// ThreeAxisPose: z, u, v; SixAxisPose: x, y, z, u, v, w.
struct MotionMessage {
    MessageKind Kind = MessageKind::Dropped;
    std::array<std::int32_t, 6> Values{};
};

MotionMessage ParseMotionMessage(std::span<const std::uint8_t> bytes) noexcept;

} // namespace kestrel
