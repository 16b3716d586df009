#pragma once
// The console's controller: the 50 ms output cycle, the operator ramps, the
// effect outputs, the motion inputs and the solvers behind the prepared gate,
// and the safety supervisor (ramp take-over, the park when the game falls silent, speed limit).
// Single-threaded; it reaches the world only through ControllerPort and owns
// all of its state.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/controller_port.h"
#include "core/effect_outputs.h"
#include "core/interlocks.h"
#include "core/motion_profile.h"
#include "core/platform_state.h"
#include "core/settings.h"
#include "core/speed_limit.h"
#include "kinematics/motion_inputs.h"
#include "kinematics/six_actuator.h"
#include "net/motion_message.h"

namespace kestrel {

// Everything the controller remembers from one event to the next, apart
// from its settings: what a recording needs to bring a controller to the
// same point.
struct ControllerMemory {
    PlatformState State;
    EffectOutputs Effects;
    MotionInputs Inputs;
    PoseVector Pose;
    ActuatorPulses Commanded{}; // where solvers, ramps and the jog put the actuators
    ActuatorPulses Sent{};      // what the last position frame carried
    ActuatorPulses RampTarget{};
    ActuatorPulses RampIncrement{};
    MotionWindow Window; // the frames of the last 50 ms, for the speed limit
    std::int64_t LastGameMotionMs = 0;
    bool MotionTimerRunning = false;
    bool AckSeen = false;
    bool SelfTestRunning = false;
    bool SelfTestFallNext = false;
    // The motion profile (core/motion_profile.h): the started game's, if
    // any, and the operator's ride intensity.
    bool HasGameProfile = false;
    MotionProfile GameProfile;
    std::int32_t IntensityPercent = 100;
    // A game's positions as its message gave them, before the profile; the
    // commanded positions are these scaled while a game's positions are in
    // force (no ramp, jog or service tool wrote over them since).
    ActuatorPulses GameCommanded{};
    bool GamePositionsInForce = false;
    std::uint8_t GameActuators = 6; // the three-actuator kinds leave 4..6 at 0
    // Per actuator, the largest step while the output follows a change of
    // the profile; 0: none. Ends once the frames reach the commanded position.
    ActuatorPulses ProfileChangeCap{};
    // The seat's interlocks, when the settings watch them.
    InterlockMemory Interlocks{};

    friend bool operator==(const ControllerMemory&, const ControllerMemory&) = default;
};

// The controller's rules, numbered. A rule that changes the frames for the
// same inputs comes with a new number, so that a recording made under the
// earlier ones still replays to the byte: the console runs the newest, the
// replay the recording's own.
//   1  as first recorded
//   2  actuators 4..6 that a three-actuator operation sets to 0 stay 0
//      outside the stroke; the end of a game's profile leaves the platform
//      where it stands
constexpr std::uint32_t FirstRules = 1;
constexpr std::uint32_t CurrentRules = 2;

class Controller {
  public:
    explicit Controller(ControllerPort& port);
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Takes the settings and clears both effect counters.
    void LoadSettings(const MotionSettings& settings);
    const MotionSettings& Settings() const { return settings_; }
    // Clamped into FirstRules..CurrentRules.
    void SetRules(std::uint32_t rules) noexcept;
    std::uint32_t Rules() const noexcept { return rules_; }
    // False when the stroke is wider than a 32-bit position can span: the
    // solvers' arithmetic would wrap. Frames still leave as at start, but
    // nothing that would move the platform is carried out.
    bool StrokeFits() const { return strokeFits_; }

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
    // The start after an unclean end (a crash, a power cut, a close with the
    // platform up): the actuators stand where the last frame of that run
    // put them: one frame leaves with them at once, and the platform falls
    // from there as if the operator had pressed fall. The speed limit holds
    // from the first frame. Positions outside the stroke count as its
    // nearest end.
    void FallFrom(const ActuatorPulses& lastSent);
    // Alternates rise and fall every 1.5 s; a second call ends it.
    void ToggleSelfTest();
    void StopSelfTest();
    bool SelfTestRunning() const { return m_.SelfTestRunning; }
    // The service panel's six-axis test: solves the pose held in the inputs.
    void SixAxisTest();
    // The service panel's jog: ticked actuators go to (100 - slider) * (top / 100) in
    // 32-bit integers and one frame leaves at once.
    void Jog(std::int32_t sliderValue, const std::array<bool, 6>& ticked);

    // A datagram from a game; returns what the parser made of it.
    MessageKind HandleMotionMessage(std::span<const std::uint8_t> bytes);
    // What a datagram on the controller port was; only the acknowledgement
    // counts.
    enum class ControllerReply : std::uint8_t {
        NotFromController, // from outside the subnet the frames go to: not looked at
        Other,
        Acknowledgement,
    };
    // A datagram on the controller port from fromIp (host order).
    ControllerReply HandleControllerDatagram(std::span<const std::uint8_t> bytes,
                                             std::uint32_t fromIp);

    // The motion profile of the game the operator started (nothing: no game
    // runs) and the ride intensity (1..100 %). A change while a game's
    // positions are in force never jumps: the frames reach the newly scaled
    // positions through the speed limit, or over ProfileChangeTicks where
    // there is none.
    void SetGameProfile(const std::optional<MotionProfile>& profile);
    void SetIntensity(std::int32_t percent);
    std::optional<MotionProfile> GameProfile() const {
        return m_.HasGameProfile ? std::optional(m_.GameProfile) : std::nullopt;
    }
    std::int32_t IntensityPercent() const { return m_.IntensityPercent; }
    // The last position frame: the speed limit kept it short of the
    // commanded positions.
    bool SpeedLimitHeld() const { return limitHeld_; }
    // The scale in force in ten-thousandths (10000: positions untouched).
    std::int32_t ProfileScale() const;
    // The last game positions before the profile scaled them.
    const ActuatorPulses& GamePulses() const { return m_.GameCommanded; }
    bool GamePositionsInForce() const { return m_.GamePositionsInForce; }
    // The speed limit in force, pulses per frame (0: none): the global one,
    // lowered by the game's own while its positions are in force.
    std::int32_t StepLimit() const;

