#pragma once
// A UDP endpoint on the Qt event loop. It owns its descriptor (on Windows
// its Winsock socket) and reads behind a QSocketNotifier: each notification
// handles a bounded batch and returns to the loop, which announces the rest
// again, so a flood can never starve the output timer.
#include <QObject>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "net/datagram_sink.h"
#include "net/wire_addresses.h"

class QSocketNotifier;

namespace kestrel {

class UdpEndpoint : public QObject {
    Q_OBJECT
  public:
    // At most this many datagrams per notification.
    static constexpr int MaxBatch = 64;
    static constexpr int MaxDatagram = MaxDatagramBytes;

    explicit UdpEndpoint(QObject* parent = nullptr);
    ~UdpEndpoint() override;
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Binds an IPv4 datagram socket to the port on all local addresses. No
    // address sharing: a port held by another program makes this fail. On
    // failure the errno is returned (on Windows the errno closest to
    // Winsock's error) and the endpoint stays closed; 0 is success.
    int Open(std::int32_t port);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    qintptr Descriptor() const { return fd_; }
    // Lets frames reach the controller's broadcast address, but only through
    // an interface on its subnet, never through a gateway.
    bool EnableControllerBroadcast();

    // Where received datagrams go; none: they are read and dropped.
    void SetSink(DatagramSink* sink) { sink_ = sink; }

    // One datagram to the controller's broadcast address; 0 when it left,
    // otherwise the errno (EBADF when the endpoint is closed).
    int SendToController(std::span<const std::uint8_t> bytes);
    // Datagrams never handed to the sink's OnDatagram (but to its
    // OnDatagramNotRead): empty or longer than MaxDatagram.
    std::uint64_t OversizeDrops() const { return oversizeDrops_; }
    // Of those, the empty ones.
    std::uint64_t EmptyDrops() const { return emptyDrops_; }
    // One bounded batch of reads; called by the notifier.
    void OnReceive();

  private:
    struct Batch; // the system's receive storage
    // Reads from `descriptor` behind a notifier from now on.
    void Watch(qintptr descriptor);
    // The system's close of a descriptor.
    static void CloseDescriptor(qintptr descriptor);
    // One datagram read into `buffer` (room for MaxDatagram + 1 bytes),
    // `length` its true length, to the sink; the sink may close the endpoint.
    void Deliver(std::uint8_t* buffer, std::size_t length, SenderAddress from);
    qintptr fd_ = -1;
    DatagramSink* sink_ = nullptr;
    std::uint64_t oversizeDrops_ = 0;
    std::uint64_t emptyDrops_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<Batch> batch_;
};

} // namespace kestrel
