#pragma once
#include <cstdint>
#include <span>

namespace kestrel {

// Whoever owns the endpoints and acts on what arrives. The bytes are valid
// for the call only; a zero byte follows them.
class DatagramSink {
public:
    virtual void CheckControllerAck(std::span<const std::uint8_t> bytes) = 0;
    virtual void ParseMotionMessage(std::span<const std::uint8_t> bytes) = 0;

protected:
    ~DatagramSink() = default;
};

} // namespace kestrel
