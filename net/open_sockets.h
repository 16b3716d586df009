#pragma once
#include <cstdint>
#include <string_view>

#include "net/endpoint.h"

namespace kestrel {

// How a start-up failure reaches the operator: a blocking message box in the
// console, a recorder in tests.
class Alerts {
public:
    virtual void ShowMessageBox(std::string_view text, std::string_view caption) = 0;

protected:
    ~Alerts() = default;
};

// Opens the command endpoint on localPort, then (whatever became of it) the
// motor endpoint on 8410. A failed command endpoint keeps role 0 and never
// routes; the motor endpoint keeps role 1 even when it fails.
void OpenSockets(CMySocket& command, CMySocket& motor, std::int32_t localPort,
                 DatagramSink* owner, Alerts& alerts);

} // namespace kestrel
