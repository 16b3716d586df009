#pragma once
// The command lines of the two timing benchmarks, read with Qt's parser as
// the programs' are, and without touching the network or the clock so that
// every refusal can be checked in a unit test.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

namespace kestrel::bench {

struct OutputCycleOptions {
    double durationS = 60;
    double floodRate = 25'000;
    int busyPerCore = 4;
    double warmupS = 2;
    std::string headless{};
    std::string window{}; // the windowed console, for the window phase
    int busyGuiMs = 500;
    std::string phases = "idle,flood,busy,window"; // those that can run
    std::string dump{};                            // file for every frame stamp
    std::string jsonFile{};                        // the JSON summary also goes here
    bool json = false;
    bool check = false;
    // The console records every ride (its settings get a [RECORDER]
    // section); the recordings go to the state folder.
    bool record = false;
};

struct MessageRateOptions {
    double durationS = 10;
    double sustainRate = 220'000; // messages a second in the sustained load
    int senders = 1;              // unpaced senders in the capacity and bare loads
    double warmupS = 2;
    std::string dump{};     // file for every frame stamp
    std::string jsonFile{}; // the JSON summary also goes here
    bool json = false;
    bool check = false;
};

template <class Options> struct BenchParse {
    std::optional<Options> options{};
    bool help = false;
    bool version = false;
    std::string error{}; // exit code 2
};

// arguments[0] is the program. defaultHeadless is the console the phases run
// when --headless is not given.
BenchParse<OutputCycleOptions> ParseOutputCycleArgs(const QStringList& arguments,
                                                    std::string defaultHeadless);
QString OutputCycleHelpText();

BenchParse<MessageRateOptions> ParseMessageRateArgs(const QStringList& arguments);
QString MessageRateHelpText();

} // namespace kestrel::bench
