#pragma once
// Watches the kernel's routing messages on the Qt event loop and says when
// the interface the controller's frames leave through loses or regains its
// carrier, is set down or up, or loses the controller's subnet. Reads are
// non-blocking and bounded per notification; the tables are fixed in size.
#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/link_table.h"

class QSocketNotifier;

namespace kestrel {

class CarrierWatch : public QObject {
    Q_OBJECT
  public:
    using Listener = std::function<void(const ControllerCarrier&)>;

    explicit CarrierWatch(QObject* parent = nullptr);
    ~CarrierWatch() override;
    CarrierWatch(const CarrierWatch&) = delete;
    CarrierWatch& operator=(const CarrierWatch&) = delete;

    // Opens the routing socket and reads the kernel's tables; the listener
    // hears the state once they are read and at every change after. 0, or
    // the errno when the socket cannot be opened (the watch stays off).
    int Start(Listener listener);
    void Stop();

  private:
    void OnReadable();
    bool RequestDump(std::uint16_t type);

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    Listener listener_;
    LinkTable table_;
    int dumpsDone_ = 0; // links first, then addresses
    ControllerCarrier last_;
    std::vector<std::uint8_t> buffer_; // sized once, at Start
};

} // namespace kestrel
