/*
 * Ties a descriptor to the Qt event loop, closes it again, and sorts each received datagram by
 * length before it reaches the sink.
 */
#include "net/udp_endpoint.h"

#include <QSocketNotifier>

#include <algorithm>

namespace kestrel {

void UdpEndpoint::Watch(qintptr descriptor) {
    fd_ = descriptor;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnReceive(); });
}

void UdpEndpoint::Close() {
    // The notifier goes first, so that it does not watch a descriptor already closed.
    notifier_.reset();
    if (fd_ >= 0) {
        CloseDescriptor(fd_);
        fd_ = -1;
    }
}

void UdpEndpoint::Deliver(std::uint8_t* buffer, std::size_t length, SenderAddress from) {
    // Empty, or longer than 256 bytes: never parsed; the sink learns what it
    // was.
    if (length == 0 || length > static_cast<std::size_t>(MaxDatagram)) {
        ++oversizeDrops_;
        // An empty datagram raises both counters, an oversized one only the first.
        emptyDrops_ += length == 0 ? 1 : 0;
        if (sink_ == nullptr) return;
        const std::size_t kept = std::min<std::size_t>(length, MaxDatagram);
        buffer[kept] = 0;
        sink_->OnDatagramNotRead(length, {buffer, kept}, from);
        return;
    }
    // At length == MaxDatagram the zero lands in the buffer's one spare byte.
    buffer[length] = 0;
    if (sink_ != nullptr) sink_->OnDatagram({buffer, length}, from);
}

} // namespace kestrel
