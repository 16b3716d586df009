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

#include "service/atomic_file.h"
#include "service/metrics_text.h"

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
    m.Seat = "seat-07";
    m.Version = KESTREL_VERSION;
    m.TimestampMs = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    m.Prepared = true;
    m.Ramp = SeatRamp::Prepare;
    m.FramesSent = 72000;
    m.FramesLate = 2;
    m.IntervalDeviationUs = {180, 2600};
    m.Messages[static_cast<std::size_t>(SeatMessageKind::SixAxisPose)] = 65000;
    m.Messages[static_cast<std::size_t>(SeatMessageKind::Run)] = 3;
    m.Dropped[static_cast<std::size_t>(SeatDropReason::Length)] = 12;
    m.ControllerLinkUp = true;
    m.ControllerAcknowledged = true;
    m.Safety[static_cast<std::size_t>(SeatSafetyEvent::Park)] = 1;
    m.RecorderOn = true;
    m.RecorderWriting = true;
    m.InterlocksOn = true;
    m.InterlockModuleUp = true;
    m.InterlocksWatched = 0x0F;
    m.InterlocksClosed = 0x0F;
    m.InterlockRideOpenings[0] = 1;
    if (largest) {
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        m.Seat = "座位 \"7\" \\ back\nroom\t\xFF";
        m.FramesSent = m.FramesLate = max;
        m.Messages.fill(max);
        m.Dropped.fill(max);
        m.Safety.fill(max);
        m.IntervalDeviationUs = {std::nullopt, std::nullopt};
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
