#pragma once
// A controller's world where nothing happens: no timer ticks, no frame
// leaves. For benchmarks and fuzzers that run the controller's own work
// alone.
#include <cstdint>
#include <span>

#include "core/controller_port.h"

namespace kestrel::test {

class NullPort final : public ControllerPort {
  public:
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
    std::int64_t NowMs() const override { return 0; }
    void SendToController(std::span<const std::uint8_t>) override {}
    void ShowInputs() override {}
    void Report(ControllerEvent) override {}
};

} // namespace kestrel::test
