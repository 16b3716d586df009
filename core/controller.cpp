#include "core/controller.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "kinematics/direct_inputs.h"
#include "kinematics/int32_math.h"
#include "kinematics/stroke.h"
#include "kinematics/three_actuator.h"
#include "net/controller_frames.h"
#include "net/wire_addresses.h"

namespace kestrel {

namespace {

// One frame's move toward `to`, at most maxStep pulses.
std::int32_t StepToward(std::int32_t from, std::int32_t to, std::int32_t maxStep) noexcept {
    // In 64 bits, because the distance between two 32-bit positions can exceed 32 bits. From 100
    // toward 1000 with maxStep 300 the result is 400; a gap within maxStep lands on the target.
    const std::int64_t gap = std::int64_t{to} - from;
    if (gap > maxStep) return static_cast<std::int32_t>(from + std::int64_t{maxStep});
    if (gap < -std::int64_t{maxStep})
        return static_cast<std::int32_t>(from - std::int64_t{maxStep});
    return to;
}

} // namespace

// Loading default settings sets the values derived from them, the motion timeout and strokeFits_,
// before any event arrives.
Controller::Controller(ControllerPort& port) : port_(port) {
    LoadSettings(MotionSettings{});
}

void Controller::LoadSettings(const MotionSettings& settings) {
    if (settings.Interlocks != settings_.Interlocks)
        m_.Interlocks = FreshInterlocks(settings.Interlocks);
    interlocksOn_ = settings.Interlocks.Enabled;
    settings_ = settings;
    m_.State.FullTimeMs = settings.FullTimeMs;
    m_.Effects.Effect1Number = settings.Effect1Number;
    m_.Effects.Effect2Number = settings.Effect2Number;
    m_.Effects.Effect2Counter = 0;
    m_.Effects.Effect1Counter = 0;
    motionTimeoutMs_ = EffectiveMotionTimeoutMs(settings);
    strokeFits_ = StrokeWidthFits(settings.StrokeBottom, settings.StrokeTop);
    if (motionTimeoutMs_ == 0)
        StopMotionWatch(MotionWatch::Off);
    else if (m_.State.Prepared && m_.State.Watch == MotionWatch::Off)
        m_.State.Watch = MotionWatch::Idle;
}

void Controller::SetRules(std::uint32_t rules) noexcept {
    rules_ = std::clamp(rules, FirstRules, CurrentRules);
}

void Controller::StartOutputCycle() {
    port_.StartTimer(OutputTimer, m_.State.TickPeriodMs);
}

void Controller::StopOutputCycle() {
    port_.StopTimer(OutputTimer);
}

void Controller::OnTimer(int id) {
    if (interlocksOn_ && (id == OutputTimer || id == RampTimer)) ApplyInterlocks();
    switch (id) {
    case OutputTimer:
        // Repeated while the stop is open: a controller that missed the
        // first frame, or restarted, still stops.
        if (interlocksOn_ && m_.Interlocks.LocalStopLatched &&
            (m_.Interlocks.Open & InterlockBit(InterlockInput::LocalStop)) != 0)
            port_.SendToController(EStopFrame);
        OnOutputTick();
        break;
    case RampTimer:
        OnRampTick();
        break;
    case MotionWatchTimer:
        OnMotionWatchTimer();
        break;
    case SelfTestTimer:
        if (!m_.SelfTestRunning) break;
        if (m_.SelfTestFallNext)
            StartFallRamp();
        else
            StartRiseRamp();
        m_.SelfTestFallNext = !m_.SelfTestFallNext;
        break;
    default:
        break;
    }
}

void Controller::OnOutputTick() {
    if (m_.State.RampActive) return; // the ramp's own ticks send the frames
    m_.Effects.DecayEffectCounters();
    SendPositionFrame(m_.State.TickPeriodMs);
}

void Controller::OnRampTick() {
    // Steps before the last add the increment; the last one assigns the target itself, which makes
    // up for the remainder lost in the integer division. A move of 1000 in 3 steps goes 333, 666,
    // 1000.
    ++m_.State.RampStepIndex;
    if (m_.State.RampStepIndex < m_.State.RampStepCount) {
        for (std::size_t i = 0; i < 6; ++i)
            m_.Commanded[i] = WrapAdd(m_.Commanded[i], m_.RampIncrement[i]);
    } else {
        m_.Commanded = m_.RampTarget;
        port_.StopTimer(RampTimer);
        m_.State.RampActive = false;
        m_.State.Ramp = RampKind::None;
        port_.Report(ControllerEvent::RampLanded);
    }
    // With a speed limit this frame may still trail the target after the ramp has landed; the
    // output cycle's later frames close the gap.
    SendPositionFrame(m_.State.TickPeriodMs);
}

// Half the stroke's width above the bottom: for 1000 to 5000 that is 4000 * 0.5 + 1000 = 3000.
std::int32_t Controller::MiddlePulses() const {
    return TruncToInt32(static_cast<double>(WrapSub(settings_.StrokeTop, settings_.StrokeBottom)) *
                            0.5 +
                        settings_.StrokeBottom);
}

// Moves all six actuators from wherever Commanded stands to one target, so a new ramp may start in
// the middle of another and simply replaces it. A `prepared` of true opens the gate at once, not
// on landing: a game may take the ramp over on the way.
void Controller::StartRamp(RampKind kind, std::int32_t target, std::int32_t stepCount,
                           bool prepared) {
    OperatorTookPositions();
    m_.State.Ramp = kind;
    // A ramp time below one tick would give no step at all: make it one step
    // that lands on the target at the first tick. Negative counts need nothing:
    // their first tick is already the last step.
    m_.State.RampStepCount = stepCount == 0 ? 1 : stepCount;
    m_.State.Prepared = prepared;
    m_.State.RampStepIndex = 0;
    m_.RampTarget.fill(target);
    // From 2000 to 5000 in 100 steps each tick adds 30. The step count is never 0 here, so the
    // division is defined.
    for (std::size_t i = 0; i < 6; ++i)
        m_.RampIncrement[i] =
            WrapDiv(WrapSub(m_.RampTarget[i], m_.Commanded[i]), m_.State.RampStepCount);
    port_.StartTimer(RampTimer, m_.State.TickPeriodMs);
    m_.State.RampActive = true;
}

void Controller::StartPrepareRamp() {
    // The supervisor waits for the game's first motion after every prepare.
    StopMotionWatch(motionTimeoutMs_ > 0 ? MotionWatch::Idle : MotionWatch::Off);
    // The middle is half a stroke from either end, so the ramp gets half the full time: with 5000
    // ms and 50 ms ticks, 50 steps against the 100 of a rise or fall.
    StartRamp(RampKind::Prepare, MiddlePulses(), m_.State.FullTimeMs / 2 / m_.State.TickPeriodMs,
              true);
    port_.Report(ControllerEvent::PrepareRamp);
}

// Closes the prepared gate: game motion is refused until the next prepare. StartFallRamp does the
// same.
void Controller::StartRiseRamp() {
    StopMotionWatch(MotionWatch::Off);
    StartRamp(RampKind::Rise, settings_.StrokeTop, m_.State.FullTimeMs / m_.State.TickPeriodMs,
              false);
    port_.Report(ControllerEvent::RiseRamp);
}

void Controller::StartFallRamp() {
    StopMotionWatch(MotionWatch::Off);
    StartRamp(RampKind::Fall, settings_.StrokeBottom, m_.State.FullTimeMs / m_.State.TickPeriodMs,
              false);
    port_.Report(ControllerEvent::FallRamp);
}

void Controller::FallFrom(const ActuatorPulses& lastSent) {
    if (!StrokeAllowsMotion()) return;
    StopSelfTest();
    OperatorTookPositions();
    // Positions a run with another stroke left are brought inside this one:
    // the ramp must start where the frames say the platform stands.
    ActuatorPulses at = lastSent;
    ClampIntoStroke(at);
    // Commanded, Sent and the speed limit's window must all agree on the starting point. Otherwise
    // the frame below would be measured against positions from before this call and could carry
    // something other than `at`.
    m_.Commanded = at;
    m_.Sent = at;
    RestartWindow(m_.Window, at);
    // At once, before the ramp's first step: the controller hears again
    // where the platform stands, the moment the console is back.
    SendPositionFrame(OutputPeriodMs);
    StopMotionWatch(MotionWatch::Off);
    StartRamp(RampKind::Fall, settings_.StrokeBottom, m_.State.FullTimeMs / m_.State.TickPeriodMs,
              false);
    port_.Report(ControllerEvent::FallAfterUncleanEnd);
}

void Controller::ToggleSelfTest() {
    if (m_.SelfTestRunning) {
        StopSelfTest();
        return;
    }
    if (!StrokeAllowsMotion() || !InterlocksAllowMotion()) return;
    m_.SelfTestRunning = true;
    m_.SelfTestFallNext = true;
    port_.Report(ControllerEvent::SelfTestStarted);
    StartRiseRamp();
    port_.StartTimer(SelfTestTimer, SelfTestPeriodMs);
}

// Ends the alternation only: a ramp already under way runs on to its target. Without a running
// test it does nothing, so callers need not check first.
void Controller::StopSelfTest() {
    if (!m_.SelfTestRunning) return;
    m_.SelfTestRunning = false;
    port_.StopTimer(SelfTestTimer);
    port_.Report(ControllerEvent::SelfTestStopped);
}

void Controller::OperatorPrepare() {
    if (!StrokeAllowsMotion() || !InterlocksAllowMotion(true)) return;
    StopSelfTest();
    if (m_.Interlocks.LocalStopLatched) {
        // A new prepare is the operator's release of the local stop.
        m_.Interlocks.LocalStopLatched = false;
        port_.SendToController(EStopReleaseFrame);
        port_.Report(ControllerEvent::EStopRelease);
    }
    StartPrepareRamp();
}

void Controller::OperatorRise() {
    if (!StrokeAllowsMotion() || !InterlocksAllowMotion()) return;
    StopSelfTest();
    StartRiseRamp();
}

void Controller::OperatorFall() {
    if (!StrokeAllowsMotion()) return;
    StopSelfTest();
    StartFallRamp();
}

// Unlike the motion buttons it does not ask StrokeAllowsMotion, so the stop frame goes out
// whatever the stroke settings are.
void Controller::OperatorEStop() {
    StopSelfTest();
    port_.SendToController(EStopFrame);
    port_.Report(ControllerEvent::EStop);
}

void Controller::OperatorEStopRelease() {
    if (interlocksOn_ && m_.Interlocks.LocalStopLatched) {
        ApplyInterlocks();
        const InterlockMemory& il = m_.Interlocks;
        const auto stop = InterlockBit(InterlockInput::LocalStop);
        if (il.ModuleLost || (il.Open & stop) != 0) {
            ReportInterlock(ControllerEvent::InterlockRefused,
                            il.ModuleLost ? InterlockCause::ModuleLost : InterlockCause::LocalStop);
            return;
        }
        m_.Interlocks.LocalStopLatched = false;
    }
    port_.SendToController(EStopReleaseFrame);
    port_.Report(ControllerEvent::EStopRelease);
}

void Controller::SendPositionFrame(std::int32_t interval) {
    // The frame sent before this one, kept because the limit overwrites Sent and HoldProfileChange
    // has to step from the old position.
    const ActuatorPulses before = m_.Sent;
    const std::int32_t limit = StepLimit();
    const std::int64_t now = port_.NowMs();
    AgeWindow(m_.Window, now);
    limitHeld_ = false;
    if (limit > 0) {
        m_.Sent = LimitOverWindow(m_.Window, m_.Commanded, limit);
        // Compared before the profile cap acts, so that SpeedLimitHeld() tells of the speed limit
        // alone.
        limitHeld_ = m_.Sent != m_.Commanded;
    } else {
        m_.Sent = m_.Commanded;
    }
    // Whatever the speed limit let through, a change of the profile spreads
    // further; a separate step, so that the limit's own rule stays its own.
    HoldProfileChange(before);
    // Comes before NoteInWindow, so that the window records what the frame really carries.
    ClampIntoStroke(m_.Sent);
    // Kept with or without a limit: a game's own limit may start any time.
    NoteInWindow(m_.Window, now, m_.Sent);
    const PositionFrame frame = BuildPositionFrame(m_.Sent, interval, m_.Effects.EffectFlags);
    port_.SendToController(frame);
}

Controller::ControllerReply
Controller::HandleControllerDatagram(std::span<const std::uint8_t> bytes, std::uint32_t fromIp) {
    // Anyone who reaches the port could claim to be the controller; only
    // the subnet the frames go to can hold it.
    if (!InControllerSubnet(fromIp)) return ControllerReply::NotFromController;
    if (!IsControllerAck(bytes)) return ControllerReply::Other;
    // Only the first acknowledgement is reported; later ones still return Acknowledgement.
    if (!m_.AckSeen) {
        m_.AckSeen = true;
        port_.Report(ControllerEvent::FirstControllerAck);
    }
    return ControllerReply::Acknowledgement;
}

// Stores the message's values in the inputs and runs the matching solver, which asks the gate.
// Inputs and effects are updated even when the gate refuses. No frame leaves from here: the next
// output tick sends the new positions.
MessageKind Controller::HandleMotionMessage(std::span<const std::uint8_t> bytes) {
    const MotionMessage m = ParseMotionMessage(bytes);
    const auto& v = m.Values;
    // AfterGameMoved sets this when the solver's positions were accepted; the profile is then
    // applied once, after the switch.
    gameMoved_ = false;
    switch (m.Kind) {
    case MessageKind::Dropped:
        break;
    case MessageKind::Handle:
        m_.Inputs.HandleFront = v[0];
        m_.Inputs.HandleBack = v[1];
        m_.Inputs.HandleLeft = v[2];
        m_.Inputs.HandleRight = v[3];
        m_.Effects.NoteMotionData();
        SolveHandleInputs();
        break;
    case MessageKind::SixAxis:
        for (std::size_t i = 0; i < 6; ++i)
            m_.Inputs.SixAxis[i] = v[i];
        m_.Effects.NoteMotionData();
        ApplySixAxisInputs();
        break;
    case MessageKind::ThreeAxis:
        for (std::size_t i = 0; i < 3; ++i)
            m_.Inputs.ThreeAxis[i] = v[i];
        m_.Effects.NoteMotionData();
        ApplyThreeAxisInputs();
        break;
    case MessageKind::ThreeAxisPose:
        m_.Inputs.PoseZ = v[0];
        m_.Inputs.PoseU = v[1];
        m_.Inputs.PoseV = v[2];
        // This kind carries three values; the other axes are cleared so that none stays behind
        // from an earlier six-axis pose.
        m_.Inputs.PoseX = m_.Inputs.PoseY = m_.Inputs.PoseW = 0;
        m_.Effects.NoteMotionData();
        SolveThreeActuatorPose();
        break;
    case MessageKind::SixAxisPose:
        m_.Inputs.PoseX = v[0];
        m_.Inputs.PoseY = v[1];
        m_.Inputs.PoseZ = v[2];
        m_.Inputs.PoseU = v[3];
        m_.Inputs.PoseV = v[4];
        m_.Inputs.PoseW = v[5];
        m_.Effects.NoteMotionData();
        SolveSixActuatorPose();
        break;
    case MessageKind::Run:
        m_.Effects.NoteRunStop(0);
        break;
    case MessageKind::Stop:
        m_.Effects.NoteRunStop(1);
        break;
    }
    if (gameMoved_) {
        // The three-actuator kinds write 0 to actuators 4..6: no position,
        // nothing to scale.
        const bool six = m.Kind == MessageKind::SixAxis || m.Kind == MessageKind::SixAxisPose;
        m_.GameActuators = six ? 6 : 3;
        CommandGamePositions();
        gameMoved_ = false;
    }
    return m.Kind;
}

bool Controller::StrokeAllowsMotion() {
    if (strokeFits_) return true;
    port_.Report(ControllerEvent::CommandRefusedByStroke);
    return false;
}

void Controller::ClampIntoStroke(ActuatorPulses& p) const noexcept {
    const std::int32_t low = std::min(settings_.StrokeBottom, settings_.StrokeTop);
    const std::int32_t high = std::max(settings_.StrokeBottom, settings_.StrokeTop);
    const std::size_t driven = UndrivenActuatorsAtZero() ? 3 : 6;
    for (std::size_t i = 0; i < driven; ++i)
        p[i] = std::clamp(p[i], low, high);
}

bool Controller::UndrivenActuatorsAtZero() const noexcept {
    // Ramps, the jog, the restore and the service tools all end a game's
    // positions: from then on every actuator is driven again.
    return rules_ >= 2 && m_.GamePositionsInForce && m_.GameActuators == 3;
}

bool Controller::PassesPreparedGate() {
    if (!strokeFits_) {
        port_.Report(ControllerEvent::MotionRefusedByStroke);
        return false;
    }
    if (interlocksOn_ && (m_.Interlocks.ModuleLost || m_.Interlocks.Open != 0)) {
        ReportInterlock(ControllerEvent::InterlockHeldMotion,
                        FirstCause(m_.Interlocks.ModuleLost, m_.Interlocks.Open));
        return false;
    }
    if (m_.State.Prepared) return true;
    port_.Report(ControllerEvent::GateRefused);
    return false;
}

void Controller::AfterGameMoved() {
    gameMoved_ = true;
    if (m_.State.RampActive) {
        // The game's pose is where the platform must be: adding the ramp's
        // increments on top of it, or landing the ramp over it, would drive
        // the actuators past the stroke or jerk them back to the middle.
        port_.StopTimer(RampTimer);
        m_.State.RampActive = false;
        m_.State.Ramp = RampKind::None;
        port_.Report(ControllerEvent::RampTakenOver);
    }
    // Without a timeout the take-over above still happens; only the silence watch is skipped.
    if (motionTimeoutMs_ <= 0) return;
    m_.LastGameMotionMs = port_.NowMs();
    // A game that was parked for silence comes back without a new prepare, because the park ramp
    // left the gate open.
    if (m_.State.Watch == MotionWatch::Silent) {
        m_.State.Watch = MotionWatch::Watching;
        port_.Report(ControllerEvent::GameResumed);
    }
    m_.State.Watch = MotionWatch::Watching;
    // A running timer is left alone; its handler works out the remaining time from
    // LastGameMotionMs.
    if (!m_.MotionTimerRunning) {
        port_.StartTimer(MotionWatchTimer, motionTimeoutMs_);
        m_.MotionTimerRunning = true;
    }
}

void Controller::OnMotionWatchTimer() {
    // The timer is re-armed for the time left rather than restarted by every
    // message, so a fast game costs one wake-up per timeout, not one per
    // message.
    const std::int64_t silentMs = port_.NowMs() - m_.LastGameMotionMs;
    if (m_.State.Watch != MotionWatch::Watching) {
        StopMotionWatch(m_.State.Watch);
        return;
    }
    // With a timeout of 2000 ms and the last motion 500 ms ago, the timer is set again for 1500
    // ms.
    if (silentMs < motionTimeoutMs_) {
        port_.StartTimer(MotionWatchTimer, static_cast<int>(motionTimeoutMs_ - silentMs));
        return;
    }
    // Silent is set before the park ramp, so the next accepted motion reports GameResumed.
    StopMotionWatch(MotionWatch::Silent);
    StartRamp(RampKind::Park, MiddlePulses(), m_.State.FullTimeMs / 2 / m_.State.TickPeriodMs,
              true);
    port_.Report(ControllerEvent::GameSilent);
}

// Stops the timer and sets the state together. MotionTimerRunning has to follow the timer, or
// AfterGameMoved would not start it again.
void Controller::StopMotionWatch(MotionWatch next) {
    if (m_.MotionTimerRunning) {
        port_.StopTimer(MotionWatchTimer);
        m_.MotionTimerRunning = false;
    }
    m_.State.Watch = next;
}

void Controller::ApplySixAxisInputs() {
    if (!PassesPreparedGate()) return;
    ApplySixAxis(m_.Inputs, CurrentStroke(), m_.Commanded);
    AfterGameMoved();
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::ApplyThreeAxisInputs() {
    if (!PassesPreparedGate()) return;
    ApplyThreeAxis(m_.Inputs, CurrentStroke(), m_.Commanded);
    AfterGameMoved();
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::SolveThreeActuatorPose() {
    if (!PassesPreparedGate()) return;
    SolveAttitude(m_.Inputs, CurrentStroke(), m_.Commanded);
    AfterGameMoved();
}

void Controller::SolveHandleInputs() {
    if (!PassesPreparedGate()) return;
    SolveHandle(m_.Inputs, CurrentStroke(), m_.Commanded);
    AfterGameMoved();
    port_.ShowInputs(); // the boxes show the clamped values
}

void Controller::SolveSixActuatorPose() {
    m_.Pose = ScalePoseInputs(m_.Inputs); // runs ahead of the gate
    if (!PassesPreparedGate()) return;
    SolveSixActuatorLegs(m_.Inputs, CurrentStroke(), m_.Commanded);
    AfterGameMoved();
}

void Controller::Jog(std::int32_t sliderValue, const std::array<bool, 6>& ticked) {
    if (!StrokeAllowsMotion() || !InterlocksAllowMotion()) return;
    bool any = false;
    const std::int32_t position = WrapMul(WrapSub(100, sliderValue), settings_.StrokeTop / 100);
    for (std::size_t i = 0; i < 6; ++i) {
        if (!ticked[i]) continue;
        m_.Commanded[i] = position;
        any = true;
    }
    if (!any) return;
    OperatorTookPositions();
    SendPositionFrame(OutputPeriodMs);
}

void Controller::SixAxisTest() {
    if (!StrokeAllowsMotion() || !InterlocksAllowMotion()) return;
    gameMoved_ = false;
    SolveSixActuatorPose();
    // A service tool: its pose goes out as solved, whatever the profile.
    if (gameMoved_) OperatorTookPositions();
    gameMoved_ = false;
}

// The stricter of two limits, where 0 or less means no limit: global 500 and game 300 give 300,
// and so do global 0 and game 300.
std::int32_t Controller::StepLimit() const {
    const std::int32_t global = settings_.MaxStepPulses > 0 ? settings_.MaxStepPulses : 0;
    const std::int32_t game =
        m_.HasGameProfile && m_.GamePositionsInForce ? m_.GameProfile.MaxStepPulses : 0;
    if (game <= 0) return global;
    return global > 0 ? std::min(global, game) : game;
}

std::int32_t Controller::ProfileScale() const {
    // Without a game profile 100 takes its place, leaving the ride intensity alone to scale.
    return ScaleTenThousandths(m_.HasGameProfile ? m_.GameProfile.MotionPercent : 100,
                               m_.IntensityPercent);
}

// A game profile never counts as identity, even at 100 percent, since it still brings its own
// LowPulses and HighPulses.
bool Controller::ProfileIsIdentity() const {
    return !m_.HasGameProfile && m_.IntensityPercent == 100;
}

void Controller::SetGameProfile(const std::optional<MotionProfile>& profile) {
    const bool ends = m_.HasGameProfile && !profile;
    m_.HasGameProfile = profile.has_value();
    m_.GameProfile = profile.value_or(MotionProfile{});
    if (ends && rules_ >= 2 && m_.GamePositionsInForce) {
        // The game has gone: nobody asked the platform to move. It stays
        // where the last frame put it until the next message or ramp, which
        // is scaled without the profile; those positions count as the
        // game's, so that actuators it left at 0 stay there.
        m_.Commanded = m_.Sent;
        m_.GameCommanded = m_.Sent;
        m_.ProfileChangeCap.fill(0);
        return;
    }
    AfterProfileChanged();
}

void Controller::SetIntensity(std::int32_t percent) {
    m_.IntensityPercent = std::clamp(percent, MinIntensityPercent, 100);
    AfterProfileChanged();
}

void Controller::CommandGamePositions() {
    // Scaling always starts from this unscaled copy, so repeated changes do not multiply up.
    m_.GameCommanded = m_.Commanded;
    m_.GamePositionsInForce = true;
    if (ProfileIsIdentity()) return;
    const bool window = m_.HasGameProfile;
    const ActuatorPulses scaled =
        ScalePositions(m_.GameCommanded, MiddlePulses(), ProfileScale(),
                       window ? m_.GameProfile.LowPulses : StrokeLow(settings_),
                       window ? m_.GameProfile.HighPulses : StrokeHigh(settings_));
    for (std::size_t i = 0; i < m_.GameActuators && i < 6; ++i)
        m_.Commanded[i] = scaled[i];
}

void Controller::AfterProfileChanged() {
    if (!m_.GamePositionsInForce) return; // the next game message is scaled anew
    // CommandGamePositions takes Commanded as the unscaled positions. Without this line it would
    // scale the already scaled ones a second time.
    m_.Commanded = m_.GameCommanded;
    CommandGamePositions();
    if (StepLimit() > 0) {
        m_.ProfileChangeCap.fill(0); // the speed limit governs the way there
        return;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        const std::int64_t gap = std::abs(std::int64_t{m_.Commanded[i]} - m_.Sent[i]);
        // Rounded up, so that a gap of even 1 pulse gets a cap of 1: 0 would mean no cap. With 20
        // ticks a gap of 1000 gives 50 and a gap of 21 gives 2.
        const std::int64_t cap = (gap + ProfileChangeTicks - 1) / ProfileChangeTicks;
        m_.ProfileChangeCap[i] = static_cast<std::int32_t>(std::min<std::int64_t>(cap, INT32_MAX));
    }
}

// Works per actuator: from 1000 toward 2000 with a cap of 50 the frame carries 1050. The cap stays
// while the game keeps moving and ends for each actuator when its frame meets the commanded
// position.
void Controller::HoldProfileChange(const ActuatorPulses& before) {
    for (std::size_t i = 0; i < 6; ++i) {
        std::int32_t& cap = m_.ProfileChangeCap[i];
        if (cap <= 0) continue;
        m_.Sent[i] = StepToward(before[i], m_.Sent[i], cap);
        if (m_.Sent[i] == m_.Commanded[i]) cap = 0;
    }
}

// From here a profile change no longer rewrites Commanded, and StepLimit leaves out the game's own
// limit.
void Controller::OperatorTookPositions() {
    m_.GamePositionsInForce = false;
    m_.ProfileChangeCap.fill(0);
}

void Controller::SetInterlockReading(const InterlockReading& reading, std::int64_t atMs) {
    if (!interlocksOn_) return;
    m_.Interlocks.Reading = reading;
    m_.Interlocks.ReadingAtMs = atMs;
    ApplyInterlocks();
}

std::optional<InterlockCause> Controller::InterlockHold() const {
    if (!interlocksOn_) return std::nullopt;
    const InterlockMemory& il = m_.Interlocks;
    if (!il.ModuleLost && il.Open == 0) return std::nullopt;
    return FirstCause(il.ModuleLost, il.Open);
}

void Controller::ReportInterlock(ControllerEvent event, InterlockCause subject) {
    interlockSubject_ = subject;
    port_.Report(event);
}

bool Controller::SeatOffBottom() const noexcept {
    if (m_.State.RampActive) return true;
    const std::size_t driven = UndrivenActuatorsAtZero() ? 3 : 6;
    for (std::size_t i = 0; i < driven; ++i)
        if (m_.Sent[i] != settings_.StrokeBottom || m_.Commanded[i] != settings_.StrokeBottom)
            return true;
    return false;
}

void Controller::ApplyInterlocks() {
    if (!interlocksOn_) return;
    InterlockMemory& il = m_.Interlocks;
    const bool riding = SeatOffBottom();
    const InterlockChange change = StepInterlocks(il, settings_.Interlocks, port_.NowMs(), riding);
    const auto stop = InterlockBit(InterlockInput::LocalStop);
    // Only a module that answers can say the stop is pressed (a lost one
    // lowers the seat like any other opening), and only a reading that shows
    // it open: counting as open from before (the start, a lost module) is no
    // press.
    const bool stopPressed = !il.ModuleLost && (il.Open & stop) != 0 &&
                             (il.Reading.ClosedBits & stop) == 0 && !il.LocalStopLatched;
    if (!change.Any() && !stopPressed) return;
    interlockRiding_ = riding;
    if (change.Lost)
        ReportInterlock(ControllerEvent::InterlockModuleLost, InterlockCause::ModuleLost);
    if (change.Back)
        ReportInterlock(ControllerEvent::InterlockModuleBack, InterlockCause::ModuleLost);
    for (std::size_t i = 0; i < InterlockInputCount; ++i) {
        const auto bit = static_cast<std::uint8_t>(1U << i);
        const auto cause = static_cast<InterlockCause>(i);
        // A lost module opens every input at once: one event says so.
        if ((change.Opened & bit) != 0 && !change.Lost)
            ReportInterlock(ControllerEvent::InterlockOpened, cause);
        if ((change.Closed & bit) != 0) ReportInterlock(ControllerEvent::InterlockClosed, cause);
    }
    if (stopPressed) {
        il.LocalStopLatched = true;
        HoldForInterlocks(false);
        // At once, not with the next tick.
        port_.SendToController(EStopFrame);
        ReportInterlock(ControllerEvent::InterlockLocalStop, InterlockCause::LocalStop);
        return;
    }
    const auto lowers = static_cast<std::uint8_t>(InterlockBit(InterlockInput::Restraint) |
                                                  InterlockBit(InterlockInput::Gate) |
                                                  InterlockBit(InterlockInput::Occupancy));
    // A stopped seat stays where it stands, whatever opens next.
    if (change.Lost || (change.Opened & (lowers | stop)) != 0)
        HoldForInterlocks(!il.LocalStopLatched);
}

bool Controller::InterlocksAllowMotion(bool releasesLocalStop) {
    if (!interlocksOn_) return true;
    ApplyInterlocks();
    const InterlockMemory& il = m_.Interlocks;
    // While the local stop's emergency stop stands, only a prepare moves
    // the seat again, for it releases the stop first.
    if (il.LocalStopLatched && !releasesLocalStop) {
        ReportInterlock(ControllerEvent::InterlockRefused,
                        il.ModuleLost ? InterlockCause::ModuleLost : InterlockCause::LocalStop);
        return false;
    }
    // An input that reads open, or not yet closed for the debounce, counts
    // here whatever its state: a rider just lifted off the cushion is no
    // rider to raise.
    const auto open = static_cast<std::uint8_t>(
        il.Open | UnsettledInterlocks(il, settings_.Interlocks, port_.NowMs()));
    if (!il.ModuleLost && open == 0) return true;
    ReportInterlock(ControllerEvent::InterlockRefused, FirstCause(il.ModuleLost, open));
    return false;
}

void Controller::HoldForInterlocks(bool fall) {
    StopSelfTest();
    StopMotionWatch(MotionWatch::Off);
    m_.State.Prepared = false;
    // The seat moves on from where the frames put it, never from a target
    // not sent yet or that the speed limit still holds it short of: nothing
    // moves up from here. A fall under way goes on unless it had such a target.
    const bool falling = m_.State.RampActive && m_.State.Ramp == RampKind::Fall;
    const bool ahead = m_.Commanded != m_.Sent;
    m_.Commanded = m_.Sent;
    OperatorTookPositions();
    if (!fall) {
        if (m_.State.RampActive) {
            port_.StopTimer(RampTimer);
            m_.State.RampActive = false;
            m_.State.Ramp = RampKind::None;
        }
        return;
    }
    if (!SeatOffBottom() || (falling && !ahead)) return;
    StartFallRamp();
}

} // namespace kestrel
