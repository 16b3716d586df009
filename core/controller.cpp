#include "core/controller.h"

#include "kinematics/direct_inputs.h"
#include "kinematics/int32_math.h"
#include "kinematics/three_actuator.h"
#include "net/controller_frames.h"
#include "net/motion_message.h"

namespace kestrel {

ActuatorPulses CurrentPulses{};
ActuatorPulses RampTarget{};
ActuatorPulses RampIncrement{};
std::uint8_t MotorReady = 0;
std::int32_t MinSum = 0;
std::int32_t MaxSum = 0;

Controller::Controller(ControllerPort& port) : port_(port) {
    CurrentPulses = {};
    RampTarget = {};
    RampIncrement = {};
}

void Controller::LoadMotionSettings(const MotionSettings& settings) {
    Settings = settings;
    MaxSum = settings.MaxSum;
    MinSum = settings.MinSum;
    State.FullTimeMs = settings.FullTimeMs;
    Effects.EFFECT1BIT = settings.EFFECT1BIT;
    Effects.EFFECT2BIT = settings.EFFECT2BIT;
    Effects.Effect2Counter = 0;
    Effects.Effect1Counter = 0;
}

void Controller::StartOutputCycle() { port_.StartTimer(OutputTimer, State.TickPeriodMs); }

void Controller::StopOutputCycle() { port_.StopTimer(OutputTimer); }

void Controller::OnTimer(int id) {
    switch (id) {
    case OutputTimer: OnOutputTick(); break;
    case RampTimer: OnRampTick(); break;
    case SelfTestTimer:
        if (!selfTestRunning_) break;
        if (selfTestFallNext_)
            StartFallRamp();
        else
            StartRiseRamp();
        selfTestFallNext_ = !selfTestFallNext_;
        break;
    default: break;
    }
}

void Controller::OnOutputTick() {
    if (State.RampActive == 1) return; // the ramp's own ticks send the frames
    Effects.DecayEffectCounters();
    SendPositionFrame(CurrentPulses, State.TickPeriodMs);
}

void Controller::OnRampTick() {
    ++State.RampStepIndex;
    if (State.RampStepIndex < State.RampStepCount) {
        for (int i = 0; i < 6; ++i) CurrentPulses[i] = WrapAdd(CurrentPulses[i], RampIncrement[i]);
    } else {
        CurrentPulses = RampTarget;
        port_.StopTimer(RampTimer);
        State.RampActive = 0;
    }
    SendPositionFrame(CurrentPulses, State.TickPeriodMs);
}

std::int32_t Controller::MiddlePulses() const {
    return TruncToInt32(static_cast<double>(WrapSub(MaxSum, MinSum)) * 0.5 + MinSum);
}

void Controller::StartRamp(std::int32_t target, std::int32_t stepCount, std::int32_t prepared,
                           const char* status) {
    // A ramp time below one tick would give no step at all: make it one step
    // that lands on the target at the first tick. Negative counts need nothing:
    // their first tick is already the last step.
    State.RampStepCount = stepCount == 0 ? 1 : stepCount;
    State.Prepared = prepared;
    State.RampStepIndex = 0;
    RampTarget.fill(target);
    for (int i = 0; i < 6; ++i)
        RampIncrement[i] = WrapDiv(WrapSub(RampTarget[i], CurrentPulses[i]), State.RampStepCount);
    port_.StartTimer(RampTimer, State.TickPeriodMs);
    State.RampActive = 1;
    port_.ShowStatus(status);
}

void Controller::StartPrepareRamp() {
    StartRamp(MiddlePulses(), State.FullTimeMs / 2 / State.TickPeriodMs, 1, StatusPreparing);
}

void Controller::StartRiseRamp() {
    StartRamp(MaxSum, State.FullTimeMs / State.TickPeriodMs, 0, StatusRising);
}

void Controller::StartFallRamp() {
    StartRamp(MinSum, State.FullTimeMs / State.TickPeriodMs, 0, StatusFalling);
}

void Controller::RunSelfTest() {
    if (selfTestRunning_) {
        StopSelfTest();
        return;
    }
    selfTestRunning_ = true;
    selfTestFallNext_ = true;
    StartRiseRamp();
    port_.StartTimer(SelfTestTimer, SelfTestPeriodMs);
}

void Controller::StopSelfTest() {
    if (!selfTestRunning_) return;
    selfTestRunning_ = false;
    port_.StopTimer(SelfTestTimer);
}

void Controller::OperatorPrepare() {
    StopSelfTest();
    StartPrepareRamp();
}

void Controller::OperatorRise() {
    StopSelfTest();
    StartRiseRamp();
}

void Controller::OperatorFall() {
    StopSelfTest();
    StartFallRamp();
}

void Controller::OperatorEStop() {
    StopSelfTest();
    SendEStopFrame();
}

void Controller::OperatorEStopRelease() { SendEStopReleaseFrame(); }

void Controller::SendPositionFrame(const ActuatorPulses& positions, std::int32_t interval) {
    const PositionFrame frame = BuildPositionFrame(positions, interval, Effects.EffectFlags);
    port_.SendToController(frame);
}

void Controller::SendEStopFrame() { port_.SendToController(EStopFrame); }

void Controller::SendEStopReleaseFrame() { port_.SendToController(EStopReleaseFrame); }

void Controller::CheckControllerAck(std::span<const std::uint8_t> bytes) {
    if (IsControllerAck(bytes)) MotorReady = 1;
}

void Controller::ParseMotionMessage(std::span<const std::uint8_t> bytes) {
    const MotionMessage m = kestrel::ParseMotionMessage(bytes);
    const auto& v = m.values;
    switch (m.kind) {
    case MessageKind::Dropped: return;
    case MessageKind::Handle:
        Inputs.HandleFront = v[0];
        Inputs.HandleBack = v[1];
        Inputs.HandleLeft = v[2];
        Inputs.HandleRight = v[3];
        Effects.NoteMotionData();
        SolveHandleInputs();
        return;
    case MessageKind::SixAxis:
        for (int i = 0; i < 6; ++i) Inputs.SixAxis[i] = v[i];
        Effects.NoteMotionData();
        ApplySixAxisInputs();
        return;
    case MessageKind::ThreeAxis:
        for (int i = 0; i < 3; ++i) Inputs.ThreeAxis[i] = v[i];
        Effects.NoteMotionData();
        ApplyThreeAxisInputs();
        return;
    case MessageKind::ThreeAxisPose:
        Inputs.PoseZ = v[0];
        Inputs.PoseU = v[1];
        Inputs.PoseV = v[2];
        Inputs.PoseX = Inputs.PoseY = Inputs.PoseW = 0;
        Effects.NoteMotionData();
        SolveThreeActuatorPose();
        return;
    case MessageKind::SixAxisPose:
        Inputs.PoseX = v[0];
        Inputs.PoseY = v[1];
        Inputs.PoseZ = v[2];
        Inputs.PoseU = v[3];
        Inputs.PoseV = v[4];
        Inputs.PoseW = v[5];
        Effects.NoteMotionData();
        SolveSixActuatorPose();
        return;
    case MessageKind::Run: Effects.NoteRunStop(0); return;
    case MessageKind::Stop: Effects.NoteRunStop(1); return;
    }
}

bool Controller::PassesPreparedGate() {
    if (State.Prepared != 0) return true;
    port_.ShowStatus(StatusNotReady);
    return false;
}

void Controller::ApplySixAxisInputs() {
    if (!PassesPreparedGate()) return;
    ApplySixAxis(Inputs, CurrentStroke(), CurrentPulses);
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::ApplyThreeAxisInputs() {
    if (!PassesPreparedGate()) return;
    ApplyThreeAxis(Inputs, CurrentStroke(), CurrentPulses);
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::SolveThreeActuatorPose() {
    if (!PassesPreparedGate()) return;
    SolveAttitude(Inputs, CurrentStroke(), CurrentPulses);
}

void Controller::SolveHandleInputs() {
    if (!PassesPreparedGate()) return;
    SolveHandle(Inputs, CurrentStroke(), CurrentPulses);
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::SolveSixActuatorPose() {
    Pose = ScalePoseInputs(Inputs); // runs ahead of the gate
    if (!PassesPreparedGate()) return;
    SolveSixActuatorLegs(Pose, CurrentStroke(), CurrentPulses);
}

void Controller::ActuatorJog(std::int32_t sliderValue, const std::array<bool, 6>& ticked) {
    bool any = false;
    const std::int32_t position = WrapMul(WrapSub(100, sliderValue), MaxSum / 100);
    for (int i = 0; i < 6; ++i) {
        if (!ticked[i]) continue;
        CurrentPulses[i] = position;
        any = true;
    }
    if (any) SendPositionFrame(CurrentPulses, 50);
}

} // namespace kestrel
