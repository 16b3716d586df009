#pragma once
// Everything the diagnostics window shows, taken at one moment in the
// session's thread and handed over by value, so that it can cross to the
// window's thread in a queued signal. Plain data: no pointers into the
// session.
#include <QMetaType>
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/motion_profile.h"
#include "core/platform_state.h"
#include "kinematics/motion_inputs.h"
#include "net/drop_reason.h"

namespace kestrel {

enum class ControllerLink; // console_session.h

constexpr std::size_t MessageKindCount = 8; // MessageKind, Dropped included

// Where a setting in force came from.
enum class SettingSource : std::uint8_t {
    File,    // the settings file holds the key
    Default, // missing from the file (or empty where a number belongs)
    Given,   // handed to the session by the program, not read from a file
};

struct SettingInForce {
    QString Section;
    QString Key;
    QString Value;
    SettingSource Source = SettingSource::Default;
    // What the console makes of it where that differs from the value.
    QString Note;
};

// |gap - 50 ms| between consecutive position frames that left.
struct IntervalSummary {
    std::size_t Count = 0;
    double MedianMs = 0;
    double P99Ms = 0;
    double MaxMs = 0;
};

// One position frame of the trace: when it left (session clock) and what it
// carried.
struct TracePoint {
    std::int64_t AtUs = 0;
    ActuatorPulses Sent{};
};

struct DiagnosticsSnapshot {
    std::int64_t AtMs = 0; // session clock
    QString Seat;          // [SEAT] Name or the host name

    // Output.
    ActuatorPulses SentPulses{};      // what the last position frame carried
    ActuatorPulses CommandedPulses{}; // where the platform is asked to go
    std::uint16_t EffectWord = 0;     // of the last position frame
    std::int32_t StrokeBottom = 0;
    std::int32_t StrokeTop = 0;
    std::int32_t MaxStepPulses = 0;
    std::uint64_t FramesLeft = 0;   // position frames that left
    std::uint64_t FramesFailed = 0; // position frames whose send failed
    double FramesPerSecond = 0;     // over the last second
    IntervalSummary Intervals;      // over the last minute
    std::int64_t AtUs = 0;          // session clock, for the trace
    // The frames of the last 20 s that the asker has not had yet, oldest
    // first: the window keeps the trace it was given, so a refresh carries
    // a handful of points, not the whole 20 s. Frames are numbered from 0
    // as they leave; TraceFrom is the number of Trace[0] (of the next frame
    // when Trace is empty).
    std::uint64_t TraceFrom = 0;
    std::vector<TracePoint> Trace;

    // Motion messages, indexed by MessageKind; [0] counts the drops.
    std::array<std::uint64_t, MessageKindCount> Messages{};
    std::array<double, MessageKindCount> MessagesPerSecond{};
    // Drops by the parser's rules, indexed by DatagramReason.
    std::array<std::uint64_t, DatagramReasonCount> Dropped{};
    std::uint64_t EndpointDropped = 0; // empty or over 256 bytes: never read
    std::uint64_t Refused = 0;         // senders not allowed
    bool HaveSender = false;
    QString SenderAddress;
    std::uint16_t SenderPort = 0;
    bool SenderRefused = false;

    // The controller's state.
    bool Prepared = false;
    bool RampActive = false;
    bool SelfTestRunning = false;
    std::int32_t MotionTimeoutMs = 0; // 0: the motion-timeout supervisor is off
    MotionWatch Watch = MotionWatch::Off;

    // The controller link.
    ControllerLink Link{};
    QString LinkError;             // the send's error while frames fail
    bool LinkReportedDown = false; // the status line says so
    std::uint64_t Acks = 0;
    std::int64_t FirstAckMs = -1; // session clock; -1: none yet
    std::int64_t LastAckMs = -1;
    // Datagrams on the controller port from outside the controller's subnet:
    // not taken as its acknowledgement.
    std::uint64_t ControllerDatagramsRefused = 0;

    // The motion profile in force: the started game's (its name empty when
    // none runs) and the ride intensity; the game's positions before the
    // profile scaled them, while they are in force.
    QString GameName;
    bool HasProfile = false;
    MotionProfile Profile;
    std::int32_t IntensityPercent = 100;
    std::int32_t ProfileScale = 10000; // ten-thousandths
    std::int32_t StepLimit = 0;        // in force, the game's own included
    bool GamePositionsInForce = false;
    ActuatorPulses GamePulses{};

    // The black box: whether it records, whether it writes now and if not
    // why, and what it lost.
    struct RecorderView {
        bool On = false;
        bool Writing = false;
        QString WhyNotWriting;
        QString Folder;
        std::uint32_t Part = 0;
        std::uint64_t BytesWritten = 0;
        std::uint64_t LostRingFull = 0;
        std::uint64_t LostWriteFailed = 0;
    } Recorder;

    // The seat's interlocks, with [INTERLOCKS]: the inputs watched and those
    // that count as open (bit i: InterlockInput i), the module's link, and
    // the local stop's emergency stop while it stands.
    bool InterlocksOn = false;
    QString InterlockModule; // host:port
    bool InterlockModuleUp = false;
    std::uint8_t InterlocksWatched = 0;
    std::uint8_t InterlocksOpen = 0;
    bool LocalStopLatched = false;

    // The settings in force.
    QString SettingsPath;
    bool SettingsFileRead = false;
    std::vector<SettingInForce> Settings;
};

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::DiagnosticsSnapshot)
