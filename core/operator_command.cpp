/*
 * Turns each kind of OperatorCommand into calls on the controller, with the arguments passed on as
 * they stand. Perform wraps the controller in a Performer and lets std::visit pick the overload
 * for the kind held. Nearly all kinds are a single call; Exit is a sequence whose order matters.
 */
#include "core/operator_command.h"

#include "core/controller.h"

namespace kestrel {

namespace {

// One call operator per command: std::visit does not compile while one is
// missing.
struct Performer {
    // A reference, so the const call operators can still change the controller; the Performer
    // lasts only for the visit.
    Controller& C;
    void operator()(const cmd::Prepare&) const { C.OperatorPrepare(); }
    void operator()(const cmd::Rise&) const { C.OperatorRise(); }
    void operator()(const cmd::Fall&) const { C.OperatorFall(); }
    void operator()(const cmd::EStop&) const { C.OperatorEStop(); }
    void operator()(const cmd::EStopRelease&) const { C.OperatorEStopRelease(); }
    void operator()(const cmd::ToggleSelfTest&) const { C.ToggleSelfTest(); }
    void operator()(const cmd::StopSelfTest&) const { C.StopSelfTest(); }
    void operator()(const cmd::SixAxisTest&) const { C.SixAxisTest(); }
    void operator()(const cmd::Jog& j) const { C.Jog(j.Slider, j.Ticked); }
    void operator()(const cmd::SetInputs& s) const { C.SetInputs(s.Inputs); }
    void operator()(const cmd::StartOutputCycle&) const { C.StartOutputCycle(); }
    void operator()(const cmd::StopOutputCycle&) const { C.StopOutputCycle(); }
    // Same call as for StartOutputCycle, as Close shares that of StopOutputCycle, yet the kinds
    // stay distinct and never compare equal.
    void operator()(const cmd::Start&) const { C.StartOutputCycle(); }
    void operator()(const cmd::Close&) const { C.StopOutputCycle(); }
    void operator()(const cmd::Exit& e) const {
        // The inputs are set while the cycle is stopped, and even after a failed read-back, so a
        // restarted cycle begins with them in place.
        C.StopOutputCycle();
        C.SetInputs(e.Inputs);
        // A window that stays open must go on sending: without the cycle the
        // platform would be left unattended.
        if (!e.ReadBackOk) C.StartOutputCycle();
    }
    void operator()(const cmd::Restore& r) const { C.FallFrom(r.From); }
    void operator()(const cmd::GameProfile& p) const { C.SetGameProfile(p.Profile); }
    void operator()(const cmd::Intensity& i) const { C.SetIntensity(i.Percent); }
    void operator()(const cmd::Interlocks& i) const { C.SetInterlockReading(i.Reading, i.AtMs); }
};

} // namespace

void Perform(Controller& controller, const OperatorCommand& command) {
    std::visit(Performer{controller}, command);
}

} // namespace kestrel
