// What the peers' sockets do alike on both systems, on the calls both socket
// APIs share; each system's own header (socket_api_linux.h,
// socket_api_windows.h, named by the build) brings its API.
#include KESTREL_SOCKET_API

#include <cstring>

#include "tools/udp_socket.h"

namespace kestrel::tools {

namespace {

// The handle is kept as a plain integer and turned back into the system's own type only here.
NativeSocket Native(std::intptr_t handle) {
    return static_cast<NativeSocket>(handle);
}

// Ipv4Endpoint holds address and port in host byte order; the socket calls want network order, so
// the conversion happens here and in FromSockaddr.
sockaddr_in ToSockaddr(const Ipv4Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.Address);
    a.sin_port = htons(e.Port);
    return a;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& a) {
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

} // namespace

std::string EndpointText(const Ipv4Endpoint& endpoint) {
    const std::uint32_t a = endpoint.Address;
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xff) + "." +
           std::to_string((a >> 8) & 0xff) + "." + std::to_string(a & 0xff) + ":" +
           std::to_string(endpoint.Port);
}

std::optional<std::uint32_t> ParseIpv4(const std::string& text) {
    // Winsock's calls work only after its startup, so this comes before any of them.
    if (!SocketsStarted()) return std::nullopt;
    in_addr a{};
    // Accepts a numeric dotted address only; names are for ResolveIpv4.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

// Returns an empty string on success, otherwise the error, and then out is left as it was.
std::string ResolveIpv4(const std::string& host, std::uint16_t port, Ipv4Endpoint& out) {
    if (!SocketsStarted()) return "the system's sockets did not start";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        rc != 0)
        return LookupErrorText(rc);
    sockaddr_in to{};
    // The hints allow only IPv4, so the first result is a sockaddr_in. It is copied before the
    // list that owns it is freed.
    std::memcpy(&to, found->ai_addr, sizeof to);
    freeaddrinfo(found);
    out = FromSockaddr(to);
    return {};
}

UdpSocket::~UdpSocket() {
    Close();
}

std::string UdpSocket::Bind(const Ipv4Endpoint& local) {
    const sockaddr_in at = ToSockaddr(local);
    if (bind(Native(handle_), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
        return LastSocketError();
    return {};
}

// After a Bind to port 0 this tells which port the system chose.
Ipv4Endpoint UdpSocket::LocalEndpoint() const {
    sockaddr_in at{};
    SocketLength length = sizeof at;
    getsockname(Native(handle_), reinterpret_cast<sockaddr*>(&at), &length);
    return FromSockaddr(at);
}

bool UdpSocket::SendTo(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to,
                       std::string& error) {
    const sockaddr_in a = ToSockaddr(to);
    const auto n = sendto(Native(handle_), reinterpret_cast<const char*>(bytes.data()),
                          static_cast<SendLength>(bytes.size()), 0,
                          reinterpret_cast<const sockaddr*>(&a), sizeof a);
    // The sign is tested first, because a failure's -1 would turn into a huge count in the
    // unsigned comparison. error is written only on failure.
    const bool ok = n >= 0 && static_cast<std::size_t>(n) == bytes.size();
    if (!ok) error = LastSocketError();
    return ok;
}

} // namespace kestrel::tools
