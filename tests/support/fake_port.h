#pragma once
// A ControllerPort in virtual time: timers are deadlines on a fake clock,
// frames, events and the status line they set are recorded.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/controller.h"
#include "net/controller_frames.h"
#include "support/virtual_timers.h"

namespace kestrel::test {

struct SentFrame {
    std::int64_t AtMs;
    std::vector<std::uint8_t> Bytes;
    friend bool operator==(const SentFrame&, const SentFrame&) = default;
};

class FakePort : public ControllerPort {
  public:
    Controller* Attached = nullptr; // the controller its ticks go to
    VirtualTimers Timers;
    std::int64_t& Clock = Timers.NowMs; // milliseconds
    std::vector<SentFrame> Sent;
    std::vector<OperatorStatus> Statuses;
    std::vector<ControllerEvent> Events;
    int ShowInputsCalls = 0;

    void StartTimer(int id, int periodMs) override { Timers.Start(id, periodMs); }
    void StopTimer(int id) override { Timers.Stop(id); }
    void SendToController(std::span<const std::uint8_t> b) override {
        Sent.push_back({Clock, {b.begin(), b.end()}});
    }
    void ShowInputs() override { ++ShowInputsCalls; }
    void Report(ControllerEvent e) override {
        Events.push_back(e);
        if (const auto status = StatusAfter(e)) Statuses.push_back(*status);
    }
    std::int64_t NowMs() const override { return Timers.NowMs; }

    bool TimerRunning(int id) const { return Timers.Running(id); }
    void Advance(std::int64_t ms) {
        Timers.Advance(ms, [this](int id) { Attached->OnTimer(id); });
    }
};

inline MessageKind SendText(Controller& c, std::string_view text) {
    return c.HandleMotionMessage({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Puts every actuator at `pulses` through the controller's own operations:
// a one-step ramp over a stroke of zero width there. The settings are left
// as given, the gate open or closed as asked, the recorders empty.
inline void PlaceAt(Controller& c, FakePort& port, std::int32_t pulses, bool prepared,
                    const MotionSettings& settings = {}) {
    MotionSettings here = settings;
    here.StrokeBottom = here.StrokeTop = pulses;
    here.FullTimeMs = 0;
    c.LoadSettings(here);
    if (prepared)
        c.OperatorPrepare();
    else
        c.OperatorFall();
    c.OnTimer(RampTimer); // the one-step ramp lands at once; no time passes
    c.LoadSettings(settings);
    port.Sent.clear();
    port.Statuses.clear();
    port.Events.clear();
    port.ShowInputsCalls = 0;
}

// Positions and effect word read back from a position frame.
inline std::int32_t FramePosition(const std::vector<std::uint8_t>& f, int actuator) {
    return DecodeFrame(f).Positions[static_cast<std::size_t>(actuator)];
}
inline std::uint16_t FrameEffects(const std::vector<std::uint8_t>& f) {
    return DecodeFrame(f).Effects;
}

} // namespace kestrel::test
