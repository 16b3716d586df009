#pragma once
// Watches the system's interfaces on the Qt event loop and says when the
// interface the controller's frames leave through loses or regains its
// carrier, is set down or up, or loses the controller's subnet. On Linux
// from the kernel's routing messages, read without blocking and bounded per
// notification, into tables fixed in size; on Windows from the IP helper's
// change notifications (carrier_watch_windows.cpp, its own part in Watch).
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
    struct Watch;
    std::unique_ptr<Watch> watch_; // Windows' own part
};

} // namespace kestrel
