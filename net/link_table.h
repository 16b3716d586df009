#pragma once
// What the kernel says about the network interfaces, read from its routing
// messages (rtnetlink): enough to tell whether frames broadcast to the
// controller's subnet can reach a cable. A send succeeds on an interface
// whose cable is pulled, so the send's result cannot tell; the carrier can.
// Pure: bytes in, a verdict out; fixed tables, no allocation.
#include <array>
#include <cstdint>
#include <span>

namespace kestrel {

// The interface the controller's frames leave through, as the operator
// should hear of it.
struct ControllerCarrier {
    enum class State : std::uint8_t {
        Unknown,       // the kernel's tables have not been read yet
        Up,            // an interface holds the subnet, is up and has a carrier
        NoAddress,     // no interface holds an address in the controller's subnet
        InterfaceDown, // the interface holding it is set down
        NoCarrier,     // it is up but its cable or switch is gone
    };
    State Is = State::Unknown;
    std::array<char, 16> Interface{}; // its name, NUL-terminated; empty for NoAddress

    bool operator==(const ControllerCarrier&) const = default;
};

class LinkTable {
  public:
    static constexpr std::size_t MaxInterfaces = 64;
    static constexpr std::size_t MaxAddresses = 128;

    // Every routing message in one datagram from the kernel: links and IPv4
    // addresses, new or removed, dumps or changes. Anything else, or
    // anything malformed, is passed over. Returns true when the datagram
    // ended a dump (NLMSG_DONE).
    bool Apply(std::span<const std::uint8_t> datagram) noexcept;
    // After both dumps have been applied; before that the state is Unknown.
    void MarkComplete() noexcept { complete_ = true; }

    ControllerCarrier Controller() const noexcept;

  private:
    struct Interface {
        int Index = 0;
        std::uint32_t Flags = 0;
        std::array<char, 16> Name{};
    };
    struct Address {
        int Index = 0;
        std::uint32_t Ip = 0; // host order
    };
    void SetLink(int index, std::uint32_t flags, std::span<const char> name) noexcept;
    void DropLink(int index) noexcept;
    void SetAddress(int index, std::uint32_t ip) noexcept;
    void DropAddress(int index, std::uint32_t ip) noexcept;

    std::array<Interface, MaxInterfaces> links_{};
    std::size_t linkCount_ = 0;
    std::array<Address, MaxAddresses> addresses_{};
    std::size_t addressCount_ = 0;
    bool complete_ = false;
};

} // namespace kestrel
