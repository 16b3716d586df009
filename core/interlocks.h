#pragma once
// The seat's interlocks: normally-closed contacts (the restraint, the gate,
// the occupancy sensor, the local stop) read from an Ethernet I/O module.
// What they mean for motion is the controller's; reading the module is a
// helper thread's (service/), which hands each reading to the session.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

enum class InterlockInput : std::uint8_t { Restraint, Gate, Occupancy, LocalStop };
inline constexpr std::size_t InterlockInputCount = 4;

// The [INTERLOCKS] section; watched only when the file has it.
struct InterlockSettings {
    bool Enabled = false;
    std::string ModbusHost; // IPv4 of the module
    std::int32_t ModbusPort = 502;
    std::int32_t UnitId = 1;
    std::int32_t DebounceMs = 20;
    std::int32_t OccupancyLossMs = 1000;
    // The discrete-input address (0-based) of each input, by InterlockInput;
    // nothing: that input is not watched.
    std::array<std::optional<std::int32_t>, InterlockInputCount> Address{};

    friend bool operator==(const InterlockSettings&, const InterlockSettings&) = default;
};

// One poll of the module. A lost module, a refused or timed-out request and
// an exception reply all read as ModuleUp false: every input open.
struct InterlockReading {
    bool ModuleUp = false;
    // Bit i (InterlockInput i) set: that input read 1, closed. Bits of inputs
    // not watched are set.
    std::uint8_t ClosedBits = 0;
    friend bool operator==(const InterlockReading&, const InterlockReading&) = default;
};

constexpr std::uint8_t InterlockBit(InterlockInput input) noexcept {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(input));
}
inline constexpr std::uint8_t AllInterlocksClosed = 0x0F;
// Discrete-input addresses are 16-bit; one outside 0..this reads as open.
inline constexpr std::int32_t MaxInterlockAddress = 65535;

// A dotted-quad IPv4 address, host order; nothing for any other text.
std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) noexcept;

// The inputs the settings name (bit i: InterlockInput i); none without the
// section.
std::uint8_t WatchedInterlocks(const InterlockSettings& s) noexcept;

// Why the interlocks hold the seat, the most pressing first: a lost module
// says nothing of the inputs, a local stop outranks a lap bar.
enum class InterlockCause : std::uint8_t { Restraint, Gate, Occupancy, LocalStop, ModuleLost };
// The most pressing cause among the open inputs (bit i: InterlockInput i).
InterlockCause FirstCause(bool moduleLost, std::uint8_t open) noexcept;
// snake_case, for the metrics' labels and the log.
const char* InterlockInputName(InterlockInput input) noexcept;

// What the controller remembers of the interlocks between events: the last
// reading and the debounce. An opening counts at the first reading that
// shows it (a false stop only stops the ride); a closing counts once the
// input has read closed for DebounceMs without a break, so a bouncing
// contact neither flickers nor lets a prepare through. Occupancy during a
// ride counts as open only once the seat has read empty for
// OccupancyLossMs: a cue can lift a rider off the cushion.
struct InterlockMemory {
    InterlockReading Reading{};   // the last given; none yet reads as a lost module
    std::int64_t ReadingAtMs = 0; // when it was taken
    std::uint8_t Open = 0;        // the watched inputs that count as open
    bool ModuleLost = true;       // nothing read yet, or the module is gone
    // Since when each input reads closed without a break; -1: it reads open.
    std::array<std::int64_t, InterlockInputCount> ClosedSinceMs{-1, -1, -1, -1};
    std::int64_t EmptySinceMs = -1; // the seat reads empty since, during a ride
    // The local stop opened: the emergency stop stands until the operator
    // releases it with the input closed again.
    bool LocalStopLatched = false;

    friend bool operator==(const InterlockMemory&, const InterlockMemory&) = default;
};

// What one step of the debounce changed.
struct InterlockChange {
    std::uint8_t Opened = 0; // inputs that began to count as open
    std::uint8_t Closed = 0; // inputs that began to count as closed
    bool Lost = false;       // the module
    bool Back = false;
    bool Any() const noexcept { return Opened != 0 || Closed != 0 || Lost || Back; }
};

// The memory brought to nowMs: the last reading held against the
// debounce. `riding`: the seat is off the bottom or on its way.
InterlockChange StepInterlocks(InterlockMemory& m, const InterlockSettings& s, std::int64_t nowMs,
                               bool riding) noexcept;
// The watched inputs that read open or have not read closed for DebounceMs
// yet: what an operator's command is refused for, whatever counts as open
// (an empty seat within its grace, a contact that bounces).
std::uint8_t UnsettledInterlocks(const InterlockMemory& m, const InterlockSettings& s,
                                 std::int64_t nowMs) noexcept;
// The start: nothing read, every watched input open.
InterlockMemory FreshInterlocks(const InterlockSettings& s) noexcept;

} // namespace kestrel
