#pragma once
// A frame towards the controller as everyone who keeps an account of it
// hears of it: told once, right after the send, so that the statistics, the
// seat's figures, the last frame, the black box and the window agree on
// what left and when, and none of them reads the bytes back.
#include <cstdint>
#include <span>

#include "core/controller.h"
#include "recording/recording.h"

namespace kestrel {

struct SentFrame {
    std::int64_t AtUs = 0;     // the session clock when it was sent
    std::int64_t RecordUs = 0; // the same moment on the recording's clock
    rec::FrameType Type = rec::FrameType::Position;
    std::span<const std::uint8_t> Bytes;
    // A position frame's effect outputs as it carries them (bit k-1 = output k).
    std::uint16_t EffectWord = 0;
    // The send's errno (0: it left), the sent and commanded pulses and the
    // controller's state the frame was made in.
    rec::FrameFacts Facts{};

    bool Position() const noexcept { return Type == rec::FrameType::Position; }
    int Error() const noexcept { return Facts.SendError; }
};

SentFrame MakeSentFrame(std::span<const std::uint8_t> bytes, int error,
                        const Controller& controller, std::int64_t atUs,
                        std::int64_t recordUs) noexcept;

} // namespace kestrel
