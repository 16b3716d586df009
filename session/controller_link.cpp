/*
 * Folds what sends meet and what the carrier watch reports into one link state, and tells the
 * listener and the log when that state changes. OnSend, OnNoEndpoint and OnCarrier bring the news
 * in; it passes through Set, which records the state and calls LinkChanged, and only then does the
 * indicator decide whether the operator's status changes as well. The log object decides
 * separately which changes get a line of their own. Delivery, Detail and DeliveryDetail read the
 * same fields on request and change nothing.
 */
#include "session/controller_link.h"

#include <cerrno>
#include <cstring>

#include "net/wire_addresses.h"
#include "service/log_categories.h"

namespace kestrel {

namespace {

// The text is copied into a QString at once because strerror may reuse its buffer on the next
// call.
QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a send is taken to have met while the interface towards the
// controller cannot carry it: the datagram left the socket, but for nowhere.
constexpr int CarrierError = ENETDOWN;

// Up and Unknown give an empty text, as neither is a reason for frames not to leave.
QString CarrierText(const ControllerCarrier& c) {
    const QString name = QString::fromLocal8Bit(c.Interface.data());
    switch (c.Is) {
    case ControllerCarrier::State::NoAddress:
        return QStringLiteral("no interface holds an address in the controller's subnet "
                              "192.168.15.0/24");
    case ControllerCarrier::State::InterfaceDown:
        return QStringLiteral("interface %1 is down").arg(name);
    case ControllerCarrier::State::NoCarrier:
        return QStringLiteral("no carrier on %1 (cable or switch)").arg(name);
    case ControllerCarrier::State::Up:
    case ControllerCarrier::State::Unknown:
        break;
    }
    return {};
}

} // namespace

int ControllerLinkState::OnSend(int error, std::int64_t nowMs) {
    // Must come before Set and the indicator: with the carrier down, a send that returned 0 would
    // otherwise turn the link back to Sending. A real errno is kept, so EPERM stays EPERM while 0
    // becomes ENETDOWN.
    if (error == 0 && carrierDown_) error = CarrierError;
    Set(error == 0 ? ControllerLink::Sending : ControllerLink::Failing, error, nowMs);
    Announce(indicator_.OnSend(error, nowMs), error);
    return error;
}

void ControllerLinkState::OnNoEndpoint(int error, std::int64_t nowMs) {
    Set(ControllerLink::NoEndpoint, error, nowMs);
    Announce(indicator_.OnNoEndpoint(), error);
}

void ControllerLinkState::Set(ControllerLink link, int error, std::int64_t nowMs) {
    // Repeats of the same state end here, so a link failing on every frame with one errno is
    // reported once. While Failing, another errno gets through: ENETDOWN followed by EPERM calls
    // LinkChanged twice. In the other states a new error alone is not a change and is not stored.
    if (link == link_ && (link != ControllerLink::Failing || error == lastSendError_)) return;
    const ControllerLink before = link_;
    link_ = link;
    // Stored before the switch, because Detail() builds its text from lastSendError_.
    lastSendError_ = error;
    // Holds back log lines only; LinkChanged below goes out whether the change was told or not.
    const bool told = log_.Change(nowMs);
    QString detail;
    switch (link) {
    case ControllerLink::Sending:
        if (told && before == ControllerLink::Failing)
            qCInfo(NetLog, "frames leave for the controller again");
        else if (told)
            qCInfo(NetLog, "frames leave for the controller");
        break;
    case ControllerLink::Failing:
        detail = Detail();
        if (told)
            qCWarning(NetLog, "frames cannot leave for %s:%d: %s", ControllerBroadcastAddress,
                      ControllerUdpPort, qUtf8Printable(detail));
        break;
    case ControllerLink::NoEndpoint:
        // No line is written here: Announce does that once the indicator reports Down. ErrorText
        // is used directly so that the carrier's words never stand in for the endpoint's error.
        detail = ErrorText(error);
        break;
    case ControllerLink::Unknown:
        break;
    }
    listener_.LinkChanged(link, detail);
}

// Follows changes of the indicator, not of the link. It has to run after Set, since it words the
// line by link_ and asks log_ about the change Set has just entered. ShowStatus is called even
// when the log stays quiet.
void ControllerLinkState::Announce(LinkIndicator::Change change, int error) {
    switch (change) {
    case LinkIndicator::Change::None:
        return;
    case LinkIndicator::Change::Down:
        if (log_.Told() && link_ == ControllerLink::NoEndpoint)
            qCWarning(NetLog, "controller not connected: the controller endpoint is not open (%s)",
                      qUtf8Printable(ErrorText(error)));
        else if (log_.Told())
            qCWarning(NetLog, "controller not connected: no frame has left for %lld ms (%s)",
                      static_cast<long long>(LinkIndicator::DownAfterMs),
                      qUtf8Printable(ErrorText(error)));
        listener_.ShowStatus(OperatorStatus::ControllerDisconnected);
        return;
    case LinkIndicator::Change::Up:
        if (log_.Told()) qCInfo(NetLog, "controller connected again: frames leave");
        listener_.ShowStatus(OperatorStatus::ControllerConnected);
        return;
    }
}

bool ControllerLinkState::OnCarrier(const ControllerCarrier& carrier, std::int64_t nowMs) {
    // Unknown counts as not down: without a finding from the watch, the sends' own results are
    // believed.
    const bool down = carrier.Is != ControllerCarrier::State::Up &&
                      carrier.Is != ControllerCarrier::State::Unknown;
    // Worked out before the fields are overwritten. Unknown followed by Up is no news, as down is
    // false both times; InterfaceDown followed by NoCarrier is, because the cause differs.
    const bool news = down != carrierDown_ || (down && carrier != carrier_);
    carrier_ = carrier;
    carrierDown_ = down;
    if (!news) return false;
    if (!down) {
        // Said up by the next frame that leaves, as after failing sends.
        if (log_.Telling(nowMs))
            qCInfo(NetLog, "interface %s towards the controller has its carrier again",
                   carrier.Interface.data());
        return false;
    }
    if (link_ == ControllerLink::NoEndpoint) return false; // down already, for good
    // A new cause while down is news too.
    if (link_ == ControllerLink::Failing && lastSendError_ == CarrierError) lastSendError_ = 0;
    // At once: the kernel has seen the carrier go; frames that seem to
    // leave from now on reach nobody.
    Set(ControllerLink::Failing, CarrierError, nowMs);
    // Without a Down from the indicator the status line is left alone; Set has already passed the
    // new cause to the listener.
    if (indicator_.OnCarrierLost(nowMs) == LinkIndicator::Change::Down) {
        if (log_.Told())
            qCWarning(NetLog, "controller not connected: %s", qUtf8Printable(CarrierText(carrier)));
        listener_.ShowStatus(OperatorStatus::ControllerDisconnected);
    }
    return true;
}

void ControllerLinkState::LogSummary(std::int64_t nowMs) {
    const std::optional<int> changes = log_.Due(nowMs);
    if (!changes) return;
    if (link_ == ControllerLink::Sending)
        qCWarning(NetLog, "controller link changed %d times in the last minute; now up", *changes);
    else
        qCWarning(NetLog, "controller link changed %d times in the last minute; now down (%s)",
                  *changes,
                  qUtf8Printable(link_ == ControllerLink::NoEndpoint ? ErrorText(lastSendError_)
                                                                     : Detail()));
}

// ENETDOWN can be the kernel's own answer or the mark for a lost carrier, so the flag and the
// error must agree before the carrier is blamed. A send that failed with EPERM while the cable is
// out keeps its own text.
QString ControllerLinkState::Detail() const {
    return carrierDown_ && lastSendError_ == CarrierError ? CarrierText(carrier_)
                                                          : ErrorText(lastSendError_);
}

// The first match wins: endpoint, nothing sent yet, carrier, then failing sends. A missing carrier
// therefore outranks whatever errno the last send met.
FrameDelivery ControllerLinkState::Delivery() const noexcept {
    switch (link_) {
    case ControllerLink::NoEndpoint:
        return FrameDelivery::NoEndpoint;
    case ControllerLink::Unknown:
        return FrameDelivery::NotYet;
    case ControllerLink::Sending:
    case ControllerLink::Failing:
        break;
    }
    if (carrierDown_) {
        switch (carrier_.Is) {
        case ControllerCarrier::State::NoAddress:
            return FrameDelivery::NoAddress;
        case ControllerCarrier::State::InterfaceDown:
            return FrameDelivery::InterfaceDown;
        case ControllerCarrier::State::NoCarrier:
            return FrameDelivery::NoCarrier;
        case ControllerCarrier::State::Up:
        case ControllerCarrier::State::Unknown:
            break;
        }
    }
    // A single failed send is not yet a lost link: the operator is told
    // once frames have failed for as long as the status line waits.
    if (link_ == ControllerLink::Failing && indicator_.Down()) return FrameDelivery::Unreachable;
    return FrameDelivery::Reaching;
}

// Pass what Delivery() has just returned, since the words come from the current fields and not
// from the moment of the delivery. NoAddress gets an empty string, as there is no interface to
// name.
std::string ControllerLinkState::DeliveryDetail(FrameDelivery delivery) const {
    switch (delivery) {
    case FrameDelivery::NoCarrier:
    case FrameDelivery::InterfaceDown:
        return carrier_.Interface.data();
    case FrameDelivery::Unreachable:
    case FrameDelivery::NoEndpoint:
        return ErrorText(lastSendError_).toStdString();
    default:
        return {};
    }
}

} // namespace kestrel
