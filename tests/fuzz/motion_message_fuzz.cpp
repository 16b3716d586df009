// Any bytes a network can deliver, through the parser and on through the
// controller's whole message path (stored inputs, effect hooks, solvers).
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/controller.h"
#include "net/drop_reason.h"
#include "net/motion_message.h"
#include "support/null_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kestrel::test::NullPort port;
    static kestrel::Controller controller(port);
    // The endpoint never hands over more than 256 bytes.
    const std::span<const std::uint8_t> bytes(data, size > 256 ? 256 : size);
    const kestrel::MotionMessage m = kestrel::ParseMotionMessage(bytes);
    // The validator that names drops says dropped exactly when the parser
    // drops, and names the kind the parser acts on. It sees the whole
    // datagram; the endpoint hands the parser nothing of one beyond 256 bytes.
    const kestrel::DatagramExplanation e =
        kestrel::ExplainDatagram(std::span<const std::uint8_t>(data, size));
    const kestrel::MessageKind parsed =
        size > kestrel::MaxMessageSize ? kestrel::MessageKind::Dropped : m.Kind;
    if ((e.Verdict == kestrel::Verdict::Dropped) != (parsed == kestrel::MessageKind::Dropped))
        __builtin_trap();
    if (e.Verdict != kestrel::Verdict::Dropped && e.Kind != parsed) __builtin_trap();
    if (m.Kind == kestrel::MessageKind::Dropped && size > 0 && size <= 256) {
        const auto before = controller.Inputs();
        controller.HandleMotionMessage(bytes);
        if (!(controller.Inputs() == before)) __builtin_trap(); // a dropped datagram changed inputs
    }
    if (size > 0) {
        // Strokes across the whole 32-bit range, wrapped differences included,
        // with the safety options on for odd sizes.
        kestrel::MotionSettings s;
        s.StrokeBottom = static_cast<std::int32_t>(std::int64_t{data[0]} * 16777216 - 2000000000);
        s.StrokeTop =
            static_cast<std::int32_t>(std::int64_t{data[size - 1]} * 16777216 - 2000000000);
        s.MaxStepPulses = (size & 1) ? data[0] * 1000 : 0;
        s.MotionTimeoutMs = (size & 1) ? 100 : 0;
        controller.LoadSettings(s);
    }
    // The gate opens with a prepare and closes with a fall.
    if (size & 1)
        controller.OperatorPrepare();
    else
        controller.OperatorFall();
    controller.HandleMotionMessage(bytes);
    controller.OnTimer(kestrel::OutputTimer);
    controller.OnTimer(kestrel::RampTimer);
    controller.OnTimer(kestrel::MotionWatchTimer);
    return 0;
}
