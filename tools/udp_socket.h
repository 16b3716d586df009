#pragma once
// The system's part of the test peers: one IPv4 datagram socket, the
// machine's interface addresses, the stop request of Ctrl-C or a
// termination, the terminal's width and the local time (udp_socket_linux.cpp,
// udp_socket_windows.cpp). Errors come back in the system's own words.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrel::tools {

struct Ipv4Endpoint {
    std::uint32_t Address = 0; // host byte order
    std::uint16_t Port = 0;
};

// "a.b.c.d:port".
std::string EndpointText(const Ipv4Endpoint& endpoint);
// A dotted IPv4 address only, no name looked up.
std::optional<std::uint32_t> ParseIpv4(const std::string& text);
// A name or an address, resolved to its first IPv4 address; empty on
// success, else the resolver's reason.
std::string ResolveIpv4(const std::string& host, std::uint16_t port, Ipv4Endpoint& out);

struct Arrival {
    std::size_t Length = 0; // the datagram's true length, even beyond the buffer
    Ipv4Endpoint From;
    std::int64_t AtNs = 0; // on MonotonicNowNs's clock
};

class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Each returns empty on success, else why not.
    std::string Open();
    std::string Bind(const Ipv4Endpoint& local);
    // Arrival times as close to the wire as the system offers.
    std::string StampArrivals();
    void AllowBroadcast();
    Ipv4Endpoint LocalEndpoint() const;

    bool SendTo(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to, std::string& error);
    // Whether a datagram waits, after at most `timeoutMs`; a stop request
    // may end the wait early.
    bool WaitReadable(int timeoutMs);
    // One waiting datagram without blocking, or nullopt when none waits.
    std::optional<Arrival> Receive(std::span<std::uint8_t> into);
    void Close();

  private:
    std::intptr_t handle_ = -1;
    bool stamped_ = false;
};

struct InterfaceAddress {
    std::string Name;
    std::uint32_t Address = 0; // host byte order
    std::uint32_t Mask = 0;
};
// The machine's IPv4 addresses; empty when the system would not tell.
std::vector<InterfaceAddress> InterfaceAddresses();

// The system's sockets, for what both systems share of them
// (udp_socket.cpp): started once before the first socket (Winsock wants
// that), the last socket error and a name lookup's error in words.
bool SocketsStarted();
std::string LastSocketError();
std::string LookupErrorText(int code);

std::int64_t MonotonicNowNs();
// The local calendar time of `t`, safe beside other threads.
std::tm LocalCalendarTime(std::time_t t);

// From here on Ctrl-C and a termination request only set StopRequested;
// on Linux they also end a sleep or a wait at once.
void CatchStopRequests();
bool StopRequested();

// The columns of the terminal standard output goes to, 80 when it is none.
int TerminalColumns();
bool StdoutIsTerminal();

} // namespace kestrel::tools
