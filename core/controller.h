#pragma once
// The console's controller: the 50 ms output cycle, the operator ramps, the
// effect outputs, the motion inputs and the solvers behind the prepared gate,
// and the safety supervisor (ramp take-over, the park when the game falls silent, speed limit).
// Single-threaded; it reaches the world only through ControllerPort and owns
// all of its state.
#include <array>
#include <cstdint>
#include <span>

#include "core/controller_port.h"
#include "core/effect_outputs.h"
#include "core/platform_state.h"
#include "core/settings.h"
#include "kinematics/motion_inputs.h"
#include "kinematics/six_actuator.h"
#include "net/motion_message.h"

namespace kestrel {

class Controller {
  public:
    explicit Controller(ControllerPort& port);
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Takes the settings and clears both effect counters.
    void LoadSettings(const MotionSettings& settings);
    const MotionSettings& Settings() const { return settings_; }

    void StartOutputCycle();
    void StopOutputCycle();
    void OnTimer(int id);

    std::int32_t MiddlePulses() const;

    // The operator's buttons. Each ramp and the emergency stop end a running
    // self-test first, so that it can never overrule the operator 1.5 s later.
    void OperatorPrepare();
    void OperatorRise();
    void OperatorFall();
    void OperatorEStop();
    void OperatorEStopRelease();
    // Alternates rise and fall every 1.5 s; a second call ends it.
    void ToggleSelfTest();
    void StopSelfTest();
    bool SelfTestRunning() const { return selfTestRunning_; }
    // The hidden six-axis test: solves the pose held in the inputs.
    void SixAxisTest() { SolveSixActuatorPose(); }
    // The hidden jog: ticked actuators go to (100 - slider) * (top / 100) in
    // 32-bit integers and one frame leaves at once.
    void Jog(std::int32_t sliderValue, const std::array<bool, 6>& ticked);

    // A datagram from a game; returns what the parser made of it.
    MessageKind HandleMotionMessage(std::span<const std::uint8_t> bytes);
    // A datagram on the motor endpoint: only the acknowledgement counts.
    void HandleControllerDatagram(std::span<const std::uint8_t> bytes);

    // The window's read-back of its input boxes.
    void SetInputs(const MotionInputs& inputs) { inputs_ = inputs; }

    const MotionInputs& Inputs() const { return inputs_; }
    const PoseVector& Pose() const { return pose_; }
    const EffectOutputs& Effects() const { return effects_; }
    const PlatformState& State() const { return state_; }
    // Where solvers, ramps and the jog put the actuators.
    const ActuatorPulses& CommandedPulses() const { return commanded_; }
    // What the last position frame carried; behind the commanded positions
    // only while the speed limit holds them back.
    const ActuatorPulses& SentPulses() const { return sent_; }
    bool ControllerAckSeen() const { return ackSeen_; }

  private:
    void OnOutputTick();
    void OnRampTick();
    void OnMotionWatchTimer();
    void StartRamp(std::int32_t target, std::int32_t stepCount, bool prepared);
    void StartPrepareRamp();
    void StartRiseRamp();
    void StartFallRamp();
    void SendPositionFrame(std::int32_t interval);
    bool PassesPreparedGate();
    // A gated write of the positions by a game (or the six-axis test) ends
    // a running ramp and feeds the motion watch.
    void AfterGameMoved();
    void StopMotionWatch(MotionWatch next);

    void ApplySixAxisInputs();
    void ApplyThreeAxisInputs();
    void SolveThreeActuatorPose();
    void SolveHandleInputs();
    void SolveSixActuatorPose();

    Stroke CurrentStroke() const { return {settings_.StrokeBottom, settings_.StrokeTop}; }

    ControllerPort& port_;
    MotionSettings settings_;
    PlatformState state_;
    EffectOutputs effects_;
    MotionInputs inputs_;
    PoseVector pose_;
    ActuatorPulses commanded_{};
    ActuatorPulses sent_{};
    ActuatorPulses rampTarget_{};
    ActuatorPulses rampIncrement_{};
    std::int32_t motionTimeoutMs_ = 0;
    std::int64_t lastGameMotionMs_ = 0;
    bool motionTimerRunning_ = false;
    bool ackSeen_ = false;
    bool selfTestRunning_ = false;
    bool selfTestFallNext_ = false;
};

} // namespace kestrel
