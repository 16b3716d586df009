#pragma once
// kestrel-send's command line, read into a plan without touching the network
// or the clock, so every refusal can be checked in a unit test.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/message_builder.h"

namespace kestrel::tools {

// Hard bounds: every run of the sender ends by itself.
constexpr double MaxDurationSeconds = 86'400;
constexpr std::int64_t MaxCount = 10'000'000;
constexpr double MaxRateHz = 1000;
constexpr double DefaultPatternSeconds = 10;
constexpr double DefaultRateHz = 60;

enum class Waveform : std::uint8_t { Sine, Triangle, Square };

struct PatternPlan {
    Waveform Wave = Waveform::Sine;
    std::size_t Axis = 0; // index into Fields(kind)
    double Amplitude = 0;
    double PeriodSeconds = 1;
};

struct SendPlan {
    enum class Source : std::uint8_t { Fixed, Raw, Pattern, Csv };
    Source Source = Source::Fixed;
    MessageKind Kind = MessageKind::SixAxisPose;
    // Named values in Fields(kind) order: the message itself for Fixed, the
    // centre of a pattern, the columns a CSV leaves out.
    std::array<std::int32_t, 6> Values{};
    std::string Raw{};
    PatternPlan Pattern{};
    std::string CsvPath{};

    std::string Host = "127.0.0.1";
    std::uint16_t Port = 1030;
    std::int64_t Count = 1; // Fixed and Raw
    double RateHz = DefaultRateHz;
    std::optional<double> DurationSeconds{};
    bool DryRun = false;
    bool Verbose = false;
    bool Quiet = false;
};

// kestrel-send listen: stands where the console stands and says, for each
// datagram, what the console makes of it.
struct ListenPlan {
    std::uint16_t Port = 1030; // 0: any free port, named on stderr
    std::optional<std::int64_t> Count{};
    double DurationSeconds = MaxDurationSeconds;
    bool Quiet = false;
};

struct ParseOutcome {
    std::optional<SendPlan> Plan;
    std::optional<ListenPlan> Listen; // instead of plan
    bool Help = false;
    std::string Usage; // with Help: the sender's, or the listener's for "listen"
    bool Version = false;
    std::string Error; // set with exitCode 2
    std::vector<std::string> Warnings;
    int ExitCode = 0;
};

ParseOutcome ParseSendArgs(const std::vector<std::string_view>& args);

std::string SendUsage();
std::string ListenUsage();

} // namespace kestrel::tools
