#pragma once
// The console's controller: the 50 ms output cycle, the operator ramps, the
// effect outputs, the motion inputs and the solvers behind the prepared gate.
// Single-threaded; it reaches the world only through ControllerPort.
#include <cstdint>
#include <span>

#include "core/controller_port.h"
#include "core/effect_outputs.h"
#include "core/platform_state.h"
#include "core/settings.h"
#include "kinematics/motion_inputs.h"
#include "kinematics/six_actuator.h"
#include "net/datagram_sink.h"

namespace kestrel {

inline constexpr const char* StatusNotReady = "未准备好";
inline constexpr const char* StatusPreparing = "中位准备";
inline constexpr const char* StatusRising = "升到高位";
inline constexpr const char* StatusFalling = "回到低位";

class Controller : public DatagramSink {
public:
    // Clears the process-wide positions, ramp target and increments.
    explicit Controller(ControllerPort& port);

    MotionSettings Settings;
    PlatformState State;
    EffectOutputs Effects;
    MotionInputs Inputs;
    PoseVector Pose;

    // Takes the settings and clears both effect counters.
    void LoadMotionSettings(const MotionSettings& settings);

    void StartOutputCycle();
    void StopOutputCycle();
    void OnTimer(int id);
    void OnOutputTick();
    void OnRampTick();

    std::int32_t MiddlePulses() const;
    void StartPrepareRamp();
    void StartRiseRamp();
    void StartFallRamp();
    // Alternates rise and fall every 1.5 s; a second call ends it.
    void RunSelfTest();
    void StopSelfTest();
    bool SelfTestRunning() const { return selfTestRunning_; }

    // The operator's buttons. Each ends a running self-test first, so that
    // the self-test can never overrule the operator 1.5 s later.
    void OperatorPrepare();
    void OperatorRise();
    void OperatorFall();
    void OperatorEStop();
    void OperatorEStopRelease();

    void SendPositionFrame(const ActuatorPulses& positions, std::int32_t interval);
    void SendEStopFrame();
    void SendEStopReleaseFrame();
    void CheckControllerAck(std::span<const std::uint8_t> bytes) override;
    void ParseMotionMessage(std::span<const std::uint8_t> bytes) override;

    void ApplySixAxisInputs();
    void ApplyThreeAxisInputs();
    void SolveThreeActuatorPose();
    void SolveHandleInputs();
    void SolveSixActuatorPose();

    // The hidden jog: ticked actuators go to (100 - slider) * (MaxSum / 100)
    // in 32-bit integers and one frame leaves at once.
    void ActuatorJog(std::int32_t sliderValue, const std::array<bool, 6>& ticked);

private:
    void StartRamp(std::int32_t target, std::int32_t stepCount, std::int32_t prepared,
                   const char* status);
    bool PassesPreparedGate();
    Stroke CurrentStroke() const { return {MinSum, MaxSum}; }

    ControllerPort& port_;
    bool selfTestRunning_ = false;
    bool selfTestFallNext_ = false;
};

} // namespace kestrel
