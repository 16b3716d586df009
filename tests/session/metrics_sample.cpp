// Prints the metrics text for sample values, or writes it as the console
// does, for checking the file with the tools that read it:
//   kestrel-metrics-sample [--largest] [--write FOLDER]
// --largest fills every counter to its maximum and gives a seat name that
// needs every kind of escaping.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "session/metrics_text.h"

int main(int argc, char** argv) {
    using namespace kestrel;
    bool largest = false;
    const char* folder = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--largest") == 0) {
            largest = true;
        } else if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--largest] [--write FOLDER]\n", argv[0]);
            return 2;
        }
    }

    SeatMetrics m;
    m.seat = "seat-07";
    m.version = KESTREL_VERSION;
    m.timestampMs = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    m.prepared = true;
    m.ramp = SeatRamp::Prepare;
    m.framesSent = 72000;
    m.framesLate = 2;
    m.intervalDeviationUs = {180, 2600};
    m.messages[static_cast<std::size_t>(SeatMessageKind::SixAxisPose)] = 65000;
    m.messages[static_cast<std::size_t>(SeatMessageKind::Run)] = 3;
    m.dropped[static_cast<std::size_t>(SeatDropReason::Length)] = 12;
    m.controllerLinkUp = true;
    m.controllerAcknowledged = true;
    m.safety[static_cast<std::size_t>(SeatSafetyEvent::Park)] = 1;
    if (largest) {
        constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
        m.seat = "座位 \"7\" \\ back\nroom\t\xFF";
        m.framesSent = m.framesLate = Max;
        m.messages.fill(Max);
        m.dropped.fill(Max);
        m.safety.fill(Max);
        m.intervalDeviationUs = {std::nullopt, std::nullopt};
    }

    const std::string text = FormatMetricsText(m);
    if (folder == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    const int error = WriteFileAtomically(folder, "kestrel.prom", text);
    if (error != 0) {
        std::fprintf(stderr, "cannot write %s/kestrel.prom: %s\n", folder, std::strerror(error));
        return 1;
    }
    return 0;
}
