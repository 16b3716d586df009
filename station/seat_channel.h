#pragma once
// One WebSocket connection to a seat, as the seat link drives it. The
// transport tells the link of what happens through SeatLink's On* calls.
#include "station/station_config.h"

#include <QByteArray>

namespace kestrel {

class SeatChannel {
  public:
    virtual ~SeatChannel() = default;
    // Starts a connection; an earlier one is dropped first.
    virtual void Open(const StationSeat& seat) = 0;
    virtual void SendText(const QByteArray& utf8) = 0;
    // Drops the connection without waiting for the seat; an OnClosed it
    // causes finds the link already lost.
    virtual void Drop() = 0;
};

} // namespace kestrel
