#include "net/carrier_watch.h"

#include <QSocketNotifier>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel {

namespace {

// Routing messages rarely come in bursts; a flood of them (a bridge with
// hundreds of ports going up) is read over several turns of the loop.
constexpr int MaxReadsPerNotification = 16;
constexpr std::size_t BufferBytes = 32 * 1024;

} // namespace

// Linux needs nothing beyond the routing socket and its tables.
struct CarrierWatch::Watch {};

CarrierWatch::CarrierWatch(QObject* parent) : QObject(parent) {}

CarrierWatch::~CarrierWatch() {
    Stop();
}

int CarrierWatch::Start(Listener listener) {
    Stop();
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd_ < 0) return errno;
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        const int error = errno;
        Stop();
        return error;
    }
    listener_ = std::move(listener);
    buffer_.assign(BufferBytes, 0);
    table_ = LinkTable{};
    dumpsDone_ = 0;
    last_ = {};
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
    if (!RequestDump(RTM_GETLINK)) {
        const int error = errno;
        Stop();
        return error;
    }
    return 0;
}

void CarrierWatch::Stop() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool CarrierWatch::RequestDump(std::uint16_t type) {
    struct {
        nlmsghdr Header;
        rtgenmsg Body;
    } request{};
    request.Header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.Header.nlmsg_type = type;
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.Header.nlmsg_seq = type;
    request.Body.rtgen_family = type == RTM_GETADDR ? AF_INET : AF_UNSPEC;
    return ::send(fd_, &request, request.Header.nlmsg_len, MSG_DONTWAIT) ==
           static_cast<ssize_t>(request.Header.nlmsg_len);
}

void CarrierWatch::OnReadable() {
    for (int i = 0; i < MaxReadsPerNotification && fd_ >= 0; ++i) {
        const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The kernel dropped messages it could not queue: read its
            // tables again rather than trust a picture with holes.
            if (errno == ENOBUFS) {
                table_ = LinkTable{};
                dumpsDone_ = 0;
                RequestDump(RTM_GETLINK);
            }
            break;
        }
        if (table_.Apply(std::span(buffer_.data(), static_cast<std::size_t>(n)))) {
            ++dumpsDone_;
            if (dumpsDone_ == 1) RequestDump(RTM_GETADDR);
            if (dumpsDone_ == 2) table_.MarkComplete();
        }
    }
    const ControllerCarrier now = table_.Controller();
    if (now.Is == ControllerCarrier::State::Unknown || now == last_) return;
    last_ = now;
    if (listener_) listener_(now);
}

} // namespace kestrel
