#pragma once
// Linux's socket API for udp_socket.cpp, the part both systems share
// (the Windows twin is socket_api_windows.h).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace kestrel::tools {

using NativeSocket = int;
using SocketLength = socklen_t;
using SendLength = std::size_t;

} // namespace kestrel::tools
