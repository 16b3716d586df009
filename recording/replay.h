#pragma once
// A recording played into a fresh controller: the recorded datagrams,
// commands and timer ticks, each at its recorded time, and every frame the
// controller produces held against the frame the console sent, byte for
// byte. Pure: no clock, no sockets.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recording/recording.h"

namespace kestrel::rec {

struct FrameDifference {
    std::int64_t T = 0;                 // of the recorded frame (or the record that
                                        // produced an unrecorded one)
    std::size_t Record = 0;             // its index in Recording::Records
    std::vector<std::uint8_t> Recorded; // empty: the console sent none here
    std::vector<std::uint8_t> Replayed; // empty: the replay produced none
};

struct CheckResult {
    std::uint64_t Frames = 0; // recorded frames compared, the differing one included
    std::optional<FrameDifference> First;
    std::uint64_t Resyncs = 0; // controller memories taken over after records not kept
    std::uint64_t DatagramsNotKept = 0;
    // Records of a kind this reader does not know, passed over: what they
    // held is not replayed, so the check is not whole.
    std::uint64_t UnknownRecords = 0;
    // A datagram the parser judged otherwise than when it was recorded.
    std::optional<std::size_t> ParsedOtherwise;
    std::string Problem; // a recorded setting that cannot be read back, and the like
    // Recorded settings this console does not know: a newer console's, run
    // with values this one has no use for. The check goes on without them.
    std::vector<std::string> UnknownSettings;
    // A check that compared no frame, or passed over records it could not
    // read, has not shown that the recording replays.
    bool Ok() const {
        return !First && !ParsedOtherwise && Problem.empty() && Frames > 0 && UnknownRecords == 0;
    }
};

CheckResult CheckRecording(const Recording& recording);

// The settings a recording ran with. A setting it does not name takes the
// default of the console that made it, which no console has changed yet:
// today's.
MotionSettings RecordedSettings(const Header& header);

// How the recorded settings read back: the first known setting whose value
// this reader would run otherwise than written (empty: none), and the
// settings it does not know, as "[SECTION] Key".
inline constexpr std::size_t MaxUnknownSettingsNamed = 32;
struct SettingsReadBack {
    std::string Problem;
    std::vector<std::string> Unknown;
};
SettingsReadBack ReadBackSettings(const Header& header);

} // namespace kestrel::rec
