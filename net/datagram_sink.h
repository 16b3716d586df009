#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace kestrel {

// An IPv4 sender, host byte order.
struct SenderAddress {
    std::uint32_t Ip = 0;
    std::uint16_t Port = 0;
};

// Whoever acts on what an endpoint receives. The bytes are valid for the
// call only; a zero byte follows them.
class DatagramSink {
  public:
    virtual void OnDatagram(std::span<const std::uint8_t> bytes, SenderAddress from) = 0;
    // One the endpoint never hands to OnDatagram: empty, or longer than it
    // reads. `length` is its true length, `first` its first bytes (at most
    // the endpoint's datagram size), valid for the call only.
    virtual void OnDatagramNotRead(std::size_t length, std::span<const std::uint8_t> first,
                                   SenderAddress from) {
        (void)length;
        (void)first;
        (void)from;
    }

  protected:
    ~DatagramSink() = default;
};

} // namespace kestrel
