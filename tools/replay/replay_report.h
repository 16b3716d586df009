#pragma once
// What kestrel-replay says about a recording: the summary of `info`, the
// state word of each frame, one row per datagram, command or event, and the
// verdict of `check`. Pure code over a read recording; no I/O.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/drop_reason.h"
#include "recording/recording.h"
#include "recording/replay.h"
#include "tools/replay/recording_run.h"

namespace kestrel::tools {

// Microseconds since the recording began as seconds, exactly and with a dot
// whatever the locale: "12.345678" (decimals 6) or "12.346" (decimals 3).
std::string SecondsText(std::int64_t us, int decimals = 6);

// The state a frame left in, one short word:
//   estop, estop-release  an emergency-stop or release frame
//   self-test             the self-test is running (it drives rise and fall)
//   prepare-ramp, rise-ramp, fall-ramp
//   park                  the game fell silent: the platform parks, or stays
//                         parked at the middle, until its next motion
//   prepared              games move the platform
//   unprepared            they do not (before prepare, after rise or fall)
std::string_view FrameState(const rec::FrameRecord& frame) noexcept;

// The twelve effect outputs a position frame carried (bit k-1 = output k);
// 0 for the emergency-stop frames, which carry none.
std::uint16_t FrameEffects(const rec::FrameRecord& frame) noexcept;

// A datagram, command or event as one line of the events file, or as the
// context of a differing frame. Text fields are as recorded, unescaped.
struct EventRow {
    std::int64_t T = 0;
    // datagram, controller (from the controller), not-kept, command, event,
    // resync (the controller's memory after records not kept), end.
    std::string_view Type;
    std::string Name;   // the message kind, command or event
    std::string Sender; // a.b.c.d:port for datagrams
    std::optional<std::size_t> Length;
    std::string Reason; // why a datagram was dropped or refused
    std::string Text;   // the datagram's bytes, a command's arguments, an event's detail
};
// nullopt for ticks, frames and the header.
std::optional<EventRow> EventRowOf(const rec::Record& record);
// The datagram's bytes for people: printable ASCII as it is, a backslash
// doubled, anything else as \xNN.
std::string PrintableBytes(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------- info

struct Ride {
    std::int64_t Start = 0, End = 0;
    std::string EndedBy{}; // fall, exit, close; empty while still open at the recording's end
    std::uint64_t MotionMessages = 0;
    std::uint64_t SafetyEvents = 0;
};

struct TimelineEntry {
    std::int64_t T = 0;
    bool Safety = false; // else an operator's or the program's command
    std::string What;
    std::uint64_t Repeats = 1; // a run of jogs shows as one line
    std::int64_t LastT = 0;
};

struct InfoReport {
    std::size_t Records = 0;
    std::int64_t FirstT = 0, LastT = 0;
    std::vector<Ride> Rides;
    std::uint64_t Datagrams = 0;           // arrived on the command port, kept or not
    std::array<std::uint64_t, 8> ByKind{}; // by MessageKind; [0] dropped
    std::array<std::uint64_t, DatagramReasonCount> DroppedBy{}; // by DatagramReason
    std::uint64_t Refused = 0;                                  // sender not allowed
    std::uint64_t NotKept = 0;                                  // counted, not recorded
    std::uint64_t RecordsLost = 0;                              // the recorder could not write them
    std::array<std::uint64_t, 17> Commands{};                   // by rec::Command
    std::uint64_t PositionFrames = 0, EstopFrames = 0, ReleaseFrames = 0, FailedSends = 0;
    std::uint64_t Ticks = 0, Events = 0, Resyncs = 0, ControllerDatagrams = 0;
    std::vector<TimelineEntry> Timeline;
    std::uint64_t TimelineLeftOut = 0;
    std::string EndedBy; // the End record's exit or close; empty without one
    // The games started, each once, in the order of their first start; at
    // most MaxGamesNamed, the rest counted.
    std::vector<std::string> Games;
    std::uint64_t GamesLeftOut = 0;
};
constexpr std::size_t MaxGamesNamed = 16;

// Lines beyond this in the timeline are counted, not kept.
constexpr std::size_t MaxTimelineEntries = 2000;

InfoReport MakeInfo(const rec::Recording& recording);
std::string InfoText(const LoadedRun& run, const InfoReport& info);

// ---------------------------------------------------------------- check

// CheckRecording over a run. A run without its End record stopped where
// the console stopped (a crash, a power cut): its last input may have
// produced a frame that never reached the file, as at a torn tail, and that
// is no difference.
rec::CheckResult CheckRun(const LoadedRun& run);

// Where a check begins. A run whose first parts are gone (removed to keep
// the folder within KeepMegabytes) checks from the first part there when it
// begins with the controller's memory, as every part a console writes now
// does; `Note` says so. Otherwise `Why` says why it cannot be checked.
struct CheckStart {
    bool Possible = true;
    std::string Note, Why;
};
CheckStart CheckStartOf(const LoadedRun& run);

struct CheckVerdict {
    bool Ok = false;
    std::string Text; // for stdout, lines ending in '\n'
};
// `context`: how many datagrams, commands and events before a differing
// frame are shown.
CheckVerdict CheckText(const rec::Recording& recording, const rec::CheckResult& result,
                       std::size_t context = 12);

} // namespace kestrel::tools
