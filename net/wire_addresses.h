#pragma once
// Where the console's datagrams go and come from. Pure constants, shared by
// the product, the test peers and the benchmarks.
#include <cstdint>

namespace kestrel {

// The console's own endpoint towards the motion controller.
constexpr std::uint16_t ControllerLinkLocalPort = 8410;
// The motion controller listens here, on its subnet's broadcast address.
constexpr std::uint16_t ControllerUdpPort = 7408;
// An array, not a pointer: a pointer needs relocated data in a
// position-independent build, which every file that includes this would emit.
constexpr char ControllerBroadcastAddress[] = "192.168.15.255";
// The subnet the frames are broadcast to, host order: only the controller
// there may acknowledge them.
constexpr std::uint32_t ControllerSubnet = 0xC0A80F00; // 192.168.15.0
constexpr std::uint32_t ControllerSubnetMask = 0xFFFFFF00;
constexpr bool InControllerSubnet(std::uint32_t ip) noexcept {
    return (ip & ControllerSubnetMask) == ControllerSubnet;
}
// Games send motion messages here unless the settings say otherwise.
constexpr std::uint16_t DefaultCommandUdpPort = 1030;
// Longest datagram either endpoint reads; a longer one is dropped whole.
constexpr int MaxDatagramBytes = 256;

} // namespace kestrel
