#pragma once
// The link towards the motion controller as the console follows it: what
// every send met, what the carrier watch says of the interface the frames
// leave through, and whether the operator has been told the controller is
// not connected. It decides what changed and writes the log's lines; what
// the operator and the recording hear goes to its Listener, in the order
// the lines are written. Time is an argument: tested in virtual time.
#include <QString>
#include <cstdint>
#include <string>

#include "core/controller_port.h"
#include "net/link_table.h"
#include "session/link_indicator.h"
#include "session/link_log.h"
#include "session/seat_state.h"

namespace kestrel {

// The controller link as the operator should see it.
enum class ControllerLink {
    Unknown,    // nothing sent yet
    Sending,    // frames leave
    Failing,    // frames cannot leave (the send error is given)
    NoEndpoint, // the controller endpoint could not be opened
};

class ControllerLinkState {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        // The link changed, or failed anew with another error; detail: the
        // error, or the carrier's state, as the operator reads it.
        virtual void LinkChanged(ControllerLink link, const QString& detail) = 0;
        // The operator is told the controller is (not) connected.
        virtual void ShowStatus(OperatorStatus status) = 0;
    };

    explicit ControllerLinkState(Listener& listener) : listener_(listener) {}

    // A send towards the controller met `error` (its errno, 0: it left).
    // Returns what the frame is taken to have met: while the carrier is
    // down a frame that left the socket left for nowhere.
    int OnSend(int error, std::int64_t nowMs);
    // The controller endpoint could not be opened (its errno).
    void OnNoEndpoint(int error, std::int64_t nowMs);
    // What the carrier watch says; true when the seat's account of the
    // delivery may have changed with it (another interface or cause).
    bool OnCarrier(const ControllerCarrier& carrier, std::int64_t nowMs);
    // Asked with every output tick: a minute of a flapping link summed up.
    void LogSummary(std::int64_t nowMs);

    ControllerLink Link() const noexcept { return link_; }
    // The operator has been told the controller is not connected.
    bool ReportedDown() const noexcept { return indicator_.Down(); }
    // Up unless the operator is told otherwise, and only once something
    // was sent.
    bool Up() const noexcept {
        return !indicator_.Down() &&
               (link_ == ControllerLink::Sending || link_ == ControllerLink::Failing);
    }
    // Why frames cannot leave: the last send's error, or the carrier.
    QString Detail() const;
    FrameDelivery Delivery() const noexcept;
    // The words that go with a delivery: the interface or the error.
    std::string DeliveryDetail(FrameDelivery delivery) const;

  private:
    void Set(ControllerLink link, int error, std::int64_t nowMs);
    void Announce(LinkIndicator::Change change, int error);

    Listener& listener_;
    ControllerLink link_ = ControllerLink::Unknown;
    int lastSendError_ = 0;
    ControllerCarrier carrier_;
    bool carrierDown_ = false;
    LinkIndicator indicator_;
    LinkLog log_;
};

} // namespace kestrel
