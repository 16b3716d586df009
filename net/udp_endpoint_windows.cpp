// The endpoint over Winsock. Windows has no recvmmsg: a batch is up to
// MaxBatch single reads. A datagram is read whole into room for the largest
// one IPv4 can carry, so that its true length is known without a peek and
// one over MaxDatagram is dropped by the same rule as on Linux.
#include "net/udp_endpoint.h"

#include <QSocketNotifier>
#include <mswsock.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>

namespace kestrel {

namespace {

// The errno closest to a Winsock error, so that the session's texts and
// decisions (a refused bind, a down network) are those of Linux.
int ErrnoOf(int wsa) {
    switch (wsa) {
    case 0:
        return 0;
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAEACCES:
        return EACCES;
    case WSAENETDOWN:
        return ENETDOWN;
    case WSAENETUNREACH:
        return ENETUNREACH;
    case WSAEHOSTUNREACH:
        return EHOSTUNREACH;
    case WSAEMSGSIZE:
        return EMSGSIZE;
    case WSAENOBUFS:
        return ENOBUFS;
    case WSAEWOULDBLOCK:
        return EWOULDBLOCK;
    case WSAEINVAL:
        return EINVAL;
    case WSAEMFILE:
        return EMFILE;
    case WSAECONNRESET:
        return ECONNRESET;
    case WSAENOTSOCK:
        return EBADF;
    default:
        return EIO;
    }
}

// Winsock is started once for the process and left to its end.
bool WinsockStarted() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The largest datagram IPv4 delivers, and one byte for the terminator.
constexpr int ReadBytes = 65536;

} // namespace

struct UdpEndpoint::Batch {
    std::array<std::uint8_t, ReadBytes + 1> Buffer{};
    sockaddr_in Controller{};
};

UdpEndpoint::UdpEndpoint(QObject* parent) : QObject(parent), batch_(std::make_unique<Batch>()) {
    batch_->Controller.sin_family = AF_INET;
    batch_->Controller.sin_port = htons(ControllerUdpPort);
    ::inet_pton(AF_INET, ControllerBroadcastAddress, &batch_->Controller.sin_addr);
}

UdpEndpoint::~UdpEndpoint() {
    Close();
}

int UdpEndpoint::Open(std::int32_t port) {
    Close();
    if (port < 0 || port > 65535) return EINVAL;
    if (!WinsockStarted()) return ENETDOWN;
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return ErrnoOf(::WSAGetLastError());
    const auto fail = [s] {
        const int error = ErrnoOf(::WSAGetLastError());
        ::closesocket(s);
        return error;
    };
    // No other program may bind the console's ports, not even with
    // SO_REUSEADDR: Windows would otherwise let it take the datagrams.
    const BOOL on = TRUE;
    if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on) != 0)
        return fail();
    // A deep receive queue absorbs bursts between two notifications.
    const int rcvbuf = 4 * 1024 * 1024;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf), sizeof rcvbuf);
    // Without this an ICMP "port unreachable" for an earlier send would
    // fail the next read with WSAECONNRESET.
    BOOL reportReset = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_UDP_CONNRESET, &reportReset, sizeof reportReset, nullptr, 0, &returned,
               nullptr, nullptr);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();
    Watch(static_cast<qintptr>(s));
    return 0;
}

void UdpEndpoint::CloseDescriptor(qintptr descriptor) {
    ::closesocket(static_cast<SOCKET>(descriptor));
}

bool UdpEndpoint::EnableControllerBroadcast() {
    if (fd_ < 0) return false;
    const BOOL on = TRUE;
    const auto s = static_cast<SOCKET>(fd_);
    return ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0 &&
           ::setsockopt(s, SOL_SOCKET, SO_DONTROUTE, reinterpret_cast<const char*>(&on),
                        sizeof on) == 0;
}

int UdpEndpoint::SendToController(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return EBADF;
    const sockaddr_in& to = batch_->Controller;
    const int n = ::sendto(static_cast<SOCKET>(fd_), reinterpret_cast<const char*>(bytes.data()),
                           static_cast<int>(bytes.size()), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n == SOCKET_ERROR) return ErrnoOf(::WSAGetLastError());
    return n == static_cast<int>(bytes.size()) ? 0 : EMSGSIZE;
}

void UdpEndpoint::OnReceive() {
    Batch& b = *batch_;
    for (int k = 0; k < MaxBatch && fd_ >= 0; ++k) {
        sockaddr_in sender{};
        int senderBytes = sizeof sender;
        const int got =
            ::recvfrom(static_cast<SOCKET>(fd_), reinterpret_cast<char*>(b.Buffer.data()),
                       ReadBytes, 0, reinterpret_cast<sockaddr*>(&sender), &senderBytes);
        if (got == SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            // A datagram larger than any IPv4 one cannot come; a reset is an
            // ICMP answer to an earlier send, not a datagram.
            if (error == WSAECONNRESET || error == WSAEMSGSIZE || error == WSAEINTR) continue;
            return; // WSAEWOULDBLOCK: the queue is empty
        }
        const SenderAddress from{ntohl(sender.sin_addr.s_addr), ntohs(sender.sin_port)};
        Deliver(b.Buffer.data(), static_cast<std::size_t>(got), from);
    }
}

} // namespace kestrel
