#pragma once
// The station's seats and the pages watching them: a tile per seat for the
// page, the page's messages turned into the seats' commands, "全部停止" as a
// fall to every seat. Transport-free: the page's channel and the seats'
// connections hand their text in and take it out through the calls here.
#include "station/seat_link.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kestrel {

// The page's reading of a seat: a colour anyone tells at a glance and the
// words beside it.
struct TileLook {
    QString Colour; // "green" riding or ready, "amber" moving or waiting,
                    // "red" a fault, an emergency stop, an open interlock or
                    // no contact, "grey" idle
    QString Status;
};
TileLook LookOf(SeatReach reach, const QJsonObject& state);

// The tile's JSON: index, name, address, reach, reason, colour, status and
// the seat's own state message (null until one arrived).
QJsonObject TileJson(int index, const SeatLink& link);

class StationHub {
  public:
    // Each seat's link; the hub forwards its changes and results.
    explicit StationHub(std::vector<SeatLink*> links);

    using PageId = std::uint64_t;
    // Sends one text frame to a page.
    std::function<void(PageId, const QByteArray&)> SendToPage;
    // Whether a page's ticket opens the page's channel (one use each).
    std::function<bool(const QString&)> TakeTicket;

    void PageOpened(PageId page);
    void PageText(PageId page, const QByteArray& utf8, const QString& from);
    void PageClosed(PageId page);

    // A fall to every live seat; the names of those it could not reach.
    QStringList StopAll(const QString& from);

    std::size_t LivePages() const;
    // Whether the page showed its ticket.
    bool Admitted(PageId page) const;

  private:
    void Broadcast(const QByteArray& utf8);
    void Reply(PageId page, const QJsonObject& message);
    void Command(PageId page, const QJsonObject& message, const QString& from);

    std::vector<SeatLink*> links_;
    std::map<PageId, bool> pages_; // page -> past its ticket
};

} // namespace kestrel
