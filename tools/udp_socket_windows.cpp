// Winsock's headers first (socket_api_windows.h), each block kept in the
// order they need.
#include "tools/socket_api_windows.h"

#include <io.h>
#include <iphlpapi.h>
#include <mswsock.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "tools/udp_socket.h"

namespace kestrel::tools {

namespace {

std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleControl(DWORD) {
    stopRequested = true;
    return TRUE; // handled: the loops look and end in their own time
}

std::string ErrorText(int code) {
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

Ipv4Endpoint FromSockaddr(const sockaddr_in& a) {
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

} // namespace

bool SocketsStarted() {
    // Once per process, before the first socket.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::string LastSocketError() {
    return ErrorText(WSAGetLastError());
}

std::string LookupErrorText(int code) {
    return ErrorText(code);
}

void UdpSocket::Close() {
    if (handle_ != -1) closesocket(static_cast<SOCKET>(handle_));
    handle_ = -1;
}

std::string UdpSocket::Open() {
    if (!SocketsStarted()) return "Winsock did not start";
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return LastSocketError();
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    // A datagram's answer of ICMP "port unreachable" would otherwise fail
    // the next receive with a reset that UDP has no use for.
    BOOL off = FALSE;
    DWORD unused = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &unused, nullptr, nullptr);
    handle_ = static_cast<std::intptr_t>(s);
    return {};
}

// Winsock keeps no arrival time a program can read back: the read's own
// moment on the monotonic clock stands in for it.
std::string UdpSocket::StampArrivals() {
    stamped_ = true;
    return {};
}

void UdpSocket::AllowBroadcast() {
    const BOOL on = TRUE;
    setsockopt(static_cast<SOCKET>(handle_), SOL_SOCKET, SO_BROADCAST,
               reinterpret_cast<const char*>(&on), sizeof on);
}

bool UdpSocket::WaitReadable(int timeoutMs) {
    WSAPOLLFD p{static_cast<SOCKET>(handle_), POLLRDNORM, 0};
    return WSAPoll(&p, 1, timeoutMs) > 0;
}

std::optional<Arrival> UdpSocket::Receive(std::span<std::uint8_t> into) {
    u_long waiting = 0;
    if (ioctlsocket(static_cast<SOCKET>(handle_), FIONREAD, &waiting) != 0 || waiting == 0) {
        // FIONREAD says 0 for an empty datagram as for none: a short look
        // tells them apart.
        WSAPOLLFD p{static_cast<SOCKET>(handle_), POLLRDNORM, 0};
        if (WSAPoll(&p, 1, 0) <= 0) return std::nullopt;
    }
    sockaddr_in from{};
    int fromLength = sizeof from;
    const int n =
        recvfrom(static_cast<SOCKET>(handle_), reinterpret_cast<char*>(into.data()),
                 static_cast<int>(into.size()), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    const std::int64_t at = MonotonicNowNs();
    if (n >= 0) return Arrival{static_cast<std::size_t>(n), FromSockaddr(from), at};
    // Too long for the buffer: Windows fills it and says so, and the true
    // length is gone; a length one past the buffer marks it as too long.
    if (WSAGetLastError() == WSAEMSGSIZE) return Arrival{into.size() + 1, FromSockaddr(from), at};
    return std::nullopt;
}

std::vector<InterfaceAddress> InterfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
         a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const sockaddr* s = u->Address.lpSockaddr;
            if (s == nullptr || s->sa_family != AF_INET) continue;
            const std::uint32_t ip =
                ntohl(reinterpret_cast<const sockaddr_in*>(s)->sin_addr.s_addr);
            const unsigned bits = u->OnLinkPrefixLength;
            const std::uint32_t mask = bits == 0    ? 0
                                       : bits >= 32 ? 0xffffffffu
                                                    : ~((1u << (32 - bits)) - 1);
            out.push_back({a->AdapterName != nullptr ? a->AdapterName : "", ip, mask});
        }
    }
    return out;
}

std::int64_t MonotonicNowNs() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<std::int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const std::int64_t ticks = now.QuadPart;
    return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

std::tm LocalCalendarTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}

void CatchStopRequests() {
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool StopRequested() {
    return stopRequested;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return columns;
    }
    return 80;
}

bool StdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

} // namespace kestrel::tools
