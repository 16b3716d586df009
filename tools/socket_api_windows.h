#pragma once
// Winsock for udp_socket.cpp, the part both systems share (the Linux twin is
// socket_api_linux.h).
#include <winsock2.h>

#include <ws2tcpip.h>

namespace kestrel::tools {

using NativeSocket = SOCKET;
using SocketLength = int;
using SendLength = int;

} // namespace kestrel::tools
