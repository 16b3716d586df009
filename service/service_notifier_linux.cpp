#include "service/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace kestrel {

namespace {

class SystemdNotifySink final : public NotifySink {
  public:
    void Send(const std::string& state) override {
        // Nothing to do about a failure: the service manager is gone or
        // refuses; the console runs on either way.
        (void)::sd_notify(0, state.c_str());
    }
};

} // namespace

std::unique_ptr<NotifySink> MakeSystemdNotifySink() {
    return std::make_unique<SystemdNotifySink>();
}

std::unique_ptr<ServiceNotifier> ServiceNotifier::FromEnvironment(const SeatFeed& feed) {
    if (std::getenv("NOTIFY_SOCKET") == nullptr) return nullptr;
    std::uint64_t watchdogUs = 0;
    if (::sd_watchdog_enabled(0, &watchdogUs) <= 0) watchdogUs = 0;
    return std::make_unique<ServiceNotifier>(feed, MakeSystemdNotifySink(),
                                             static_cast<std::int64_t>(watchdogUs));
}

} // namespace kestrel
