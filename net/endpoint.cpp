/*
 * A non-blocking UDP socket on the Qt event loop that sends frames to the controller and hands
 * received datagrams to its owner. Create must succeed before anything is sent or received, and
 * EnableControllerBroadcast sets its options on that open descriptor, so it has to be called again
 * after each Create. OnReceive reads a batch at a time, and role decides whether the owner checks
 * a datagram as an acknowledgement or parses it as a motion message.
 */
#include "net/endpoint.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kestrel {
namespace {

sockaddr_in ControllerDestination() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ControllerPort);
    inet_pton(AF_INET, ControllerAddress, &to.sin_addr);
    return to;
}

} // namespace

CMySocket::CMySocket() = default;

CMySocket::~CMySocket() { Close(); }

bool CMySocket::Create(std::int32_t port) {
    Close();
    // Port 0 is let through, and bind then picks a free port.
    if (port < 0 || port > 65535) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A deep receive queue absorbs bursts between two notifications; the
    // forced variant only works as root, the plain one is the fallback.
    const int rcvbuf = 4 * 1024 * 1024;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // Until bind succeeds the descriptor is held only in the local variable, so a failure leaves
    // the object closed.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReceive(); });
    return true;
}

void CMySocket::Close() {
    // The notifier must stop watching before the descriptor is closed, since the system may reuse
    // its number at once.
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool CMySocket::EnableControllerBroadcast() {
    if (fd_ < 0) return false;
    const int on = 1;
    // SO_DONTROUTE keeps frames off gateways, so they reach directly attached networks only.
    return ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
           ::setsockopt(fd_, SOL_SOCKET, SO_DONTROUTE, &on, sizeof on) == 0;
}

bool CMySocket::SendToController(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return false;
    // Built on the first send and reused for the rest of the process.
    static const sockaddr_in to = ControllerDestination();
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
}

// The buffers are static and shared by all sockets of this class, so the bytes hold only until the
// next read. Datagrams beyond one batch stay queued for the next notification.
void CMySocket::OnReceive() {
    if (fd_ < 0) return;
    // One byte more than the data so each message can be zero-terminated.
    static std::array<std::array<std::uint8_t, MaxDatagram + 1>, MaxBatch> buffers;
    std::array<iovec, MaxBatch> iov{};
    std::array<mmsghdr, MaxBatch> msgs{};
    for (int i = 0; i < MaxBatch; ++i) {
        // The kernel is offered MaxDatagram bytes, one less than the buffer, so the zero written
        // at index len stays inside it.
        iov[i] = {buffers[i].data(), MaxDatagram};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int got;
    do {
        got = ::recvmmsg(fd_, msgs.data(), MaxBatch, MSG_DONTWAIT, nullptr);
    } while (got < 0 && errno == EINTR);
    // A failed read leaves got negative and the loop does not run.
    for (int i = 0; i < got; ++i) {
        const unsigned len = msgs[i].msg_len;
        // Empty, or longer than 256 bytes (truncated by the kernel): dropped whole.
        if (len == 0 || (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
        buffers[i][len] = 0;
        const std::span<const std::uint8_t> bytes(buffers[i].data(), len);
        if (owner == nullptr) continue;
        if (role == RoleMotor)
            owner->CheckControllerAck(bytes);
        else if (role == RoleCommand)
            owner->ParseMotionMessage(bytes);
        // A handler may call Close; the rest of the batch is then discarded instead of being
        // delivered from a closed socket.
        if (fd_ < 0) return; // the owner closed us
    }
}

} // namespace kestrel
