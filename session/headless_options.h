#pragma once
// kestrel-headless's command line, read without touching the network or the
// clock so that every refusal can be checked in a unit test.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// The same bound as the test peers': a timed run ends within a day. A run
// without --duration goes on until it is stopped.
constexpr double MaxHeadlessSeconds = 86'400;

struct HeadlessOptions {
    bool prepare = false;
    double durationSeconds = 0; // 0: until stopped
    std::string settingsPath;
    bool help = false;
    bool version = false;
    std::string error; // set: exit code 2
};

HeadlessOptions ParseHeadlessArgs(const std::vector<std::string_view>& args,
                                  std::string defaultSettings);

std::string HeadlessUsage();

} // namespace kestrel
