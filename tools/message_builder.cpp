/*
 * Builds motion messages from a kind and its values, and holds the tables that link kinds, names
 * and fields. BuildMessage looks up the fields of the kind, checks each value against what the
 * format can carry and then against the useful range, and appends the tag and digits. The first
 * misfit ends the build with an error, while a value that is merely beyond the useful range leaves
 * a warning beside the finished message.
 */
#include "tools/message_builder.h"

#include <cstdio>

namespace kestrel::tools {
namespace {

// The order in these tables is the order on the wire and the index into the values array, so
// moving an entry changes the messages.
constexpr FieldInfo HandleFields[] = {{"front", 'u'}, {"back", 'd'}, {"left", 'l'}, {"right", 'r'}};
constexpr FieldInfo SixAxisFields[] = {{"a1", 'a'}, {"a2", 'b'}, {"a3", 'c'},
                                       {"a4", 'd'}, {"a5", 'e'}, {"a6", 'f'}};
constexpr FieldInfo ThreeAxisFields[] = {{"a1", 'a'}, {"a2", 'b'}, {"a3", 'c'}};
constexpr FieldInfo ThreePoseFields[] = {{"z", 'z'}, {"u", 'u'}, {"v", 'v'}};
constexpr FieldInfo SixPoseFields[] = {{"x", 'x'}, {"y", 'y'}, {"z", 'z'},
                                       {"u", 'u'}, {"v", 'v'}, {"w", 'w'}};

// Read in both directions by KindName and KindFromName, so each name must be unique.
constexpr std::pair<MessageKind, std::string_view> Names[] = {
    {MessageKind::Handle, "handle"},
    {MessageKind::SixAxis, "six-axis"},
    {MessageKind::ThreeAxis, "three-axis"},
    {MessageKind::ThreeAxisPose, "three-pose"},
    {MessageKind::SixAxisPose, "six-pose"},
    {MessageKind::Run, "run"},
    {MessageKind::Stop, "stop"},
};

bool IsPose(MessageKind kind) {
    return kind == MessageKind::ThreeAxisPose || kind == MessageKind::SixAxisPose;
}

std::string RangeError(MessageKind kind, const FieldInfo& f, std::int32_t v, ValueRange r,
                       const char* what) {
    // Precision and pointer are passed together because a string_view need not end in a null byte.
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.*s --%.*s %d: %s %d..%d",
                  static_cast<int>(KindName(kind).size()), KindName(kind).data(),
                  static_cast<int>(f.Option.size()), f.Option.data(), v, what, r.Lo, r.Hi);
    return buf;
}

} // namespace

std::string_view KindName(MessageKind kind) {
    for (const auto& [k, name] : Names)
        if (k == kind) return name;
    return "dropped";
}

std::optional<MessageKind> KindFromName(std::string_view name) {
    for (const auto& [k, n] : Names)
        if (n == name) return k;
    return std::nullopt;
}

std::span<const FieldInfo> Fields(MessageKind kind) {
    switch (kind) {
    case MessageKind::Handle:
        return HandleFields;
    case MessageKind::SixAxis:
        return SixAxisFields;
    case MessageKind::ThreeAxis:
        return ThreeAxisFields;
    case MessageKind::ThreeAxisPose:
        return ThreePoseFields;
    case MessageKind::SixAxisPose:
        return SixPoseFields;
    default:
        return {};
    }
}

ValueRange FormatRange(MessageKind kind) {
    // Pose values carry a sign and four digits; the other kinds have no sign, so they cannot go
    // below 0.
    return IsPose(kind) ? ValueRange{-9999, 9999} : ValueRange{0, 1999};
}

ValueRange UsefulRange(MessageKind kind) {
    return IsPose(kind) ? ValueRange{-1024, 1024} : ValueRange{0, 1024};
}

Built BuildMessage(MessageKind kind, const std::array<std::int32_t, 6>& values) {
    if (kind == MessageKind::Run) return {"run", {}, {}};
    if (kind == MessageKind::Stop) return {"stop", {}, {}};
    const auto fields = Fields(kind);
    // Run and stop were answered above, so an empty list here means a kind that cannot be sent.
    if (fields.empty()) return {{}, "no message of this kind", {}};

    Built out;
    const ValueRange format = FormatRange(kind), useful = UsefulRange(kind);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::int32_t v = values[i];
        // Returns a fresh Built, which discards the fields already written and any warning, so an
        // error never comes with half a message.
        if (!format.Contains(v)) return {{}, RangeError(kind, fields[i], v, format, "must be"), {}};
        // Keeps only the first warning. A handle value of 1500 fits 0..1999 but not 0..1024, so it
        // is sent with a warning.
        if (out.Warning.empty() && !useful.Contains(v))
            out.Warning =
                RangeError(kind, fields[i], v, useful, "beyond full stroke, useful range");
        // The range check bounds the text: the longest field, such as "x-9999", needs 7 bytes with
        // its terminator.
        char buf[8];
        // The sign is written apart from the digits so that padding applies to the digits alone: y
        // = -20 becomes "y-0020", where %04d on -20 would give "-020". Without a sign, front = 5
        // becomes "u0005".
        if (IsPose(kind))
            std::snprintf(buf, sizeof buf, "%c%c%04d", fields[i].Tag, v < 0 ? '-' : '+',
                          v < 0 ? -v : v);
        else
            std::snprintf(buf, sizeof buf, "%c%04d", fields[i].Tag, v);
        out.Message += buf;
    }
    return out;
}

} // namespace kestrel::tools
