#include "core/controller.h"

#include "kinematics/direct_inputs.h"
#include "kinematics/int32_math.h"
#include "kinematics/three_actuator.h"
#include "net/controller_frames.h"

namespace kestrel {

namespace {

// One frame's move toward the commanded position, at most maxStep pulses.
std::int32_t StepToward(std::int32_t from, std::int32_t to, std::int32_t maxStep) noexcept {
    const std::int64_t gap = std::int64_t{to} - from;
    if (gap > maxStep) return static_cast<std::int32_t>(from + std::int64_t{maxStep});
    if (gap < -std::int64_t{maxStep})
        return static_cast<std::int32_t>(from - std::int64_t{maxStep});
    return to;
}

} // namespace

Controller::Controller(ControllerPort& port) : port_(port) {
    LoadSettings(MotionSettings{});
}

void Controller::LoadSettings(const MotionSettings& settings) {
    settings_ = settings;
    state_.FullTimeMs = settings.FullTimeMs;
    effects_.Effect1Number = settings.Effect1Number;
    effects_.Effect2Number = settings.Effect2Number;
    effects_.Effect2Counter = 0;
    effects_.Effect1Counter = 0;
    motionTimeoutMs_ = EffectiveLinkTimeoutMs(settings);
    if (motionTimeoutMs_ == 0)
        StopMotionWatch(MotionWatch::Off);
    else if (state_.Prepared && state_.Watch == MotionWatch::Off)
        state_.Watch = MotionWatch::Idle;
}

void Controller::StartOutputCycle() {
    port_.StartTimer(OutputTimer, state_.TickPeriodMs);
}

void Controller::StopOutputCycle() {
    port_.StopTimer(OutputTimer);
}

void Controller::OnTimer(int id) {
    switch (id) {
    case OutputTimer:
        OnOutputTick();
        break;
    case RampTimer:
        OnRampTick();
        break;
    case MotionWatchTimer:
        OnMotionWatchTimer();
        break;
    case SelfTestTimer:
        if (!selfTestRunning_) break;
        if (selfTestFallNext_)
            StartFallRamp();
        else
            StartRiseRamp();
        selfTestFallNext_ = !selfTestFallNext_;
        break;
    default:
        break;
    }
}

void Controller::OnOutputTick() {
    if (state_.RampActive) return; // the ramp's own ticks send the frames
    effects_.DecayEffectCounters();
    SendPositionFrame(state_.TickPeriodMs);
}

void Controller::OnRampTick() {
    ++state_.RampStepIndex;
    if (state_.RampStepIndex < state_.RampStepCount) {
        for (std::size_t i = 0; i < 6; ++i)
            commanded_[i] = WrapAdd(commanded_[i], rampIncrement_[i]);
    } else {
        commanded_ = rampTarget_;
        port_.StopTimer(RampTimer);
        state_.RampActive = false;
        port_.Report(ControllerEvent::RampLanded);
    }
    SendPositionFrame(state_.TickPeriodMs);
}

std::int32_t Controller::MiddlePulses() const {
    return TruncToInt32(static_cast<double>(WrapSub(settings_.StrokeTop, settings_.StrokeBottom)) *
                            0.5 +
                        settings_.StrokeBottom);
}

void Controller::StartRamp(std::int32_t target, std::int32_t stepCount, bool prepared) {
    // A ramp time below one tick would give no step at all: make it one step
    // that lands on the target at the first tick. Negative counts need nothing:
    // their first tick is already the last step.
    state_.RampStepCount = stepCount == 0 ? 1 : stepCount;
    state_.Prepared = prepared;
    state_.RampStepIndex = 0;
    rampTarget_.fill(target);
    for (std::size_t i = 0; i < 6; ++i)
        rampIncrement_[i] = WrapDiv(WrapSub(rampTarget_[i], commanded_[i]), state_.RampStepCount);
    port_.StartTimer(RampTimer, state_.TickPeriodMs);
    state_.RampActive = true;
}

void Controller::StartPrepareRamp() {
    // The supervisor waits for the game's first motion after every prepare.
    StopMotionWatch(motionTimeoutMs_ > 0 ? MotionWatch::Idle : MotionWatch::Off);
    StartRamp(MiddlePulses(), state_.FullTimeMs / 2 / state_.TickPeriodMs, true);
    port_.Report(ControllerEvent::PrepareRamp);
}

void Controller::StartRiseRamp() {
    StopMotionWatch(MotionWatch::Off);
    StartRamp(settings_.StrokeTop, state_.FullTimeMs / state_.TickPeriodMs, false);
    port_.Report(ControllerEvent::RiseRamp);
}

void Controller::StartFallRamp() {
    StopMotionWatch(MotionWatch::Off);
    StartRamp(settings_.StrokeBottom, state_.FullTimeMs / state_.TickPeriodMs, false);
    port_.Report(ControllerEvent::FallRamp);
}

void Controller::ToggleSelfTest() {
    if (selfTestRunning_) {
        StopSelfTest();
        return;
    }
    selfTestRunning_ = true;
    selfTestFallNext_ = true;
    port_.Report(ControllerEvent::SelfTestStarted);
    StartRiseRamp();
    port_.StartTimer(SelfTestTimer, SelfTestPeriodMs);
}

void Controller::StopSelfTest() {
    if (!selfTestRunning_) return;
    selfTestRunning_ = false;
    port_.StopTimer(SelfTestTimer);
    port_.Report(ControllerEvent::SelfTestStopped);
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
    port_.SendToController(EStopFrame);
    port_.Report(ControllerEvent::EStop);
}

void Controller::OperatorEStopRelease() {
    port_.SendToController(EStopReleaseFrame);
    port_.Report(ControllerEvent::EStopRelease);
}

void Controller::SendPositionFrame(std::int32_t interval) {
    if (settings_.MaxStepPulses > 0) {
        for (std::size_t i = 0; i < 6; ++i)
            sent_[i] = StepToward(sent_[i], commanded_[i], settings_.MaxStepPulses);
    } else {
        sent_ = commanded_;
    }
    const PositionFrame frame = BuildPositionFrame(sent_, interval, effects_.EffectFlags);
    port_.SendToController(frame);
}

void Controller::HandleControllerDatagram(std::span<const std::uint8_t> bytes) {
    if (!IsControllerAck(bytes) || ackSeen_) return;
    ackSeen_ = true;
    port_.Report(ControllerEvent::FirstControllerAck);
}

MessageKind Controller::HandleMotionMessage(std::span<const std::uint8_t> bytes) {
    const MotionMessage m = ParseMotionMessage(bytes);
    const auto& v = m.values;
    switch (m.kind) {
    case MessageKind::Dropped:
        break;
    case MessageKind::Handle:
        inputs_.HandleFront = v[0];
        inputs_.HandleBack = v[1];
        inputs_.HandleLeft = v[2];
        inputs_.HandleRight = v[3];
        effects_.NoteMotionData();
        SolveHandleInputs();
        break;
    case MessageKind::SixAxis:
        for (std::size_t i = 0; i < 6; ++i)
            inputs_.SixAxis[i] = v[i];
        effects_.NoteMotionData();
        ApplySixAxisInputs();
        break;
    case MessageKind::ThreeAxis:
        for (std::size_t i = 0; i < 3; ++i)
            inputs_.ThreeAxis[i] = v[i];
        effects_.NoteMotionData();
        ApplyThreeAxisInputs();
        break;
    case MessageKind::ThreeAxisPose:
        inputs_.PoseZ = v[0];
        inputs_.PoseU = v[1];
        inputs_.PoseV = v[2];
        inputs_.PoseX = inputs_.PoseY = inputs_.PoseW = 0;
        effects_.NoteMotionData();
        SolveThreeActuatorPose();
        break;
    case MessageKind::SixAxisPose:
        inputs_.PoseX = v[0];
        inputs_.PoseY = v[1];
        inputs_.PoseZ = v[2];
        inputs_.PoseU = v[3];
        inputs_.PoseV = v[4];
        inputs_.PoseW = v[5];
        effects_.NoteMotionData();
        SolveSixActuatorPose();
        break;
    case MessageKind::Run:
        effects_.NoteRunStop(0);
        break;
    case MessageKind::Stop:
        effects_.NoteRunStop(1);
        break;
    }
    return m.kind;
}

bool Controller::PassesPreparedGate() {
    if (state_.Prepared) return true;
    port_.Report(ControllerEvent::GateRefused);
    return false;
}

void Controller::AfterGameMoved() {
    if (state_.RampActive) {
        // The game's pose is where the platform must be: adding the ramp's
        // increments on top of it, or landing the ramp over it, would drive
        // the actuators past the stroke or jerk them back to the middle.
        port_.StopTimer(RampTimer);
        state_.RampActive = false;
        port_.Report(ControllerEvent::RampTakenOver);
    }
    if (motionTimeoutMs_ <= 0) return;
    lastGameMotionMs_ = port_.NowMs();
    if (state_.Watch == MotionWatch::Silent) {
        state_.Watch = MotionWatch::Watching;
        port_.Report(ControllerEvent::GameResumed);
    }
    state_.Watch = MotionWatch::Watching;
    if (!motionTimerRunning_) {
        port_.StartTimer(MotionWatchTimer, motionTimeoutMs_);
        motionTimerRunning_ = true;
    }
}

void Controller::OnMotionWatchTimer() {
    // The timer is re-armed for the time left rather than restarted by every
    // message, so a fast game costs one wake-up per timeout, not one per
    // message.
    const std::int64_t silentMs = port_.NowMs() - lastGameMotionMs_;
    if (state_.Watch != MotionWatch::Watching) {
        StopMotionWatch(state_.Watch);
        return;
    }
    if (silentMs < motionTimeoutMs_) {
        port_.StartTimer(MotionWatchTimer, static_cast<int>(motionTimeoutMs_ - silentMs));
        return;
    }
    StopMotionWatch(MotionWatch::Silent);
    StartRamp(MiddlePulses(), state_.FullTimeMs / 2 / state_.TickPeriodMs, true);
    port_.Report(ControllerEvent::GameSilent);
}

void Controller::StopMotionWatch(MotionWatch next) {
    if (motionTimerRunning_) {
        port_.StopTimer(MotionWatchTimer);
        motionTimerRunning_ = false;
    }
    state_.Watch = next;
}

void Controller::ApplySixAxisInputs() {
    if (!PassesPreparedGate()) return;
    ApplySixAxis(inputs_, CurrentStroke(), commanded_);
    AfterGameMoved();
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::ApplyThreeAxisInputs() {
    if (!PassesPreparedGate()) return;
    ApplyThreeAxis(inputs_, CurrentStroke(), commanded_);
    AfterGameMoved();
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::SolveThreeActuatorPose() {
    if (!PassesPreparedGate()) return;
    SolveAttitude(inputs_, CurrentStroke(), commanded_);
    AfterGameMoved();
}

void Controller::SolveHandleInputs() {
    if (!PassesPreparedGate()) return;
    SolveHandle(inputs_, CurrentStroke(), commanded_);
    AfterGameMoved();
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::SolveSixActuatorPose() {
    pose_ = ScalePoseInputs(inputs_); // runs ahead of the gate
    if (!PassesPreparedGate()) return;
    SolveSixActuatorLegs(pose_, CurrentStroke(), commanded_);
    AfterGameMoved();
}

void Controller::Jog(std::int32_t sliderValue, const std::array<bool, 6>& ticked) {
    bool any = false;
    const std::int32_t position = WrapMul(WrapSub(100, sliderValue), settings_.StrokeTop / 100);
    for (std::size_t i = 0; i < 6; ++i) {
        if (!ticked[i]) continue;
        commanded_[i] = position;
        any = true;
    }
    if (any) SendPositionFrame(OutputPeriodMs);
}

} // namespace kestrel
