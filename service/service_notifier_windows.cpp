#include "service/service_notifier.h"

namespace kestrel {

// No service manager on Windows listens for a console's readiness or
// watchdog: the console is started by the operator's desktop, and there is
// nothing to tell.
std::unique_ptr<ServiceNotifier> ServiceNotifier::FromEnvironment(const SeatFeed& /*feed*/) {
    return nullptr;
}

} // namespace kestrel
