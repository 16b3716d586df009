/*
 * Checks lines printed by the kits' test programs and keeps count of what they covered. CheckLine
 * splits a line into kind, inputs and message bytes, notes where the inputs lay against the kind's
 * range, and calls CheckMessage, which asks both ExplainDatagram and ParseMotionMessage. The
 * verdict goes to Tally::Add, and Missing and Summary report on what Add has gathered. The Kinds
 * table supplies the names, lengths and ranges used along the way.
 */
#include "kit_check.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "net/drop_reason.h"
#include "net/motion_message.h"

namespace kestrel::sdk {
namespace {

struct KindInfo {
    KitKind kind;
    std::string_view name;
    MessageKind parsed;
    std::size_t fields;
    std::size_t length;
    std::int64_t low, high;
};

// Info indexes this table by the enum's value, so rows must stay in KitKind order. Lengths follow
// from the fields: a pose field is a tag, a sign and four digits, so six make 36 bytes; a raw
// field has no sign, so six make 30.
constexpr std::array<KindInfo, KitKindCount> Kinds{{
    {KitKind::SixPose, "six_pose", MessageKind::SixAxisPose, 6, 36, -9999, 9999},
    {KitKind::ThreePose, "three_pose", MessageKind::ThreeAxisPose, 3, 18, -9999, 9999},
    {KitKind::SixAxis, "six_axis", MessageKind::SixAxis, 6, 30, 0, 1999},
    {KitKind::ThreeAxis, "three_axis", MessageKind::ThreeAxis, 3, 15, 0, 1999},
    {KitKind::Handle, "handle", MessageKind::Handle, 4, 20, 0, 1999},
    {KitKind::Run, "run", MessageKind::Run, 0, 3, 0, 0},
    {KitKind::Stop, "stop", MessageKind::Stop, 0, 4, 0, 0},
}};

const KindInfo& Info(KitKind kind) {
    return Kinds[static_cast<std::size_t>(kind)];
}

std::optional<KitKind> KindNamed(std::string_view name) {
    for (const auto& k : Kinds)
        if (k.name == name) return k.kind;
    return std::nullopt;
}

// Any decimal integer; beyond ±2^62 it saturates there, which is as far
// outside every range as INT_MIN or INT_MAX.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
    constexpr std::int64_t Cap = std::int64_t{1} << 62;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Catches a lone sign as well as empty text; a second sign fails in the loop as a non-digit.
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // Testing before multiplying keeps v from overflowing: below Cap / 10, which is
        // 461168601842738790, the next step gives at most 4611686018427387899, still under Cap.
        // Once at Cap, v stays there, yet later characters are still checked, so a long number
        // ending in a letter is refused.
        v = v >= Cap / 10 ? Cap : v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view s) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An even length is what makes s[i + 1] valid in the loop.
    if (s.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// The words are views into line and are valid only while its characters are. '\r' counts as a
// blank, so a line ending in CR gives the same words.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::string Printable(std::span<const std::uint8_t> bytes) {
    std::string s;
    for (const std::uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            s += static_cast<char>(b);
        } else {
            static constexpr char Hex[] = "0123456789ABCDEF";
            s += "\\x";
            s += Hex[b >> 4];
            s += Hex[b & 15];
        }
    }
    return s;
}

// Looks at the inputs before clamping, and one input can set several flags: INT_MAX for a handle
// sets both above and extremes, while 1999 sets only atLimit.
InputCover Cover(const KindInfo& k, std::span<const std::int64_t> inputs) {
    InputCover c;
    for (const std::int64_t v : inputs) {
        c.inside |= v > k.low && v < k.high;
        c.atLimit |= v == k.low || v == k.high;
        c.below |= v < k.low;
        c.above |= v > k.high;
        c.extremes |= v <= INT_MIN || v >= INT_MAX;
    }
    return c;
}

} // namespace

std::string_view KitKindName(KitKind kind) noexcept {
    return Info(kind).name;
}

std::string CheckMessage(KitKind kind, std::span<const std::int64_t> inputs,
                         std::span<const std::uint8_t> bytes) {
    const KindInfo& k = Info(kind);
    const std::string text = "\"" + Printable(bytes) + "\"";
    // The two size checks come first because the loop below indexes inputs by field and reads sign
    // bytes at i * 6 + 1. The exact length also matters because the parser accepts a six-axis
    // message with bytes after it.
    if (inputs.size() != k.fields)
        return std::string(k.name) + " takes " + std::to_string(k.fields) +
               " values, the line has " + std::to_string(inputs.size());
    if (bytes.size() != k.length)
        return text + " is " + std::to_string(bytes.size()) + " bytes, a " + std::string(k.name) +
               " message " + std::to_string(k.length);

    const DatagramExplanation e = ExplainDatagram(bytes);
    if (e.Verdict != Verdict::Accepted || e.Kind != k.parsed)
        return text + " is not a " + std::string(k.name) +
               " message in the documented form: " + DescribeDatagram(e);

    const MotionMessage m = ParseMotionMessage(bytes);
    if (m.Kind != k.parsed)
        return text + " is parsed as " + std::string(MessageKindName(m.Kind)) + ", not " +
               std::string(MessageKindName(k.parsed));
    // An input of -10000 to a pose kind is expected back as -9999. A field of -0000 parses to 0
    // and passes the value comparison, so the sign of a zero has to be read from the bytes: the
    // third field's is at index 13.
    for (std::size_t i = 0; i < k.fields; ++i) {
        const std::int64_t want = std::clamp(inputs[i], k.low, k.high);
        if (m.Values[i] != want)
            return text + ": field " + std::to_string(i + 1) + " reads " +
                   std::to_string(m.Values[i]) + ", expected " + std::to_string(want) + " (input " +
                   std::to_string(inputs[i]) + ")";
        // The documented form writes zero with '+'; the sign sits after each tag.
        if (k.low < 0 && want == 0 && bytes[i * 6 + 1] != '+')
            return text + ": field " + std::to_string(i + 1) + " is zero with sign '" +
                   Printable(bytes.subspan(i * 6 + 1, 1)) + "', expected '+'";
    }
    return {};
}

