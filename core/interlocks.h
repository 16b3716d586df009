#pragma once
// The seat's interlocks: normally-closed contacts (the restraint, the gate,
// the occupancy sensor, the local stop) read from an Ethernet I/O module.
// What they mean for motion is the controller's; reading the module is a
// helper thread's (service/), which hands each reading to the session.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel {

enum class InterlockInput : std::uint8_t { Restraint, Gate, Occupancy, LocalStop };
inline constexpr std::size_t InterlockInputCount = 4;

// The [INTERLOCKS] section; watched only when the file has it.
struct InterlockSettings {
    bool Enabled = false;
    std::string ModbusHost;             // IPv4 of the module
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

} // namespace kestrel
