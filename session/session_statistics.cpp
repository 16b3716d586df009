/*
 * Keeps running totals and fixed-size rings as events arrive, and turns them into rates and
 * interval figures when Fill is called. Each ring has a count that keeps growing: count modulo
 * capacity is the next slot, and walking back from count - 1 gives the newest first. The walks
 * stop at the first entry that is too old, so times must not go backwards. Fill also stores a
 * message sample, so it changes state and belongs in the same thread as the Note calls.
 */
#include "session/session_statistics.h"

#include <algorithm>
#include <optional>

#include "core/controller.h"
#include "net/controller_frames.h"
#include "net/interval_figures.h"
#include "net/sender_allow_list.h"

namespace kestrel {

// Kinds index the message arrays directly, so the count must equal the last kind plus one.
static_assert(static_cast<std::size_t>(MessageKind::Stop) + 1 == MessageKindCount);

namespace {

constexpr std::int64_t ExpectedGapUs = std::int64_t{OutputPeriodMs} * 1000;

} // namespace

void SessionStatistics::NoteFrame(const SentFrame& frame) noexcept {
    if (!frame.Position()) return; // emergency stop and release
    const std::int64_t nowUs = frame.AtUs;
    // A failed send is counted and traced but leaves lastFrameUs_ alone, so the next gap runs from
    // the last frame that left, across the failure.
    if (frame.Error() != 0) {
        ++framesFailed_;
    } else {
        ++framesLeft_;
        effectWord_ = frame.EffectWord;
        frameTimes_[frameTimeCount_++ % FrameTimeCapacity] = nowUs;
        if (haveLastFrame_) {
            gaps_[gapCount_++ % IntervalCapacity] = {.AtUs = nowUs, .GapUs = nowUs - lastFrameUs_};
        }
        haveLastFrame_ = true;
        lastFrameUs_ = nowUs;
        TakeSample(nowUs);
    }
    // What it carried, for the diagnostics' trace.
    trace_[traceCount_++ % TraceCapacity] = {nowUs, frame.Facts.Sent};
}

void SessionStatistics::NoteAck(std::int64_t nowMs) {
    ++acks_;
    if (firstAckMs_ < 0) firstAckMs_ = nowMs;
    lastAckMs_ = nowMs;
}

void SessionStatistics::NoteSettings(QString path, bool fileRead,
                                     std::vector<SettingInForce> settings) {
    settingsPath_ = std::move(path);
    settingsFileRead_ = fileRead;
    settings_ = std::move(settings);
}

// Stores at most one sample per 50 ms: after one at 100,000 us, a call at 140,000 is skipped and
// one at 150,000 is kept. A full ring of 64 therefore spans at least 3.15 s, well over the
// one-second rate window.
void SessionStatistics::TakeSample(std::int64_t nowUs) {
    if (sampleCount_ > 0 &&
        nowUs - samples_[(sampleCount_ - 1) % SampleCapacity].AtUs < SampleSpacingUs)
        return;
    samples_[sampleCount_++ % SampleCapacity] = {nowUs, messages_};
}

void SessionStatistics::Fill(DiagnosticsSnapshot& s, std::int64_t nowUs,
                             const Controller& controller, std::uint64_t traceSince) {
    s.Messages = messages_;
    s.Dropped = dropped_;
    s.Refused = refused_;
    s.HaveSender = haveSender_;
    if (haveSender_) {
        s.SenderAddress = QString::fromStdString(FormatIpv4(sender_.Ip));
        s.SenderPort = sender_.Port;
        s.SenderRefused = senderRefused_;
    }

    // Message rates against the newest sample at least a window old, or the
    // oldest there is while the session is younger than that.
    const std::size_t kept = std::min(sampleCount_, SampleCapacity);
    std::optional<Sample> base;
    for (std::size_t i = 0; i < kept; ++i) {
        const Sample& sample = samples_[(sampleCount_ - 1 - i) % SampleCapacity];
        // A sample taken at this very moment leaves no elapsed time to divide by.
        if (sample.AtUs >= nowUs) continue;
        base = sample;
        // With nowUs at 5,000,000 and samples at 4,900,000, 4,300,000 and 3,950,000, the walk
        // stops at the last; 21 messages since then over 1.05 s give 20 per second.
        if (sample.AtUs <= nowUs - RateWindowUs) break;
    }
    // A base only moments old would turn one datagram into a huge rate.
    if (base && nowUs - base->AtUs >= SampleSpacingUs) {
        const double seconds = static_cast<double>(nowUs - base->AtUs) / 1e6;
        for (std::size_t k = 0; k < MessageKindCount; ++k)
            s.MessagesPerSecond[k] =
                static_cast<double>(messages_[k] - base->Messages[k]) / seconds;
    }
    // Keeps samples coming for later snapshots even while no frames leave.
    TakeSample(nowUs);

    // Frames: the rate between the first and last frame of the last second,
    // so that a steady cycle reads exactly its rate whatever the moment.
    s.AtUs = nowUs;
    // At most the ring's 512 points, and after the first snapshot the few
    // since the last one: one bounded allocation in the session's thread.
    std::size_t first = traceCount_ - std::min(traceCount_, TraceCapacity);
    // These are frame numbers, not slots: with 700 traced, the ring holds 188 to 699. A traceSince
    // of 650 starts there, and one beyond 700 is cut to 700, which yields an empty trace.
    first = std::max<std::size_t>(first, std::min<std::uint64_t>(traceSince, traceCount_));
    while (first < traceCount_ && trace_[first % TraceCapacity].AtUs <= nowUs - TraceWindowUs)
        ++first;
    // The number of the first point in Trace, so TraceFrom plus the trace's size is the traceSince
    // that fetches only newer frames.
    s.TraceFrom = first;
    s.Trace.clear();
    s.Trace.reserve(traceCount_ - first);
    for (std::size_t i = first; i < traceCount_; ++i)
        s.Trace.push_back(trace_[i % TraceCapacity]);
    s.FramesLeft = framesLeft_;
    s.FramesFailed = framesFailed_;
    s.EffectWord = effectWord_;
    std::size_t inWindow = 0;
    std::int64_t newest = 0, oldest = 0;
    for (std::size_t i = 0; i < std::min(frameTimeCount_, FrameTimeCapacity); ++i) {
        const std::int64_t t = frameTimes_[(frameTimeCount_ - 1 - i) % FrameTimeCapacity];
        if (t <= nowUs - RateWindowUs) break;
        if (inWindow++ == 0) newest = t;
        oldest = t;
    }
    // There is one interval fewer than frames: 20 frames 50 ms apart span 950,000 us, and 19 * 1e6
    // / 950,000 is exactly 20. A single frame, or frames with equal times, read as 0.
    s.FramesPerSecond = inWindow >= 2 && newest > oldest ? static_cast<double>(inWindow - 1) * 1e6 /
                                                               static_cast<double>(newest - oldest)
                                                         : 0.0;

    std::vector<std::int64_t> gaps;
    gaps.reserve(std::min(gapCount_, IntervalCapacity));
    for (std::size_t i = 0; i < std::min(gapCount_, IntervalCapacity); ++i) {
        const Gap& g = gaps_[(gapCount_ - 1 - i) % IntervalCapacity];
        if (g.AtUs <= nowUs - IntervalWindowUs) break;
        gaps.push_back(g.GapUs);
    }
    const IntervalFigures figures = SummarizeIntervals(gaps, ExpectedGapUs, 1000);
    s.Intervals = {.Count = figures.Count,
                   .MedianMs = figures.MedianMs,
                   .P99Ms = figures.P99Ms,
                   .MaxMs = figures.MaxMs};

    s.Acks = acks_;
    s.ControllerDatagramsRefused = controllerRefused_;
    s.FirstAckMs = firstAckMs_;
    s.LastAckMs = lastAckMs_;

    const MotionSettings& settings = controller.Settings();
    s.SentPulses = controller.SentPulses();
    s.CommandedPulses = controller.CommandedPulses();
    s.StrokeBottom = settings.StrokeBottom;
    s.StrokeTop = settings.StrokeTop;
    s.MaxStepPulses = settings.MaxStepPulses;
    s.Prepared = controller.State().Prepared;
    s.RampActive = controller.State().RampActive;
    s.SelfTestRunning = controller.SelfTestRunning();
    s.MotionTimeoutMs = EffectiveMotionTimeoutMs(settings);
    s.Watch = controller.State().Watch;
    s.SettingsPath = settingsPath_;
    s.SettingsFileRead = settingsFileRead_;
    s.Settings = settings_;
}

} // namespace kestrel
