#include <ifaddrs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "tools/socket_api_linux.h"
#include "tools/udp_socket.h"

namespace kestrel::tools {

namespace {

constexpr std::int64_t NsPerSecond = 1'000'000'000;

volatile std::sig_atomic_t stopSignal = 0;
void OnSignal(int) {
    stopSignal = 1;
}

std::int64_t ClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return std::int64_t{ts.tv_sec} * NsPerSecond + ts.tv_nsec;
}

} // namespace

bool SocketsStarted() {
    return true; // nothing to start on Linux
}

std::string LastSocketError() {
    return std::strerror(errno);
}

std::string LookupErrorText(int code) {
    return gai_strerror(code);
}

void UdpSocket::Close() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
}

std::string UdpSocket::Open() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return LastSocketError();
    handle_ = fd;
    return {};
}

std::string UdpSocket::StampArrivals() {
    const int on = 1;
    if (setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return LastSocketError();
    stamped_ = true;
    return {};
}

void UdpSocket::AllowBroadcast() {
    const int on = 1;
    setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

bool UdpSocket::WaitReadable(int timeoutMs) {
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

// The kernel stamps the datagram on arrival (SO_TIMESTAMPNS, wall clock);
// moving that stamp onto the monotonic clock right after the read keeps it
// immune to wall-clock steps without charging the time the datagram waited
// while the caller was busy.
std::optional<Arrival> UdpSocket::Receive(std::span<std::uint8_t> into) {
    sockaddr_in from{};
    alignas(cmsghdr) char control[256];
    iovec iov{into.data(), into.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (stamped_) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    const ssize_t n = recvmsg(static_cast<int>(handle_), &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return std::nullopt;
    const std::int64_t mono = ClockNs(CLOCK_MONOTONIC);
    Arrival a{
        static_cast<std::size_t>(n), {ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}, mono};
    if (!stamped_) return a;
    const std::int64_t real = ClockNs(CLOCK_REALTIME);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            const std::int64_t kernel = std::int64_t{ts.tv_sec} * NsPerSecond + ts.tv_nsec;
            // A stamp from the future would mean the wall clock stepped back
            // in between: then the read time is the better guess.
            if (kernel <= real) a.AtNs = mono - (real - kernel);
        }
    }
    return a;
}

std::vector<InterfaceAddress> InterfaceAddresses() {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET ||
            i->ifa_netmask == nullptr)
            continue;
        const auto ip = [](const sockaddr* a) {
            return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
        };
        out.push_back({i->ifa_name, ip(i->ifa_addr), ip(i->ifa_netmask)});
    }
    freeifaddrs(list);
    return out;
}

std::int64_t MonotonicNowNs() {
    return ClockNs(CLOCK_MONOTONIC);
}

std::tm LocalCalendarTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

void CatchStopRequests() {
    // No SA_RESTART: a signal must end a wait in poll or a sleep at once.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool StopRequested() {
    return stopSignal != 0;
}

int TerminalColumns() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

} // namespace kestrel::tools
