#pragma once
// Motion messages as a game writes them. Pure: values in, ASCII out, and an
// error text naming the field when a value does not fit the message format.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/motion_message.h"

namespace kestrel::tools {

struct ValueRange {
    std::int32_t Lo, Hi;
    bool Contains(std::int32_t v) const { return v >= Lo && v <= Hi; }
};

struct FieldInfo {
    std::string_view Option; // command-line name without dashes: "front", "z", "a1"
    char Tag;                // the letter in the message
};

// "handle", "six-axis", "three-axis", "three-pose", "six-pose", "run", "stop".
std::string_view KindName(MessageKind kind);
std::optional<MessageKind> KindFromName(std::string_view name);

// Fields in message order; empty for run and stop.
std::span<const FieldInfo> Fields(MessageKind kind);
// What the message format can carry.
ValueRange FormatRange(MessageKind kind);
// What moves the platform: beyond this the value is legal but past full stroke.
ValueRange UsefulRange(MessageKind kind);

struct Built {
    std::string Message; // empty when error is set
    std::string Error;   // e.g. "handle --front 2000: must be 0..1999"
    std::string Warning; // legal but beyond the useful range; the message is still built
};

// values[i] belongs to Fields(kind)[i]; the rest are ignored.
Built BuildMessage(MessageKind kind, const std::array<std::int32_t, 6>& values);

} // namespace kestrel::tools
