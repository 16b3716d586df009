#pragma once
// A seat link's connection over the WebSocket client: ws:// or wss:// to the
// seat's [REMOTE] address, the seat's own certificate trusted where given.
#include "net/websocket_endpoint.h"
#include "station/seat_channel.h"
#include "station/seat_link.h"

#include <QList>
#include <QSslCertificate>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrel {

class SeatClient final : public SeatChannel {
  public:
    explicit SeatClient(std::function<std::int64_t()> clock);
    ~SeatClient() override;
    SeatClient(const SeatClient&) = delete;
    SeatClient& operator=(const SeatClient&) = delete;

    // The link the connection's events go to; set once, before the first Poll.
    void Attach(SeatLink& link) { link_ = &link; }
    // The seat's certificate from its PEM file; false with the reason.
    bool Trust(const QString& certificateFile, QString& error);

    void Open(const StationSeat& seat) override;
    void SendText(const QByteArray& utf8) override;
    void Drop() override;

  private:
    std::function<std::int64_t()> clock_;
    std::unique_ptr<WebSocketClient> client_;
    SeatLink* link_ = nullptr;
};

} // namespace kestrel
