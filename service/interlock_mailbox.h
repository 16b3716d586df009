#pragma once
// The interlock module's readings on their way from the reader's helper
// thread to the session's real-time thread: one slot, newest wins.
//
// A reading is five bits, so the slot is one 32-bit atomic word that packs
// them with a 16-bit sequence number; posting is one store and taking one
// load: no allocation, no lock, no system call on either side, and nothing a
// slow module does can hold the session up. The sequence tells the session a
// new reading from the same one again (a module that reads the same inputs
// every 20 ms is alive; one that stopped posting is not), so the session
// keeps the last sequence it took and its own clock of when.
//
//   bits  0..3  ClosedBits (bit i: InterlockInput i closed)
//   bit   4     ModuleUp
//   bits 16..31 sequence, 1..65535 (0: nothing posted yet)
//
// The sequence wraps after 65535 readings (about 22 minutes at 20 ms); the
// session takes at least once per output tick, so it can never be a whole
// turn behind.
#include <atomic>
#include <cstdint>
#include <optional>

#include "core/interlocks.h"

namespace kestrel {

class InterlockMailbox {
  public:
    using Sequence = std::uint16_t;
    // The sequence a taker starts from: nothing taken yet.
    static constexpr Sequence NothingTaken = 0;

    // The reader's thread only (one poster).
    void Post(const InterlockReading& reading) noexcept {
        // The only writer reads back its own last store.
        const auto previous = static_cast<Sequence>(slot_.load(std::memory_order_relaxed) >> 16U);
        auto next = static_cast<Sequence>(previous + 1U);
        if (next == NothingTaken) next = 1;
        slot_.store(Pack(next, reading), std::memory_order_release);
    }

    // Any thread; each taker keeps its own lastTaken. A reading posted since
    // lastTaken (which becomes its sequence), or nothing.
    std::optional<InterlockReading> Take(Sequence& lastTaken) const noexcept {
        const std::uint32_t word = slot_.load(std::memory_order_acquire);
        const auto sequence = static_cast<Sequence>(word >> 16U);
        if (sequence == NothingTaken || sequence == lastTaken) return std::nullopt;
        lastTaken = sequence;
        return Unpack(word);
    }

    // The newest reading whether taken or not; nothing before the first Post.
    std::optional<InterlockReading> Latest() const noexcept {
        const std::uint32_t word = slot_.load(std::memory_order_acquire);
        if ((word >> 16U) == NothingTaken) return std::nullopt;
        return Unpack(word);
    }

  private:
    static constexpr std::uint32_t ClosedMask = AllInterlocksClosed;
    static constexpr std::uint32_t ModuleUpBit = 1U << 4U;

    static constexpr std::uint32_t Pack(Sequence sequence, const InterlockReading& r) noexcept {
        return (std::uint32_t{sequence} << 16U) | (r.ModuleUp ? ModuleUpBit : 0U) |
               (std::uint32_t{r.ClosedBits} & ClosedMask);
    }
    static constexpr InterlockReading Unpack(std::uint32_t word) noexcept {
        return InterlockReading{(word & ModuleUpBit) != 0U,
                                static_cast<std::uint8_t>(word & ClosedMask)};
    }

    std::atomic<std::uint32_t> slot_{0};
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

} // namespace kestrel
