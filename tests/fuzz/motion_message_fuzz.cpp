// Any bytes a network can deliver, through the parser and on through the
// controller's whole message path (stored inputs, effect hooks, solvers).
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/controller.h"
#include "net/motion_message.h"

namespace {

class NullPort : public kestrel::ControllerPort {
public:
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
    void SendToController(std::span<const std::uint8_t>) override {}
    void ShowStatus(std::string_view) override {}
    void ShowInputs() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static NullPort port;
    static kestrel::Controller controller(port);
    // The endpoint never hands over more than 256 bytes.
    const std::span<const std::uint8_t> bytes(data, size > 256 ? 256 : size);
    const kestrel::MotionMessage m = kestrel::ParseMotionMessage(bytes);
    if (m.kind == kestrel::MessageKind::Dropped && size > 0 && size <= 256) {
        const auto before = controller.Inputs;
        controller.ParseMotionMessage(bytes);
        if (!(controller.Inputs == before)) __builtin_trap(); // a dropped datagram changed inputs
    }
    controller.State.Prepared = size & 1;
    if (size > 0) {
        // Strokes across the whole 32-bit range, wrapped differences included.
        kestrel::MinSum = static_cast<std::int32_t>(std::int64_t{data[0]} * 16777216 - 2000000000);
        kestrel::MaxSum = static_cast<std::int32_t>(std::int64_t{data[size - 1]} * 16777216 - 2000000000);
    }
    controller.ParseMotionMessage(bytes);
    controller.OnOutputTick();
    return 0;
}
