#include "session/sent_frame.h"

#include "net/controller_frames.h"

namespace kestrel {

SentFrame MakeSentFrame(std::span<const std::uint8_t> bytes, int error,
                        const Controller& controller, std::int64_t atUs,
                        std::int64_t recordUs) noexcept {
    SentFrame f{.AtUs = atUs,
                .RecordUs = recordUs,
                .Bytes = bytes,
                .Facts = rec::FactsOf(controller, error)};
    // Position frames are the only ones of their length; the emergency stop
    // and its release differ in their last byte.
    if (bytes.size() == PositionFrameSize) {
        f.Type = rec::FrameType::Position;
        f.EffectWord = DecodeFrame(bytes).Effects;
    } else {
        f.Type = !bytes.empty() && bytes.back() == 1 ? rec::FrameType::EStop
                                                     : rec::FrameType::EStopRelease;
    }
    return f;
}

} // namespace kestrel
