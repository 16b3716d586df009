#pragma once
// kestrel-replay's command line, read without touching a file, the network
// or the clock, so that every refusal can be checked in a unit test.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/replay/replay_time.h"

namespace kestrel::tools {

enum class ReplayCommand : std::uint8_t { Info, Export, Check, Send, Plot, List };

struct ReplayOptions {
    ReplayCommand Command = ReplayCommand::Info;
    std::string File; // the run's first part, or any part: the others are found beside it
                      // list: the folder, empty for the console's own
    // export: "-" is standard output
    std::string CsvPath, EventsPath;
    // send
    std::string Host;
    std::uint16_t Port = 1030;
    double Speed = 1;
    double FromSeconds = 0; // send --from and plot's two, once resolved against the recording
    // send and plot: as given
    std::optional<TimeArgument> From, To;
    // plot
    std::string PngPath;
    std::optional<double> PlotFrom, PlotTo;
    int Width = 1600, Height = 1000;
};

struct ReplayParse {
    std::optional<ReplayOptions> Options{};
    bool Help = false;
    bool Version = false;
    QString HelpText;    // with help: the program's, or the command's
    std::string Error{}; // exit code 2
};

// arguments[0] is the program, as QCoreApplication::arguments() has it.
ReplayParse ParseReplayArgs(const QStringList& arguments);

} // namespace kestrel::tools
