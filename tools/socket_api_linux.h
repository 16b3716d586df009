#pragma once
// The peers' sockets on Linux's socket API: what udp_socket.cpp, shared by
// both systems, needs of it (the Windows twin is socket_api_windows.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/udp_socket.h"

namespace kestrel::tools {

using SocketLength = socklen_t;

inline int NativeSocket(std::intptr_t handle) {
    return static_cast<int>(handle);
}
// Nothing to start on Linux.
inline bool SocketsStarted() {
    return true;
}
inline std::string LastSocketError() {
    return std::strerror(errno);
}
inline std::string LookupErrorText(int code) {
    return gai_strerror(code);
}

// An endpoint and the system's address of it (udp_socket.cpp).
sockaddr_in ToSockaddr(const Ipv4Endpoint& e);
Ipv4Endpoint FromSockaddr(const sockaddr_in& a);

} // namespace kestrel::tools
