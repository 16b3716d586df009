/*
 * Drives the endpoint through Linux sockets. Open builds a non-blocking socket, binds it and
 * passes it to Watch; from then on each notification runs OnReceive, which takes up to MaxBatch
 * datagrams with one recvmmsg call and gives them one by one to Deliver. The Batch made by the
 * constructor is reused for each receive and also keeps the controller's address for sending.
 */
#include "net/udp_endpoint.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrel {

// Receive storage for one batch, one byte more than the data so each
// message can be zero-terminated.
struct UdpEndpoint::Batch {
    std::array<std::array<std::uint8_t, MaxDatagram + 1>, MaxBatch> Buffers{};
    std::array<sockaddr_in, MaxBatch> Senders{};
    std::array<iovec, MaxBatch> Iov{};
    std::array<mmsghdr, MaxBatch> Msgs{};
    sockaddr_in Controller{};
};

UdpEndpoint::UdpEndpoint(QObject* parent) : QObject(parent), batch_(std::make_unique<Batch>()) {
    batch_->Controller.sin_family = AF_INET;
    batch_->Controller.sin_port = htons(ControllerUdpPort);
    inet_pton(AF_INET, ControllerBroadcastAddress, &batch_->Controller.sin_addr);
}

UdpEndpoint::~UdpEndpoint() {
    Close();
}

int UdpEndpoint::Open(std::int32_t port) {
    // The old socket goes before the port is checked, so a refused port also leaves the endpoint
    // closed.
    Close();
    // Port 0 passes: bind then lets the kernel choose a free port.
    if (port < 0 || port > 65535) return EINVAL;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    // A deep receive queue absorbs bursts between two notifications; the
    // forced variant only works as root, the plain one is the fallback.
    const int rcvbuf = 4 * 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    Watch(fd);
    return 0;
}

void UdpEndpoint::CloseDescriptor(qintptr descriptor) {
    ::close(static_cast<int>(descriptor));
}

bool UdpEndpoint::EnableControllerBroadcast() {
    if (fd_ < 0) return false;
    const int on = 1;
    const int fd = static_cast<int>(fd_);
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
           ::setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &on, sizeof on) == 0;
}

int UdpEndpoint::SendToController(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return EBADF;
    const sockaddr_in& to = batch_->Controller;
    const ssize_t n = ::sendto(static_cast<int>(fd_), bytes.data(), bytes.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) return errno;
    // A send that took fewer bytes than given counts as a failure too.
    return n == static_cast<ssize_t>(bytes.size()) ? 0 : EMSGSIZE;
}

void UdpEndpoint::OnReceive() {
    if (fd_ < 0) return;
    Batch& b = *batch_;
    // recvmmsg writes name lengths and flags back into the headers, so they are rebuilt before
    // each call.
    for (std::size_t i = 0; i < MaxBatch; ++i) {
        // The kernel is offered MaxDatagram bytes, not the whole buffer: the last one stays free
        // for the zero that Deliver writes.
        b.Iov[i] = {b.Buffers[i].data(), MaxDatagram};
        b.Msgs[i].msg_hdr = {};
        b.Msgs[i].msg_hdr.msg_iov = &b.Iov[i];
        b.Msgs[i].msg_hdr.msg_iovlen = 1;
        b.Msgs[i].msg_hdr.msg_name = &b.Senders[i];
        b.Msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    const int fd = static_cast<int>(fd_);
    int got;
    do {
        // MSG_TRUNC: a datagram longer than its buffer reports its true length.
        got = ::recvmmsg(fd, b.Msgs.data(), MaxBatch, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    } while (got < 0 && errno == EINTR);
    // After an error, or with nothing waiting, got is -1 and the loop does not run.
    for (int k = 0; k < got; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const std::size_t len = b.Msgs[i].msg_len;
        const SenderAddress from{ntohl(b.Senders[i].sin_addr.s_addr), ntohs(b.Senders[i].sin_port)};
        // MSG_TRUNC in the flags: cut by the kernel, too long whatever it says.
        const bool cut = (b.Msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        // A cut datagram counts as at least MaxDatagram + 1 bytes, so that Deliver takes its
        // oversize path.
        Deliver(b.Buffers[i].data(), cut ? std::max<std::size_t>(len, MaxDatagram + 1) : len, from);
        if (fd_ < 0) return; // the sink closed us
    }
}

} // namespace kestrel
