#pragma once
// The operator's commands in a recording: written and read from the one
// type the session and the replay perform (core/operator_command.h), so
// that the two can never disagree on what a record meant.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/operator_command.h"
#include "recording/recording.h"

namespace kestrel::rec {

// The command's code and arguments as a Command record holds them.
struct CommandBytes {
    Command Code{};
    std::array<std::uint8_t, 77> Args{}; // the largest: the exit's read-back and inputs
    std::size_t Size = 0;
    std::span<const std::uint8_t> Arguments() const noexcept { return std::span(Args).first(Size); }
};
CommandBytes EncodeCommand(const OperatorCommand& command);
// The command's code in a Command record.
Command CodeOf(const OperatorCommand& command);
// A Command record of `command` into `out`, as PutCommand writes it; 0 when
// `out` is too small. Nothing is allocated.
std::size_t PutOperatorCommand(std::span<std::uint8_t> out, std::int64_t t,
                               const OperatorCommand& command);
// The command a record holds; nothing for an unknown code or arguments
// that do not read.
std::optional<OperatorCommand> ReadOperatorCommand(const CommandRecord& record) noexcept;

} // namespace kestrel::rec
