#pragma once
// What the diagnostics show, gathered inside the session's thread by plain
// calls from the session's own handlers. The per-datagram calls are a few
// stores; everything that costs (rates, quantiles) is worked out only when a
// snapshot is asked for, so a closed diagnostics window costs nothing more.
#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/settings.h"
#include "net/datagram_sink.h"
#include "net/drop_reason.h"
#include "net/motion_message.h"
#include "session/diagnostics_snapshot.h"
#include "session/sent_frame.h"

namespace kestrel {

class Controller;

class SessionStatistics {
  public:
    static constexpr std::int64_t RateWindowUs = 1'000'000;
    static constexpr std::int64_t IntervalWindowUs = 60'000'000;
    // Enough for a minute of the cycle with room for jogs and ramps between.
    static constexpr std::size_t IntervalCapacity = 4096;
    static constexpr std::size_t FrameTimeCapacity = 1024;
    static constexpr std::size_t SampleCapacity = 64;
    static constexpr std::int64_t SampleSpacingUs = 50'000;

    // A datagram the parser was given, by what it made of it, at nowUs.
    void NoteMessage(MessageKind kind, SenderAddress from, std::int64_t nowUs) noexcept {
        ++messages_[static_cast<std::size_t>(kind)];
        // Run and stop say what the game does, not that it moves the seat.
        if (kind != MessageKind::Dropped && kind != MessageKind::Run && kind != MessageKind::Stop)
            lastMotionUs_ = nowUs;
        NoteSender(from, false);
    }
    // The totals so far, by kind, by reason, and of refused senders.
    const std::array<std::uint64_t, MessageKindCount>& Messages() const noexcept {
        return messages_;
    }
    const std::array<std::uint64_t, DatagramReasonCount>& Drops() const noexcept {
        return dropped_;
    }
    std::uint64_t Refused() const noexcept { return refused_; }
    // When the game's last motion message came; -1: none yet.
    std::int64_t LastMotionUs() const noexcept { return lastMotionUs_; }
    // Every datagram the parser was given, whatever it made of it.
    std::uint64_t MessagesHandled() const noexcept {
        std::uint64_t n = 0;
        for (const std::uint64_t k : messages_)
            n += k;
        return n;
    }
    // Why a dropped datagram was dropped.
    void NoteDrop(DatagramReason reason) noexcept { ++dropped_[static_cast<std::size_t>(reason)]; }
    void NoteRefused(SenderAddress from) noexcept {
        ++refused_;
        NoteSender(from, true);
    }
    // A frame towards the controller; only position frames count, and
    // every one of them, failed or not, goes into the trace.
    void NoteFrame(const SentFrame& frame) noexcept;
    void NoteAck(std::int64_t nowMs);
    // A datagram on the controller port from outside the controller's subnet.
    void NoteControllerDatagramRefused() { ++controllerRefused_; }
    static constexpr std::int64_t TraceWindowUs = 20'000'000;
    // 20 s of the cycle, with room for the jog's own frames.
    static constexpr std::size_t TraceCapacity = 512;
    void NoteSettings(QString path, bool fileRead, std::vector<SettingInForce> settings);

    // Counts, rates and intervals as of nowUs (the clock NoteFrame is given),
    // with the controller's state and the settings in force; of the trace,
    // the frames from number traceSince on (0: all of the last 20 s).
    void Fill(DiagnosticsSnapshot& s, std::int64_t nowUs, const Controller& controller,
              std::uint64_t traceSince = 0);

  private:
    struct Sample {
        std::int64_t AtUs = 0;
        std::array<std::uint64_t, MessageKindCount> Messages{};
    };
    struct Gap {
        std::int64_t AtUs = 0;
        std::int64_t GapUs = 0;
    };

    void NoteSender(SenderAddress from, bool refused) noexcept {
        sender_ = from;
        haveSender_ = true;
        senderRefused_ = refused;
    }
    void TakeSample(std::int64_t nowUs);

    std::array<std::uint64_t, MessageKindCount> messages_{};
    std::array<std::uint64_t, DatagramReasonCount> dropped_{};
    std::uint64_t refused_ = 0;
    std::int64_t lastMotionUs_ = -1;
    SenderAddress sender_;
    bool haveSender_ = false;
    bool senderRefused_ = false;

    std::uint64_t framesLeft_ = 0;
    std::uint64_t framesFailed_ = 0;
    std::uint16_t effectWord_ = 0;
    bool haveLastFrame_ = false;
    std::int64_t lastFrameUs_ = 0;
    // Rings, oldest overwritten: times of the frames that left, gaps between
    // them, and message totals sampled at most every SampleSpacingUs.
    std::vector<std::int64_t> frameTimes_ = std::vector<std::int64_t>(FrameTimeCapacity);
    std::size_t frameTimeCount_ = 0;
    std::vector<Gap> gaps_ = std::vector<Gap>(IntervalCapacity);
    std::size_t gapCount_ = 0;
    std::vector<Sample> samples_ = std::vector<Sample>(SampleCapacity);
    std::size_t sampleCount_ = 0;

    std::vector<TracePoint> trace_ = std::vector<TracePoint>(TraceCapacity);
    std::size_t traceCount_ = 0;

    std::uint64_t acks_ = 0;
    std::uint64_t controllerRefused_ = 0;
    std::int64_t firstAckMs_ = -1;
    std::int64_t lastAckMs_ = -1;

    QString settingsPath_;
    bool settingsFileRead_ = false;
    std::vector<SettingInForce> settings_;
};

} // namespace kestrel
