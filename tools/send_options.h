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
    Waveform wave = Waveform::Sine;
    std::size_t axis = 0; // index into Fields(kind)
    double amplitude = 0;
    double periodSeconds = 1;
};

struct SendPlan {
    enum class Source : std::uint8_t { Fixed, Raw, Pattern, Csv };
    Source source = Source::Fixed;
    MessageKind kind = MessageKind::SixAxisPose;
    // Named values in Fields(kind) order: the message itself for Fixed, the
    // centre of a pattern, the columns a CSV leaves out.
    std::array<std::int32_t, 6> values{};
    std::string raw{};
    PatternPlan pattern{};
    std::string csvPath{};

    std::string host = "127.0.0.1";
    std::uint16_t port = 1030;
    std::int64_t count = 1; // Fixed and Raw
    double rateHz = DefaultRateHz;
    std::optional<double> durationSeconds{};
    bool dryRun = false;
    bool verbose = false;
    bool quiet = false;
};

// kestrel-send listen: stands where the console stands and says, for each
// datagram, what the console makes of it.
struct ListenPlan {
    std::uint16_t port = 1030; // 0: any free port, named on stderr
    std::optional<std::int64_t> count{};
    double durationSeconds = MaxDurationSeconds;
    bool quiet = false;
};

struct ParseOutcome {
    std::optional<SendPlan> plan;
    std::optional<ListenPlan> listen; // instead of plan
    bool help = false;
    bool version = false;
    std::string error; // set with exitCode 2
    std::vector<std::string> warnings;
    int exitCode = 0;
};

ParseOutcome ParseSendArgs(const std::vector<std::string_view>& args);

std::string SendUsage();

} // namespace kestrel::tools
