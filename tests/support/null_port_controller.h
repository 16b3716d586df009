#pragma once
// A controller on a NullPort, and a text as the bytes a datagram carries:
// for benchmarks of the work that follows a motion message.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/controller.h"
#include "support/null_port.h"

namespace kestrel::test {

struct NullPortController {
    NullPort Port;
    Controller Ctl{Port};
};

inline std::span<const std::uint8_t> Bytes(std::string_view t) {
    return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

} // namespace kestrel::test
