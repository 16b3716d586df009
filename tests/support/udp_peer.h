/*
 * Each peer owns one non-blocking IPv4 socket, bound on construction and closed on destruction.
 * Errors are not thrown: a test checks Bound before relying on the port, and SendTo and TryReceive
 * report through their results.
 */
#pragma once
// A plain POSIX UDP socket for tests: the game or the controller on the other
// side of the console's endpoints.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::test {

class UdpPeer {
  public:
    // Port 0 lets the system choose a free port.
    explicit UdpPeer(std::uint16_t bindPort = 0, const char* bindAddress = "0.0.0.0") {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in a = Address(bindAddress, bindPort);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpPeer() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool Bound() const { return bound_; }
    int Fd() const { return fd_; }

    static sockaddr_in Address(const char* ip, std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Socket addresses hold the port in network byte order; TryReceive converts it back.
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }

    bool SendTo(const std::string& bytes, const char* ip, std::uint16_t port) const {
        const sockaddr_in a = Address(ip, port);
        // True only if the whole datagram was accepted for sending, which does not show that it
        // arrived.
        return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                        sizeof a) == static_cast<ssize_t>(bytes.size());
    }
    bool SendTo(const std::vector<std::uint8_t>& b, const char* ip, std::uint16_t port) const {
        return SendTo(std::string(b.begin(), b.end()), ip, port);
    }

    struct Datagram {
        std::vector<std::uint8_t> Bytes;
        std::uint16_t FromPort;
    };
    // One pending datagram, if any (no waiting).
    std::optional<Datagram> TryReceive() const {
        // A datagram longer than 2048 bytes is cut to this size.
        std::uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // An empty datagram gives n == 0 and is still returned, with no bytes; a negative result
        // covers both an empty queue and an error.
        if (n < 0) return std::nullopt;
        return Datagram{{buf, buf + n}, ntohs(from.sin_port)};
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace kestrel::test
