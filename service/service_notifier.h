#pragma once
// What the console tells systemd when a unit started it (kestrel.service,
// Type=notify, WatchdogSec=): READY=1 once the first frame was sent, STATUS=
// whenever the gate, the running ramp or the controller link change, and
// WATCHDOG=1 every half of the watchdog period while frames go out, so that
// a session thread that stops sending is restarted. Without NOTIFY_SOCKET
// none of it exists.
//
// Who sends. sd_notify() opens a blocking datagram socket for every call
// and sends on it; when the service manager does not read its socket (busy,
// stopped in a debugger, swapping) the send waits. So nothing here runs on
// the session's real-time thread: a thread of normal priority sends, and the
// session's thread only leaves its evidence in the SeatFeed after every
// frame (the frame count and the time of the last frame, plain stores).
// WATCHDOG=1 is sent only when a frame was sent since the last one and no
// longer than FreshUs ago: a stalled session thread stops the pings within
// FreshUs, and systemd restarts the console at most WatchdogSec + FreshUs
// after its last frame.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/seat_feed.h"

namespace kestrel {

// Where the notices go: sd_notify in service, a recording fake in tests.
class NotifySink {
  public:
    virtual ~NotifySink() = default;
    // May block.
    virtual void Send(const std::string& state) = 0;
};

// sd_notify(3) to the socket in NOTIFY_SOCKET.
std::unique_ptr<NotifySink> MakeSystemdNotifySink();

// The decisions, on any clock: what to send at nowUs (the session's clock)
// given the figures the session handed over last.
class ServiceNotices {
  public:
    // A ping needs a frame no older than this: four periods of the cycle,
    // room for a ramp's re-phased tick and a CPU that a hypervisor held.
    static constexpr std::int64_t FreshUs = 250'000;

    // watchdogUs: the period systemd gives (WATCHDOG_USEC); 0: none.
    explicit ServiceNotices(std::int64_t watchdogUs) : watchdogUs_(watchdogUs) {}

    // The message to send now ("" for none): READY=1 with the first STATUS=
    // once a frame was sent, STATUS= on every change, WATCHDOG=1 when due.
    std::string Poll(const std::optional<SeatCounters>& counters, std::int64_t nowUs);
    bool Ready() const { return ready_; }

  private:
    std::int64_t watchdogUs_;
    bool ready_ = false;
    std::string status_;
    std::int64_t lastPingUs_ = 0;
    std::uint64_t framesAtPing_ = 0;
    bool pinged_ = false;
};

// The words of STATUS=, e.g. "prepared, prepare ramp, controller connected".
std::string ServiceStatusText(const SeatCounters& counters);

class ServiceNotifier {
  public:
    // How often the thread looks at the feed.
    static constexpr std::int64_t PollUs = 100'000;

    // Null when systemd did not start the console with a notify socket.
    static std::unique_ptr<ServiceNotifier> FromEnvironment(const SeatFeed& feed);

    ServiceNotifier(const SeatFeed& feed, std::unique_ptr<NotifySink> sink,
                    std::int64_t watchdogUs);
    // Sends STOPPING=1 and ends the thread; a thread still held in a send
    // after a second is left to the process's end rather than holding up
    // the close (it touches nothing of the owner's any more).
    ~ServiceNotifier();
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace kestrel
