#pragma once
// Judges what a game-side kit (sdk/) produced by the console's own rules:
// ParseMotionMessage must act on it with the clamped values and
// ExplainDatagram must call it a message in the documented form. The kits'
// test programs print one line a message,
//
//   KIND VALUE... HEX
//
// KIND one of six_pose three_pose six_axis three_axis handle run stop, the
// VALUEs the integers the builder was given (any size; a value beyond 64 bits
// counts as that far out), HEX the message's bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrel::sdk {

enum class KitKind : std::uint8_t { SixPose, ThreePose, SixAxis, ThreeAxis, Handle, Run, Stop };
constexpr std::size_t KitKindCount = 7;

std::string_view KitKindName(KitKind kind) noexcept;

// Where the inputs of one line lay against the kind's range.
struct InputCover {
    bool inside = false;   // strictly between the limits
    bool atLimit = false;  // exactly the lowest or the highest value
    bool below = false;    // under the range: clamped up
    bool above = false;    // over the range: clamped down
    bool extremes = false; // INT_MIN or INT_MAX or beyond
};

struct LineVerdict {
    bool ok = false;
    KitKind kind = KitKind::Run;
    InputCover cover;
    std::string error; // why not ok, naming the line
};

LineVerdict CheckLine(std::string_view line);

// The message bytes alone, against the kind and values expected.
std::string CheckMessage(KitKind kind, std::span<const std::int64_t> inputs,
                         std::span<const std::uint8_t> bytes);

// Counts the lines of a run and says whether they cover every kind, each
// valued kind with at least minPerKind lines and inputs inside, at the
// limits, below, above and at the extremes of int.
class Tally {
  public:
    void Add(const LineVerdict& v);
    std::size_t Lines() const noexcept { return lines_; }
    std::size_t Failures() const noexcept { return failures_; }
    // Empty when complete, else what is missing.
    std::string Missing(std::size_t minPerKind) const;
    std::string Summary() const;

  private:
    struct PerKind {
        std::size_t lines = 0;
        InputCover seen;
    };
    std::array<PerKind, KitKindCount> kinds_{};
    std::size_t lines_ = 0;
    std::size_t failures_ = 0;
};

// docs/integrator.md's worked examples, one per kind, in the order every kit's
// sender test sends them. Their exact bytes are the format that never changes.
struct Example {
    KitKind kind;
    std::string_view inputs; // as on a line: the builder's arguments
    std::string_view text;   // the message
};
const std::array<Example, KitKindCount>& Examples() noexcept;

} // namespace kestrel::sdk
