#pragma once
// kestrel-controller-sim's command line, read without touching the network
// or the clock so that every refusal can be checked in a unit test.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel::tools {

// A run without --duration still ends: a forgotten simulator must not sit on
// the controller's port for ever.
constexpr double DefaultSimSeconds = 60;
constexpr double MaxSimSeconds = 86'400;

struct SimOptions {
    std::string Bind = "0.0.0.0";
    std::uint16_t Port = 7408;
    double DurationSeconds = DefaultSimSeconds;
    std::optional<std::int64_t> Frames{}; // end after this many position frames
    bool Ack = false;
    std::int32_t StrokeMin = 0, StrokeMax = 20000;
    double ExpectedIntervalMs = 50;
    enum class Live : std::uint8_t { Auto, On, Off } Live = Live::Auto;
    bool Json = false;
    bool Quiet = false;
    std::string PlotPath{};
    std::string CsvPath{};
    // The CSV's times on the monotonic clock rather than since the first
    // datagram: latency against another program's stamps.
    bool MonotonicTimes = false;
    // One plain line a second to this file ("-": standard error).
    std::string ViewLinesPath{};
};

struct SimParse {
    std::optional<SimOptions> Options{};
    bool Help = false;
    bool Version = false;
    std::string Error{}; // exit code 2
};

// arguments[0] is the program, as QCoreApplication::arguments() has it.
SimParse ParseSimArgs(const QStringList& arguments);

// The usage text of --help.
QString SimHelpText();

} // namespace kestrel::tools
