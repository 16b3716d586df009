#include "recording/command_record.h"

#include <array>
#include <cstring>

namespace kestrel::rec {

namespace {

template <std::size_t N> void Take(CommandBytes& e, const std::array<std::uint8_t, N>& a) noexcept {
    static_assert(N <= std::tuple_size_v<decltype(CommandBytes::Args)>);
    std::memcpy(e.Args.data(), a.data(), N);
    e.Size = N;
}

struct Encoder {
    CommandBytes& E;
    void operator()(const cmd::Prepare&) const { E.Code = Command::Prepare; }
    void operator()(const cmd::Rise&) const { E.Code = Command::Rise; }
    void operator()(const cmd::Fall&) const { E.Code = Command::Fall; }
    void operator()(const cmd::EStop&) const { E.Code = Command::EStop; }
    void operator()(const cmd::EStopRelease&) const { E.Code = Command::EStopRelease; }
    void operator()(const cmd::ToggleSelfTest&) const { E.Code = Command::ToggleSelfTest; }
    void operator()(const cmd::StopSelfTest&) const { E.Code = Command::StopSelfTest; }
    void operator()(const cmd::SixAxisTest&) const { E.Code = Command::SixAxisTest; }
    void operator()(const cmd::Jog& j) const {
        E.Code = Command::Jog;
        Take(E, JogArgs(j.Slider, j.Ticked));
    }
    void operator()(const cmd::SetInputs& s) const {
        E.Code = Command::SetInputs;
        Take(E, InputsArgs(s.Inputs));
    }
    void operator()(const cmd::StartOutputCycle&) const { E.Code = Command::StartOutputCycle; }
    void operator()(const cmd::StopOutputCycle&) const { E.Code = Command::StopOutputCycle; }
    void operator()(const cmd::Start&) const { E.Code = Command::Start; }
    void operator()(const cmd::Close&) const { E.Code = Command::Close; }
    void operator()(const cmd::Exit& x) const {
        E.Code = Command::Exit;
        Take(E, ExitArgs(x.ReadBackOk, x.Inputs));
    }
    void operator()(const cmd::Restore& r) const {
        E.Code = Command::Restore;
        Take(E, PulsesArgs(r.From));
    }
    void operator()(const cmd::GameProfile& p) const {
        E.Code = Command::GameProfile;
        if (p.Profile) Take(E, ProfileArgs(*p.Profile));
    }
    void operator()(const cmd::Intensity& i) const {
        E.Code = Command::Intensity;
        Take(E, IntensityArgs(i.Percent));
    }
    void operator()(const cmd::Interlocks& i) const {
        E.Code = Command::Interlocks;
        Take(E, InterlocksArgs(i.Reading, i.AtMs));
    }
};

} // namespace

CommandBytes EncodeCommand(const OperatorCommand& command) {
    CommandBytes e;
    std::visit(Encoder{e}, command);
    return e;
}

Command CodeOf(const OperatorCommand& command) {
    return EncodeCommand(command).Code;
}

std::size_t PutOperatorCommand(std::span<std::uint8_t> out, std::int64_t t,
                               const OperatorCommand& command) {
    const CommandBytes e = EncodeCommand(command);
    return PutCommand(out, t, e.Code, e.Arguments());
}

std::optional<OperatorCommand> ReadOperatorCommand(const CommandRecord& r) noexcept {
    const std::span<const std::uint8_t> a = r.Args;
    switch (r.Code) {
    case Command::Prepare:
        return cmd::Prepare{};
    case Command::Rise:
        return cmd::Rise{};
    case Command::Fall:
        return cmd::Fall{};
    case Command::EStop:
        return cmd::EStop{};
    case Command::EStopRelease:
        return cmd::EStopRelease{};
    case Command::ToggleSelfTest:
        return cmd::ToggleSelfTest{};
    case Command::StopSelfTest:
        return cmd::StopSelfTest{};
    case Command::SixAxisTest:
        return cmd::SixAxisTest{};
    case Command::Jog:
        if (const auto j = ReadJogArgs(a)) return cmd::Jog{j->first, j->second};
        return std::nullopt;
    case Command::SetInputs:
        if (const auto in = ReadInputsArgs(a)) return cmd::SetInputs{*in};
        return std::nullopt;
    case Command::StartOutputCycle:
        return cmd::StartOutputCycle{};
    case Command::StopOutputCycle:
        return cmd::StopOutputCycle{};
    case Command::Start:
        return cmd::Start{};
    case Command::Close:
        return cmd::Close{};
    case Command::Exit:
        if (const auto x = ReadExitArgs(a)) return cmd::Exit{x->first, x->second};
        return std::nullopt;
    case Command::Restore:
        if (const auto p = ReadPulsesArgs(a)) return cmd::Restore{*p};
        return std::nullopt;
    case Command::GameProfile:
        if (const auto p = ReadProfileArgs(a)) return cmd::GameProfile{*p};
        return std::nullopt;
    case Command::Intensity:
        if (const auto p = ReadIntensityArgs(a)) return cmd::Intensity{*p};
        return std::nullopt;
    case Command::Interlocks:
        if (const auto i = ReadInterlocksArgs(a)) return cmd::Interlocks{i->first, i->second};
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kestrel::rec
