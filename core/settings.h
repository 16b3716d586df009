#pragma once
// The controller settings, read once at start from
// <executable folder>/Parameters/NetandMotorconfig.ini and never written.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/frame_period.h"

namespace kestrel {

// The initial values are the defaults of the settings file's keys; the
// keys themselves are listed once, in core/settings_schema.h.
struct MotionSettings {
    std::string RemoteIp = "127.0.0.1"; // held only; at most 63 characters
    std::int32_t RemotePort = 5850;     // held only
    std::int32_t LocalPort = 1030;      // command endpoint
    std::int32_t StrokeTop = 20000;     // pulses
    std::int32_t StrokeBottom = 0;      // pulses
    std::int32_t FullTimeMs = 5000;     // rise/fall ramp; prepare takes half
    std::int32_t Effect1Number = 1;     // flag number showing motion data
    std::int32_t Effect2Number = 2;     // flag number following run/stop
    // Opt-in safety; 0 or empty keeps the console as it always was.
    std::int32_t MotionTimeoutMs =
        0; // [SAFETY] LinkTimeoutMs: park when the game is silent this long
    std::int32_t MaxStepPulses = 0; // largest move of any actuator per frame
    std::string AllowedSenders;     // who may send motion messages
    // The black box: on exactly when the file has a [RECORDER] section.
    bool Recorder = false;
    std::string RecorderFolder{};             // empty: the user's state folder
    std::int32_t RecorderKeepMegabytes = 500; // the oldest recordings go beyond it
    // The seat among many, for the recordings, the metrics and the journal.
    std::string SeatName{}; // empty: the host name
    // node-exporter's textfile collector folder; empty: no metrics file.
    std::string MetricsTextfileDir{};
    // The seat's API for a venue's station: on exactly when the file has a
    // [REMOTE] section.
    bool Remote = false;
    std::string RemoteListenAddress{}; // required: an IPv4 address of this PC
    std::int32_t RemoteApiPort = 8420;
    std::string RemoteTokenFile{};       // the venue's secret
    std::string RemoteCertificateFile{}; // both or neither: TLS
    std::string RemoteKeyFile{};
    std::int32_t RemoteAllowStart = 0; // prepare, rise and start-game from the station

    friend bool operator==(const MotionSettings&, const MotionSettings&) = default;
};

// The shortest motion timeout: two output periods, so that one late frame of a
// game never parks the platform.
constexpr std::int32_t MinMotionTimeoutMs = 2 * OutputPeriodMs;
// The motion timeout in force: 0 when off, never below MinMotionTimeoutMs.
std::int32_t EffectiveMotionTimeoutMs(const MotionSettings& s) noexcept;

// The section whose presence turns the recorder on.
inline constexpr char RecorderSection[] = "RECORDER";
// The section whose presence turns the seat's API on.
inline constexpr char RemoteSection[] = "REMOTE";

// Settings from the bytes of a settings file; missing values take defaults.
MotionSettings ParseMotionSettings(std::string_view file);
// Settings from a path; a missing or unreadable file gives all defaults.
MotionSettings ReadMotionSettings(const std::string& path);

// Arrays, not string_views: a view holds a pointer, which a position-
// independent build keeps in relocated data rather than in read-only text.
inline constexpr char SettingsFileName[] = "NetandMotorconfig.ini";
inline constexpr char CatalogueFileName[] = "GameInfo.ini";

} // namespace kestrel
