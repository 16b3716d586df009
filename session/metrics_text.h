#pragma once
// The seat's figures as node-exporter's textfile collector reads them: one
// file, kestrel.prom, rewritten whole every few seconds. The session's
// real-time thread fills a SeatMetrics (plain values, no allocation beyond
// the two strings) and hands it over; formatting and writing happen on a
// thread of normal priority, because both allocate and the write waits for
// the disk.
//
// Every series carries the label seat, so that a monitor PC that scrapes
// many seats can tell them apart whatever the scrape target is called.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

// The label values of each labelled family, in the order of the arrays in
// SeatMetrics. They are part of what the monitor PC's alert rules match, so
// they never change once shipped.

// The running ramp; None when no ramp runs.
enum class SeatRamp : std::uint8_t { Prepare, Rise, Fall, Park, None };
inline constexpr std::array<std::string_view, 5> SeatRampLabels{"prepare", "rise", "fall", "park",
                                                                "none"};

// Motion messages acted on, by kind; the order of MessageKind without Dropped.
enum class SeatMessageKind : std::uint8_t {
    Handle,
    SixAxis,       // six-axis raw
    ThreeAxis,     // three-axis raw
    ThreeAxisPose, // three-axis pose
    SixAxisPose,   // six-axis pose
    Run,
    Stop,
};
inline constexpr std::array<std::string_view, 7> SeatMessageKindLabels{
    "handle", "six_axis", "three_axis", "three_pose", "six_pose", "run", "stop"};

// Datagrams on the command port that moved nothing: the validator's reasons,
// and senders outside AllowedSenders.
enum class SeatDropReason : std::uint8_t { Empty, TooLong, Length, Tag, Digit, SenderRefused };
inline constexpr std::array<std::string_view, 6> SeatDropReasonLabels{
    "empty", "too_long", "length", "tag", "digit", "sender_refused"};

// The safety supervisor's doings: a game taking over a ramp, a link-loss
// park, the game's motion coming back after one, and frames the speed limit
// held back (one count a frame).
enum class SeatSafetyEvent : std::uint8_t { Takeover, Park, Restore, SpeedLimitHold };
inline constexpr std::array<std::string_view, 4> SeatSafetyEventLabels{
    "takeover", "park", "restore", "speed_limit_hold"};

// The quantiles of the frame-interval deviation, as the label writes them.
inline constexpr std::array<std::string_view, 2> SeatDeviationQuantileLabels{"0.5", "0.99"};

// Longest seat name and version as written, escapes included, in bytes.
// Longer ones are cut between characters: every host name fits, and the
// file stays small whatever the name.
inline constexpr std::size_t SeatLabelMaxBytes = 64;
// The file is never larger than this, whatever the values.
inline constexpr std::size_t MetricsTextMaxBytes = 8192;

struct SeatMetrics {
    std::string seat;    // [SEAT] Name, by default the host name; any bytes
    std::string version; // the program's --version
    bool up = true;      // false only in the file written at exit
    // When the values were taken, in milliseconds since the Unix epoch.
    std::int64_t timestampMs = 0;

    bool prepared = false;
    SeatRamp ramp = SeatRamp::None;
    bool gameRunning = false;

    // Every counter starts at 0 in a fresh console and only grows.
    std::uint64_t framesSent = 0;
    // Frames that left more than 75 ms after the previous one.
    std::uint64_t framesLate = 0;
    // |interval - 50 ms| over the last minute, in microseconds, by
    // SeatDeviationQuantileLabels; empty while the minute holds no interval.
    std::array<std::optional<std::int64_t>, 2> intervalDeviationUs{};

    std::array<std::uint64_t, SeatMessageKindLabels.size()> messages{};
    std::array<std::uint64_t, SeatDropReasonLabels.size()> dropped{};

    bool controllerLinkUp = false;
    bool controllerAcknowledged = false;

    std::array<std::uint64_t, SeatSafetyEventLabels.size()> safety{};
};

// The Prometheus text exposition format (version 0.0.4): a HELP and a TYPE
// line for each family, then its series. Label values are valid UTF-8 with
// backslash, double quote and line feed escaped; invalid bytes and other
// control characters in the seat name or version become U+FFFD.
std::string FormatMetricsText(const SeatMetrics& m);

// Replaces folder/name with bytes so that a reader sees the old file or the
// new one, never a part: a temporary file in the same folder (named so that
// it never matches *.prom), written, flushed to disk, made readable by all
// (node-exporter runs as another user), then renamed over the target.
// Returns 0, or the errno of the step that failed; then the temporary is
// gone and the old file is as it was.
int WriteFileAtomically(const std::string& folder, const std::string& name, std::string_view bytes);

} // namespace kestrel
