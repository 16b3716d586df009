#pragma once
// A set of IPv4 addresses of fixed capacity, prepared with its owner: adding
// never allocates, so the session's thread may use it while a flood lasts.
#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrel {

template <std::size_t Capacity> class AddressSet {
  public:
    std::size_t Size() const noexcept { return size_; }
    bool Full() const noexcept { return size_ == Capacity; }
    bool Contains(std::uint32_t ip) const noexcept { return slots_[Find(ip)].Used; }
    // True when `ip` was not in the set and now is; false when it was, or
    // when the set is full.
    bool Insert(std::uint32_t ip) noexcept {
        Slot& s = slots_[Find(ip)];
        if (s.Used || Full()) return false;
        s = {ip, true};
        ++size_;
        return true;
    }

  private:
    struct Slot {
        std::uint32_t Ip = 0;
        bool Used = false;
    };
    // Twice the capacity: a probe always ends at a free slot or at `ip`.
    static constexpr std::size_t Slots = 2 * Capacity;
    std::size_t Find(std::uint32_t ip) const noexcept {
        std::size_t at = (ip * 2654435761u) % Slots;
        while (slots_[at].Used && slots_[at].Ip != ip)
            at = (at + 1) % Slots;
        return at;
    }
    std::array<Slot, Slots> slots_{};
    std::size_t size_ = 0;
};

} // namespace kestrel
