#pragma once
// The peers' sockets on Winsock: what udp_socket.cpp, shared by both
// systems, needs of it (the Linux twin is socket_api_linux.h).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <cstdint>
#include <string>

#include "tools/udp_socket.h"

namespace kestrel::tools {

using SocketLength = int;

inline SOCKET NativeSocket(std::intptr_t handle) {
    return static_cast<SOCKET>(handle);
}
// Winsock wants starting once per process before the first socket.
inline bool SocketsStarted() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline std::string SystemErrorText(int code) {
    char text[512] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    if (s.empty()) s = "error " + std::to_string(code);
    return s;
}
inline std::string LastSocketError() {
    return SystemErrorText(WSAGetLastError());
}
inline std::string LookupErrorText(int code) {
    return SystemErrorText(code);
}

// An endpoint and the system's address of it (udp_socket.cpp).
sockaddr_in ToSockaddr(const Ipv4Endpoint& e);
Ipv4Endpoint FromSockaddr(const sockaddr_in& a);

} // namespace kestrel::tools
