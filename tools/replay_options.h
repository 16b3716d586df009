#pragma once
// kestrel-replay's command line, read without touching a file, the network
// or the clock, so that every refusal can be checked in a unit test.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel::tools {

enum class ReplayCommand : std::uint8_t { Info, Export, Check, Send, Plot };

struct ReplayOptions {
    ReplayCommand command = ReplayCommand::Info;
    std::string file; // the run's first part, or any part: the others are found beside it
    // export: "-" is standard output
    std::string csvPath, eventsPath;
    // send
    std::string host;
    std::uint16_t port = 1030;
    double speed = 1;
    double fromSeconds = 0;
    // plot
    std::string pngPath;
    std::optional<double> plotFrom, plotTo;
    int width = 1600, height = 1000;
};

struct ReplayParse {
    std::optional<ReplayOptions> options{};
    bool help = false;
    bool version = false;
    QString helpText;    // with help: the program's, or the command's
    std::string error{}; // exit code 2
};

// arguments[0] is the program, as QCoreApplication::arguments() has it.
ReplayParse ParseReplayArgs(const QStringList& arguments);

} // namespace kestrel::tools
