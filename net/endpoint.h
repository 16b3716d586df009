#pragma once
// A UDP endpoint on the Qt event loop. It owns its descriptor and reads with
// recvmmsg behind a QSocketNotifier: each notification handles a bounded
// batch and returns to the loop, which announces the rest again, so a flood
// can never starve the output timer.
#include <QObject>
#include <cstdint>
#include <memory>
#include <span>

#include "net/datagram_sink.h"

class QSocketNotifier;

namespace kestrel {

enum SocketRole : std::int32_t { RoleNone = 0, RoleMotor = 1, RoleCommand = 2 };

constexpr std::uint16_t MotorPort = 8410;
constexpr std::uint16_t ControllerPort = 7408;
constexpr const char* ControllerAddress = "192.168.15.255";

class CMySocket : public QObject {
    Q_OBJECT
public:
    // At most this many datagrams per notification.
    static constexpr int MaxBatch = 64;
    // Largest datagram that is read; a longer one is dropped whole.
    static constexpr int MaxDatagram = 256;

    CMySocket();
    ~CMySocket() override;
    CMySocket(const CMySocket&) = delete;
    CMySocket& operator=(const CMySocket&) = delete;

    // Binds an IPv4 datagram socket to the port on all local addresses. No
    // address sharing: a port held by another program makes this fail.
    bool Create(std::int32_t port);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Lets frames reach the controller's broadcast address, but only through
    // an interface on its subnet, never through a gateway.
    bool EnableControllerBroadcast();

    DatagramSink* owner = nullptr;
    std::int32_t role = RoleNone;

    // One datagram to 192.168.15.255:7408; the result is for tests only.
    bool SendToController(std::span<const std::uint8_t> bytes);
    // One bounded batch of reads; called by the notifier.
    void OnReceive();

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace kestrel
