#pragma once
// The seat's figures as node-exporter's textfile collector reads them: one
// file, kestrel.prom, rewritten whole every few seconds. The session's
// real-time thread copies its counters and flags (plain values) and hands
// them over; the seat name and version, fixed for the session, are filled
// in by the writer, and formatting and writing happen on a thread of normal
// priority, because both allocate and the write waits for the disk.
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

// The labelled families' label values, one enumerator each (the value
// written is in the comment). The arrays in SeatMetrics are indexed by
// them. The monitor PC's alert rules match these values, so they never
// change once shipped.

// kestrel_ramp{kind}: the running ramp; None when no ramp runs.
enum class SeatRamp : std::uint8_t {
    Prepare, // prepare
    Rise,    // rise
    Fall,    // fall
    Park,    // park
    None,    // none
};
inline constexpr std::size_t SeatRampCount = 5;

// kestrel_motion_messages_total{kind}: motion messages acted on, by kind;
// the order of MessageKind without Dropped.
enum class SeatMessageKind : std::uint8_t {
    Handle,        // handle
    SixAxis,       // six_axis: six-axis raw
    ThreeAxis,     // three_axis: three-axis raw
    ThreeAxisPose, // three_pose: three-axis pose
    SixAxisPose,   // six_pose: six-axis pose
    Run,           // run
    Stop,          // stop
};
inline constexpr std::size_t SeatMessageKindCount = 7;

// kestrel_datagrams_dropped_total{reason}: datagrams on the game port that
// moved nothing: the validator's reasons, and senders outside AllowedSenders.
enum class SeatDropReason : std::uint8_t {
    Empty,         // empty
    TooLong,       // too_long
    Length,        // length
    Tag,           // tag
    Digit,         // digit
    SenderRefused, // sender_refused
};
inline constexpr std::size_t SeatDropReasonCount = 6;

// kestrel_safety_events_total{event}: the safety supervisor's doings.
enum class SeatSafetyEvent : std::uint8_t {
    Takeover,       // takeover: a game's motion took over a running ramp
    Park,           // park: the game fell silent and the platform parks
    Restore,        // restore: the game's motion came back after a park
    SpeedLimitHold, // speed_limit_hold: one count a frame held back by the speed limit
};
inline constexpr std::size_t SeatSafetyEventCount = 4;

// kestrel_recorder_records_lost_total{cause}: records the black box lost.
enum class SeatLossCause : std::uint8_t {
    RingFull,    // ring_full: the disk could not keep up with the session
    WriteFailed, // write_failed: the disk refused (full, gone, read-only)
};
inline constexpr std::size_t SeatLossCauseCount = 2;

// kestrel_frame_interval_deviation_seconds{quantile}: 0.5, then 0.99.
inline constexpr std::size_t SeatDeviationQuantileCount = 2;

// Longest seat name and version as written, escapes included, in bytes.
// Longer ones are cut between characters: every seat name (at most 48
// bytes, each of which escapes to two at worst) fits whole, and the file
// stays small whatever the name.
inline constexpr std::size_t SeatLabelMaxBytes = 96;
// The file is never larger than this, whatever the values.
inline constexpr std::size_t MetricsTextMaxBytes = 12288;

// The seat's interlock inputs, in the controller's order.
inline constexpr std::size_t SeatInterlockCount = 4;

struct SeatMetrics {
    std::string Seat;    // [SEAT] Name, by default the host name; any bytes
    std::string Version; // the program's --version
    bool Up = true;      // false only in the file written at exit
    // When the values were taken, in milliseconds since the Unix epoch:
    // with the counters, not when the file is written, because the monitor
    // PC divides the frames' difference between two files by this one's.
    std::int64_t TimestampMs = 0;

    bool Prepared = false;
    SeatRamp Ramp = SeatRamp::None;
    bool GameRunning = false;
    // The motion profile: whether the running game's holds, and the ride
    // intensity (ConsoleSession's controller has both).
    bool GameProfile = false;
    std::int32_t RideIntensityPercent = 100;

    // Every counter starts at 0 in a fresh console and only grows.
    std::uint64_t FramesSent = 0;
    // Frames that left more than 75 ms after the previous one.
    std::uint64_t FramesLate = 0;
    // |interval - 50 ms| over the last minute, in microseconds, by
    // quantile (0.5, 0.99); empty while the minute holds no interval.
    std::array<std::optional<std::int64_t>, SeatDeviationQuantileCount> IntervalDeviationUs{};

    std::array<std::uint64_t, SeatMessageKindCount> Messages{};
    std::array<std::uint64_t, SeatDropReasonCount> Dropped{};

    bool ControllerLinkUp = false;
    bool ControllerAcknowledged = false;
    // The state folder keeps the restart's memory: the last frame and the
    // ride intensity.
    bool StateWritable = true;

    std::array<std::uint64_t, SeatSafetyEventCount> Safety{};

    // The black box; kestrel_recorder_writing only while recording is on.
    bool RecorderOn = false;
    bool RecorderWriting = false;
    std::array<std::uint64_t, SeatLossCauseCount> RecordsLost{};
    // The seat's interlocks, with [INTERLOCKS] only: the inputs watched and
    // those that count as closed (bit i: restraint, gate, occupancy, local
    // stop), the module's link, and the openings of each during a ride.
    bool InterlocksOn = false;
    bool InterlockModuleUp = false;
    std::uint8_t InterlocksWatched = 0;
    std::uint8_t InterlocksClosed = 0;
    std::array<std::uint64_t, SeatInterlockCount> InterlockRideOpenings{};
};

// The Prometheus text exposition format (version 0.0.4): a HELP and a TYPE
// line for each family, then its series. Label values are valid UTF-8 with
// backslash, double quote and line feed escaped; invalid bytes and other
// control characters in the seat name or version become U+FFFD.
std::string FormatMetricsText(const SeatMetrics& m);

} // namespace kestrel