    // A reading of the interlock module, taken at atMs. Nothing without
    // [INTERLOCKS]. Any input open: prepare, rise, the self-test, the
    // six-axis test and the jog are refused and a game's motion is held
    // out; the restraint, the gate, the occupancy (after OccupancyLossMs of
    // an empty seat during a ride) or the module lost while the seat is off
    // the bottom lower it through the fall ramp; the local stop sends the
    // emergency-stop frame at once and with every output tick while it is
    // open, and freezes the seat where the last frame put it, until the
    // operator releases it (release or prepare) with the input closed; till
    // then nothing but a prepare moves the seat.
    // Closing never moves the seat.
    void SetInterlockReading(const InterlockReading& reading, std::int64_t atMs);
    bool InterlocksWatched() const { return interlocksOn_; }
    const InterlockMemory& Interlocks() const { return m_.Interlocks; }
    // The input (or the module) the interlock event being reported is about.
    InterlockCause InterlockSubject() const { return interlockSubject_; }
    // Whether the seat was off the bottom when the interlocks last changed.
    bool InterlockChangedDuringRide() const { return interlockRiding_; }
    // What holds the seat now; nothing when the interlocks let it move.
    std::optional<InterlockCause> InterlockHold() const;

    // The window's read-back of its input boxes.
    void SetInputs(const MotionInputs& inputs) { m_.Inputs = inputs; }

    const MotionInputs& Inputs() const { return m_.Inputs; }
    const PoseVector& Pose() const { return m_.Pose; }
    const EffectOutputs& Effects() const { return m_.Effects; }
    const PlatformState& State() const { return m_.State; }
    // Where solvers, ramps and the jog put the actuators.
    const ActuatorPulses& CommandedPulses() const { return m_.Commanded; }
    // What the last position frame carried; behind the commanded positions
    // only while the speed limit holds them back.
    const ActuatorPulses& SentPulses() const { return m_.Sent; }
    bool ControllerAckSeen() const { return m_.AckSeen; }

    const ControllerMemory& Memory() const { return m_; }
    // Continues from `memory`, as if every event that led there had been
    // handled here. The timers are the caller's: a replay drives the ticks
    // itself.
    void Resume(const ControllerMemory& memory) { m_ = memory; }

  private:
    void OnOutputTick();
    void OnRampTick();
    void OnMotionWatchTimer();
    void StartRamp(RampKind kind, std::int32_t target, std::int32_t stepCount, bool prepared);
    void StartPrepareRamp();
    void StartRiseRamp();
    void StartFallRamp();
    void SendPositionFrame(std::int32_t interval);
    bool PassesPreparedGate();
    // False, with the refusal reported, when the stroke cannot be moved in.
    bool StrokeAllowsMotion();
    // No frame leaves outside [min, max] of the stroke.
    void ClampIntoStroke(ActuatorPulses& p) const noexcept;
    // Actuators 4..6 stand at the number 0 because a three-actuator
    // operation put them there: they drive nothing and are not clamped.
    bool UndrivenActuatorsAtZero() const noexcept;
    // A gated write of the positions by a game (or the six-axis test) ends
    // a running ramp and feeds the motion watch.
    void AfterGameMoved();
    void StopMotionWatch(MotionWatch next);
    // The profile's part of the output: scaling a game's positions, and the
    // temporary step cap after a change.
    bool ProfileIsIdentity() const;
    void CommandGamePositions();
    void AfterProfileChanged();
    void HoldProfileChange(const ActuatorPulses& before);
    // Ramps, the jog and the restore own the commanded positions from here.
    void OperatorTookPositions();

    void ApplySixAxisInputs();
    void ApplyThreeAxisInputs();
    void SolveThreeActuatorPose();
    void SolveHandleInputs();
    void SolveSixActuatorPose();

    // The interlocks brought to now, and what their changes call for.
    void ApplyInterlocks();
    // False, with the refusal reported, while an interlock is open.
    bool InterlocksAllowMotion(bool releasesLocalStop = false);
    // Game motion out, the gate closed, the self-test ended; the seat
    // lowered (fall) or frozen where it stands (the local stop).
    void HoldForInterlocks(bool fall);
    bool SeatOffBottom() const noexcept;
    void ReportInterlock(ControllerEvent event, InterlockCause subject);

    Stroke CurrentStroke() const { return {settings_.StrokeBottom, settings_.StrokeTop}; }

    ControllerPort& port_;
    MotionSettings settings_;
    std::uint32_t rules_ = CurrentRules;
    std::int32_t motionTimeoutMs_ = 0; // from the settings
    bool strokeFits_ = true;           // from the settings
    bool limitHeld_ = false;           // of the last position frame
    ControllerMemory m_;
    bool gameMoved_ = false;    // within one message: the gate let its positions through
    bool interlocksOn_ = false; // from the settings
    InterlockCause interlockSubject_ = InterlockCause::ModuleLost;
    bool interlockRiding_ = false;
};

// Ticks over which a change of the profile spreads where no speed limit is set.
constexpr std::int32_t ProfileChangeTicks = 20;

} // namespace kestrel
