/*
 * Debounces module readings into the set of inputs that count as open. A caller puts the reading
 * and its time into the memory first and then calls StepInterlocks, which writes neither of them.
 * UnsettledInterlocks reads the run starts and the lost flag that the last step left, so it is
 * asked after a step. Both work only on the inputs that WatchedInterlocks names.
 */
#include "core/interlocks.h"

namespace kestrel {

std::optional<std::uint32_t> ParseDottedQuad(std::string_view text) noexcept {
    std::uint32_t ip = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        // Stopping after four digits keeps v at 9999 or less, so it cannot overflow before the
        // range check. Leading zeros stay decimal: "010" is 10, while "0010" fails for its length.
        std::uint32_t v = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            v = v * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || v > 255) return std::nullopt;
        ip = (ip << 8U) | v;
    }
    if (at != text.size()) return std::nullopt;
    return ip;
}

std::uint8_t WatchedInterlocks(const InterlockSettings& s) noexcept {
    if (!s.Enabled) return 0;
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < InterlockInputCount; ++i)
        if (s.Address[i]) bits = static_cast<std::uint8_t>(bits | (1U << i));
    return bits;
}

InterlockCause FirstCause(bool moduleLost, std::uint8_t open) noexcept {
    if (moduleLost) return InterlockCause::ModuleLost;
    // The list order is the priority, not the bit order: with 0x09 open (Restraint and LocalStop)
    // the answer is LocalStop. The cast needs both enums to keep these four names at the same
    // values.
    for (const InterlockInput i : {InterlockInput::LocalStop, InterlockInput::Restraint,
                                   InterlockInput::Gate, InterlockInput::Occupancy})
        if ((open & InterlockBit(i)) != 0) return static_cast<InterlockCause>(i);
    return InterlockCause::ModuleLost; // nothing open: asked only when something is
}

const char* InterlockInputName(InterlockInput input) noexcept {
    switch (input) {
    case InterlockInput::Restraint:
        return "restraint";
    case InterlockInput::Gate:
        return "gate";
    case InterlockInput::Occupancy:
        return "occupancy";
    case InterlockInput::LocalStop:
        return "local_stop";
    }
    return "?";
}

InterlockMemory FreshInterlocks(const InterlockSettings& s) noexcept {
    InterlockMemory m;
    // ModuleLost starts true, so the first good reading reports Back, and each watched input must
    // still pass the debounce before it counts as closed.
    m.Open = WatchedInterlocks(s);
    return m;
}

InterlockChange StepInterlocks(InterlockMemory& m, const InterlockSettings& s, std::int64_t nowMs,
                               bool riding) noexcept {
    InterlockChange change;
    const std::uint8_t watched = WatchedInterlocks(s);
    std::uint8_t readable = 0; // a watched input at no address never reads closed
    for (std::size_t i = 0; i < InterlockInputCount; ++i)
        if (s.Address[i] && *s.Address[i] >= 0 && *s.Address[i] <= MaxInterlockAddress)
            readable = static_cast<std::uint8_t>(readable | (1U << i));
    const bool up = m.Reading.ModuleUp;
    if (m.ModuleLost && up) change.Back = true;
    if (!m.ModuleLost && !up) change.Lost = true;
    m.ModuleLost = !up;
    for (std::size_t i = 0; i < InterlockInputCount; ++i) {
        const auto bit = static_cast<std::uint8_t>(1U << i);
        if ((watched & bit) == 0) continue;
        const bool wasOpen = (m.Open & bit) != 0;
        bool open = wasOpen;
        const bool readsClosed = up && (m.Reading.ClosedBits & readable & bit) != 0;
        const bool occupancy = i == static_cast<std::size_t>(InterlockInput::Occupancy);
        if (readsClosed) {
            if (occupancy) m.EmptySinceMs = -1;
            // The run starts at the time of the reading, not of the step, and later steps age it
            // without a new reading. With DebounceMs 20 and a run from 1000, the input still
            // counts as open at 1019 and closes at 1020.
            if (m.ClosedSinceMs[i] < 0) m.ClosedSinceMs[i] = m.ReadingAtMs;
            if (wasOpen && nowMs - m.ClosedSinceMs[i] >= s.DebounceMs) open = false;
        } else {
            // One open reading ends the closed run even within the occupancy grace, so
            // UnsettledInterlocks names the seat while Open does not yet.
            m.ClosedSinceMs[i] = -1;
            // The grace holds only for a seat that still counts as closed; a lost module or the
            // end of the ride opens it at once.
            if (occupancy && riding && up && !wasOpen) {
                // An empty cushion during a ride is a lost rider only once it lasts.
                if (m.EmptySinceMs < 0) m.EmptySinceMs = m.ReadingAtMs;
                open = nowMs - m.EmptySinceMs >= s.OccupancyLossMs;
            } else {
                open = true;
            }
        }
        if (open == wasOpen) continue;
        if (open) {
            m.Open = static_cast<std::uint8_t>(m.Open | bit);
            change.Opened = static_cast<std::uint8_t>(change.Opened | bit);
        } else {
            m.Open = static_cast<std::uint8_t>(m.Open & ~bit);
            change.Closed = static_cast<std::uint8_t>(change.Closed | bit);
        }
    }
    if ((m.Open & InterlockBit(InterlockInput::Occupancy)) != 0) m.EmptySinceMs = -1;
    return change;
}

std::uint8_t UnsettledInterlocks(const InterlockMemory& m, const InterlockSettings& s,
                                 std::int64_t nowMs) noexcept {
    std::uint8_t bits = 0;
    const std::uint8_t watched = WatchedInterlocks(s);
    for (std::size_t i = 0; i < InterlockInputCount; ++i) {
        const std::int64_t since = m.ClosedSinceMs[i];
        // An input at an address out of range never gets a run start, so it stays unsettled for as
        // long as it is watched.
        if (since < 0 || m.ModuleLost || nowMs - since < s.DebounceMs)
            bits = static_cast<std::uint8_t>(bits | (1U << i));
    }
    return static_cast<std::uint8_t>(bits & watched);
}

} // namespace kestrel
