#include "tools/replay/replay_plot.h"

#include <algorithm>
#include <cmath>

#include "recording/replay.h"
#include "tools/replay/replay_report.h"

namespace kestrel::tools {
namespace {

// The commands worth a line in the picture: what the operator pressed, and
// the program's own start after an unclean end. Inputs and the output
// cycle's start and stop say nothing about motion.
bool Marked(rec::Command c) {
    switch (c) {
    case rec::Command::SetInputs:
    case rec::Command::StartOutputCycle:
    case rec::Command::StopOutputCycle:
    case rec::Command::Start:
        return false;
    default:
        return true;
    }
}

bool SafetyEvent(std::uint16_t code) {
    switch (code) {
    case static_cast<std::uint16_t>(ControllerEvent::GameSilent):
    case static_cast<std::uint16_t>(ControllerEvent::GameResumed):
    case static_cast<std::uint16_t>(ControllerEvent::FallAfterUncleanEnd):
    case static_cast<std::uint16_t>(rec::SessionEvent::ControllerLinkDown):
    case static_cast<std::uint16_t>(rec::SessionEvent::SenderRefused):
        return true;
    default:
        // The emergency stop shows as its frame's red line already.
        return false;
    }
}

} // namespace

ReplayPlot MakeReplayPlot(const rec::Recording& recording, std::optional<double> from,
                          std::optional<double> to) {
    ReplayPlot plot;
    const MotionSettings settings = rec::RecordedSettings(recording.Head);
    plot.StrokeMin = std::min(settings.StrokeBottom, settings.StrokeTop);
    plot.StrokeMax = std::max(settings.StrokeBottom, settings.StrokeTop);
    if (plot.StrokeMin == plot.StrokeMax) ++plot.StrokeMax;
    const std::int64_t lo = from ? std::llround(*from * 1e6) : INT64_MIN;
    const std::int64_t hi = to ? std::llround(*to * 1e6) : INT64_MAX;
    bool afterJog = false;   // the last mark was a jog's
    bool unsentOpen = false; // the last frame never left
    for (const rec::Record& r : recording.Records) {
        if (r.T < lo || r.T > hi) continue;
        const double t = static_cast<double>(r.T) / 1e6;
        switch (r.Kind) {
        case rec::RecordKind::Frame: {
            const auto f = rec::ReadFrame(r);
            if (!f) break;
            if (f->Type != rec::FrameType::Position) {
                plot.Estops.push_back({t, f->Type == rec::FrameType::EStopRelease});
                break;
            }
            plot.Sent.push_back({t, f->Facts.Sent, FrameEffects(*f)});
            plot.Extras.Commanded.push_back({t, f->Facts.Commanded, 0});
            // A frame that never left holds its stretch until the next frame.
            auto& unsent = plot.Extras.Unsent;
            if (unsentOpen && !unsent.empty()) unsent.back().second = t;
            unsentOpen = f->Facts.SendError != 0;
            if (unsentOpen) {
                ++plot.UnsentFrames;
                if (unsent.empty() || unsent.back().second < t) unsent.emplace_back(t, t);
            }
            break;
        }
        case rec::RecordKind::Command: {
            const auto c = rec::ReadCommand(r);
            if (!c || !Marked(c->Code)) break;
            // A slider drag is many jogs: one line where it starts.
            if (c->Code == rec::Command::Jog && afterJog) break;
            afterJog = c->Code == rec::Command::Jog;
            plot.Extras.Marks.push_back(
                {t, QString::fromStdString(std::string(rec::CommandName(c->Code))),
                 PlotMark::What::Command});
            break;
        }
        case rec::RecordKind::Event: {
            const auto e = rec::ReadEvent(r);
            if (!e || !SafetyEvent(e->Code)) break;
            afterJog = false;
            plot.Extras.Marks.push_back(
                {t, QString::fromStdString(rec::EventName(e->Code)), PlotMark::What::Safety});
            break;
        }
        default:
            break;
        }
    }
    // The last frame that never left: one output period wide.
    if (unsentOpen && !plot.Extras.Unsent.empty()) plot.Extras.Unsent.back().second += 0.05;
    return plot;
}

QImage DrawReplayPlot(const ReplayPlot& plot, const QString& title, QSize size) {
    return DrawTracePlot(plot.Sent, plot.Estops, plot.StrokeMin, plot.StrokeMax, title, size,
                         plot.Extras);
}

} // namespace kestrel::tools
