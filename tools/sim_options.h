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
    std::string bind = "0.0.0.0";
    std::uint16_t port = 7408;
    double durationSeconds = DefaultSimSeconds;
    std::optional<std::int64_t> frames{}; // end after this many position frames
    bool ack = false;
    std::int32_t strokeMin = 0, strokeMax = 20000;
    double expectedIntervalMs = 50;
    enum class Live : std::uint8_t { Auto, On, Off } live = Live::Auto;
    bool json = false;
    bool quiet = false;
    std::string plotPath{};
    std::string csvPath{};
};

struct SimParse {
    std::optional<SimOptions> options{};
    bool help = false;
    bool version = false;
    std::string error{}; // exit code 2
};

// arguments[0] is the program, as QCoreApplication::arguments() has it.
SimParse ParseSimArgs(const QStringList& arguments);

// The usage text of --help.
QString SimHelpText();

} // namespace kestrel::tools
