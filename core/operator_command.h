#pragma once
// Every command the controller is given by someone other than a game: the
// operator's buttons and menu, the service tools, and the session's own
// start, restore and end. One type, performed in one place: the session
// performs what it records, the replay performs what it reads, and a kind
// added here does not compile until every one of them handles it.
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/interlocks.h"
#include "core/motion_profile.h"
#include "kinematics/motion_inputs.h"

namespace kestrel {

class Controller;

namespace cmd {

// Equal when their arguments are: a recorded command reads back as itself.
#define KESTREL_COMMAND(Name) friend bool operator==(const Name&, const Name&) = default

struct Prepare {
    KESTREL_COMMAND(Prepare);
};
struct Rise {
    KESTREL_COMMAND(Rise);
};
struct Fall {
    KESTREL_COMMAND(Fall);
};
struct EStop {
    KESTREL_COMMAND(EStop);
};
struct EStopRelease {
    KESTREL_COMMAND(EStopRelease);
};
struct ToggleSelfTest {
    KESTREL_COMMAND(ToggleSelfTest);
};
struct StopSelfTest {
    KESTREL_COMMAND(StopSelfTest);
};
struct SixAxisTest {
    KESTREL_COMMAND(SixAxisTest);
};
struct Jog {
    std::int32_t Slider = 0;
    std::array<bool, 6> Ticked{};
    KESTREL_COMMAND(Jog);
};
// The window's read-back of its input boxes.
struct SetInputs {
    MotionInputs Inputs;
    KESTREL_COMMAND(SetInputs);
};
struct StartOutputCycle {
    KESTREL_COMMAND(StartOutputCycle);
};
struct StopOutputCycle {
    KESTREL_COMMAND(StopOutputCycle);
};
// The session starts its output cycle.
struct Start {
    KESTREL_COMMAND(Start);
};
// The close box or a termination signal: the cycle stops.
struct Close {
    KESTREL_COMMAND(Close);
};
// The exit button: the cycle stops and the boxes are taken; a failed
// read-back starts the cycle again, for the window stays.
struct Exit {
    bool ReadBackOk = true;
    MotionInputs Inputs;
    KESTREL_COMMAND(Exit);
};
// The start after an unclean end: falling from the last frame of that run.
struct Restore {
    ActuatorPulses From{};
    KESTREL_COMMAND(Restore);
};
// The started game's profile as resolved; nothing: no game runs.
struct GameProfile {
    std::optional<MotionProfile> Profile;
    KESTREL_COMMAND(GameProfile);
};
struct Intensity {
    std::int32_t Percent = 100;
    KESTREL_COMMAND(Intensity);
};
// A reading of the interlock module as the session took it (a module that
// stopped posting reads as lost), and when, on the session's clock.
struct Interlocks {
    InterlockReading Reading;
    std::int64_t AtMs = 0;
    KESTREL_COMMAND(Interlocks);
};

#undef KESTREL_COMMAND

} // namespace cmd

using OperatorCommand =
    std::variant<cmd::Prepare, cmd::Rise, cmd::Fall, cmd::EStop, cmd::EStopRelease,
                 cmd::ToggleSelfTest, cmd::StopSelfTest, cmd::SixAxisTest, cmd::Jog, cmd::SetInputs,
                 cmd::StartOutputCycle, cmd::StopOutputCycle, cmd::Start, cmd::Close, cmd::Exit,
                 cmd::Restore, cmd::GameProfile, cmd::Intensity, cmd::Interlocks>;

// What the controller does with the command.
void Perform(Controller& controller, const OperatorCommand& command);

} // namespace kestrel