LineVerdict CheckLine(std::string_view line) {
    LineVerdict v;
    // Returns v with ok still false. A line that fails before its kind is known keeps the default
    // kind Run, so look at ok before relying on kind.
    auto fail = [&](std::string why) {
        v.error = "line \"" + std::string(line) + "\": " + why;
        return v;
    };
    const auto words = Words(line);
    if (words.size() < 2) return fail("expected KIND VALUE... HEX");
    const auto kind = KindNamed(words.front());
    if (!kind) return fail("unknown kind \"" + std::string(words.front()) + "\"");
    v.kind = *kind;
    std::vector<std::int64_t> inputs;
    // Stops one short of the end, as the last word is the hex. A handle line has six words, of
    // which 1 to 4 are values.
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
        const auto n = ParseInteger(words[i]);
        if (!n) return fail("\"" + std::string(words[i]) + "\" is not an integer");
        inputs.push_back(*n);
    }
    const auto bytes = ParseHex(words.back());
    if (!bytes) return fail("\"" + std::string(words.back()) + "\" is not hex");
    v.cover = Cover(Info(*kind), inputs);
    const std::string why = CheckMessage(*kind, inputs, *bytes);
    if (!why.empty()) return fail(why);
    v.ok = true;
    return v;
}

void Tally::Add(const LineVerdict& v) {
    ++lines_;
    // A failed line counts in the totals but not for its kind, so it can't help to satisfy
    // Missing.
    if (!v.ok) {
        ++failures_;
        return;
    }
    PerKind& k = kinds_[static_cast<std::size_t>(v.kind)];
    ++k.lines;
    k.seen.inside |= v.cover.inside;
    k.seen.atLimit |= v.cover.atLimit;
    k.seen.below |= v.cover.below;
    k.seen.above |= v.cover.above;
    k.seen.extremes |= v.cover.extremes;
}

// Looks only at accepted lines, so an empty result doesn't mean that nothing failed; Failures()
// tells that.
std::string Tally::Missing(std::size_t minPerKind) const {
    std::string missing;
    for (const auto& info : Kinds) {
        const PerKind& k = kinds_[static_cast<std::size_t>(info.kind)];
        const std::string name(info.name);
        if (k.lines == 0) {
            missing += name + ": no line; ";
            continue;
        }
        // Run and stop take no values, so one accepted line is enough and minPerKind doesn't
        // apply.
        if (info.fields == 0) continue;
        if (k.lines < minPerKind)
            missing += name + ": " + std::to_string(k.lines) + " lines, fewer than " +
                       std::to_string(minPerKind) + "; ";
        if (!k.seen.inside) missing += name + ": no value inside the range; ";
        if (!k.seen.atLimit) missing += name + ": no value at a limit; ";
        if (!k.seen.below) missing += name + ": no value below the range; ";
        if (!k.seen.above) missing += name + ": no value above the range; ";
        if (!k.seen.extremes) missing += name + ": no INT_MIN or INT_MAX; ";
    }
    return missing;
}

std::string Tally::Summary() const {
    std::string s;
    for (const auto& info : Kinds) {
        if (!s.empty()) s += ", ";
        s += std::string(info.name) + " " +
             std::to_string(kinds_[static_cast<std::size_t>(info.kind)].lines);
    }
    return std::to_string(lines_ - failures_) + " of " + std::to_string(lines_) +
           " messages accepted in the documented form with the clamped values (" + s + ")";
}

// The list is static, so the reference stays valid after the call. The inputs all lie within their
// ranges, so the texts show padding without clamping, such as -20 becoming -0020.
const std::array<Example, KitKindCount>& Examples() noexcept {
    static constexpr std::array<Example, KitKindCount> List{{
        {KitKind::SixPose, "10 -20 500 -200 100 -30", "x+0010y-0020z+0500u-0200v+0100w-0030"},
        {KitKind::ThreePose, "500 -200 100", "z+0500u-0200v+0100"},
        {KitKind::SixAxis, "100 200 300 400 500 600", "a0100b0200c0300d0400e0500f0600"},
        {KitKind::ThreeAxis, "1000 500 0", "a1000b0500c0000"},
        {KitKind::Handle, "512 300 1024 0", "u0512d0300l1024r0000"},
        {KitKind::Run, "", "run"},
        {KitKind::Stop, "", "stop"},
    }};
    return List;
}

} // namespace kestrel::sdk
