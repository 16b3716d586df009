/*
 * Connects a seat link to a WebSocket client in both directions. The link's Open, SendText and
 * Drop become client calls, and the client's signals become the link's On* calls, stamped with the
 * time from clock_. That clock has to be the one whose time the link's Poll is given, since the
 * link subtracts the two.
 */
#include "station/seat_client.h"

#include <QFile>
#include <QObject>
#include <QUrl>

namespace kestrel {

namespace {

WebSocketClientOptions Options() {
    WebSocketClientOptions o;
    // A seat's state message is small; a megabyte from one is not a state.
    o.MessageLimit = 64 * 1024;
    // Within the link's own two seconds, so that the link decides.
    o.HandshakeTimeoutMs = 2000;
    return o;
}

} // namespace

SeatClient::SeatClient(std::function<std::int64_t()> clock)
    : clock_(std::move(clock)), client_(std::make_unique<WebSocketClient>(Options())) {
    // Events that arrive before Attach has set link_ are dropped. The connections end with
    // client_, which this object owns, so the captured pointer does not outlive it.
    QObject::connect(client_.get(), &WebSocketClient::Connected, [this] {
        if (link_) link_->OnOpened(clock_());
    });
    QObject::connect(client_.get(), &WebSocketClient::TextReceived, [this](const QByteArray& text) {
        if (link_) link_->OnText(text, clock_());
    });
    QObject::connect(client_.get(), &WebSocketClient::Disconnected,
                     [this](quint16 /*code*/, const QString& reason) {
                         if (link_) link_->OnClosed(reason, clock_());
                     });
}

SeatClient::~SeatClient() = default;

bool SeatClient::Trust(const QString& certificateFile, QString& error) {
    // No file named is not an error: the client's trust settings stay as they are.
    if (certificateFile.isEmpty()) return true;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile);
    // An unreadable file and one without a PEM certificate both end up here, with the same
    // message.
    if (certificates.isEmpty()) {
        error = QStringLiteral("no certificate in %1").arg(certificateFile);
        return false;
    }
    client_->SetTrusted(certificates);
    return true;
}

void SeatClient::Open(const StationSeat& seat) {
    QUrl url;
    url.setScheme(seat.Tls ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(seat.Address);
    url.setPort(seat.Port);
    url.setPath(QStringLiteral("/"));
    client_->Open(url);
}

void SeatClient::SendText(const QByteArray& utf8) {
    client_->SendText(utf8);
}

void SeatClient::Drop() {
    client_->Abort(QStringLiteral("dropped by the station"));
}

} // namespace kestrel
