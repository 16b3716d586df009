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
    double DurationS = 60;
    double FloodRate = 25'000;
    int BusyPerCore = 4;
    double WarmupS = 2;
    std::string Headless{};
    std::string Window{}; // the windowed console, for the window phase
    int BusyGuiMs = 500;
    std::string Phases = "idle,flood,busy,window"; // those that can run
    std::string Dump{};                            // file for every frame stamp
    std::string JsonFile{};                        // the JSON summary also goes here
    bool Json = false;
    bool Check = false;
    // The console records every ride (its settings get a [RECORDER]
    // section); the recordings go to the state folder.
    bool Record = false;
    // Each headless phase runs a second time right after, with the metrics
    // file on ([METRICS] TextfileDir, a temporary folder).
    bool Metrics = false;
};

struct MessageRateOptions {
    double DurationS = 10;
    double SustainRate = 220'000; // messages a second in the sustained load
    int Senders = 1;              // unpaced senders in the capacity and bare loads
    double WarmupS = 2;
    std::string Dump{};     // file for every frame stamp
    std::string JsonFile{}; // the JSON summary also goes here
    bool Json = false;
    bool Check = false;
};

template <class Parsed> struct BenchParse {
    std::optional<Parsed> Options{};
    bool Help = false;
    bool Version = false;
    std::string Error{}; // exit code 2
};

// arguments[0] is the program. defaultHeadless is the console the phases run
// when --headless is not given.
BenchParse<OutputCycleOptions> ParseOutputCycleArgs(const QStringList& arguments,
                                                    std::string defaultHeadless);
QString OutputCycleHelpText();

BenchParse<MessageRateOptions> ParseMessageRateArgs(const QStringList& arguments);
QString MessageRateHelpText();

} // namespace kestrel::bench
