#pragma once
// The command lines of the two timing benchmarks, read with Qt's parser as
// the programs' are, and without touching the network or the clock so that
// every refusal can be checked in a unit test.
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdio>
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

// The program's command line as the parsers take it.
QStringList ArgumentList(int argc, char** argv);

// What a parsed command line leaves to main: --help or --version printed
// (exit code 0), a refusal said (2); nullopt when the benchmark is to run.
template <class Parsed>
std::optional<int> EndsAtTheCommandLine(const BenchParse<Parsed>& parsed, const char* program,
                                        const char* version, QString (*helpText)(), int argc,
                                        char** argv) {
    if (parsed.Help) {
        const QCoreApplication core(argc, argv); // for the usage line's program name
        std::fputs(helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parsed.Version) {
        std::printf("%s %s\n", program, version);
        return 0;
    }
    if (!parsed.Options) {
        std::fprintf(stderr, "%s: %s (see --help)\n", program, parsed.Error.c_str());
        return 2;
    }
    return std::nullopt;
}

} // namespace kestrel::bench
