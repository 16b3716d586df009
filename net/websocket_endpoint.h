#pragma once
// WebSocket server and client over Qt Network, on whatever thread owns them
// (move them with moveToThread before Listen or Open). Plain TCP, or TLS when
// given a certificate (server) or a wss:// URL (client). Text messages only.
//
// Both sides answer pings, bound each message they accept (a frame that
// would pass the limit is refused with close code 1009 on its header, before
// its payload is read), and drop a peer whose unsent data piles up past
// MaxBacklog. Messages are handed on as UTF-8 bytes already checked to be
// valid UTF-8.
//
//   WebSocketServer server({.MaxClients = 8, .MessageLimit = 4096});
//   server.Listen(QHostAddress("192.168.1.20"), 8420);
//   connect(&server, &WebSocketServer::Opened, ...);       // id, peer
//   connect(&server, &WebSocketServer::TextReceived, ...); // id, utf8
//   server.SendText(id, R"({"type":"challenge",...})");
//
//   WebSocketClient client({.Trusted = seatCertificates});
//   client.Open(QUrl("wss://192.168.1.20:8420/"));
//   connect(&client, &WebSocketClient::Connected, ...);
//
// The server can also answer plain HTTP GET and HEAD requests on the same
// port through a handler (a page and its WebSocket behind one address and
// one certificate); without a handler they get 426 Upgrade Required.
#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/websocket_frames.h"

class QSslSocket;
class QTcpServer;
class QTimer;

namespace kestrel {

// One connection's identity on its server: never reused while it runs.
using WebSocketId = quint64;

struct WebSocketServerOptions {
    // Connections open at once; one more is answered 503 before it upgrades.
    int MaxClients = 8;
    // The longest text message accepted, in bytes.
    std::size_t MessageLimit = 4096;
    // From the TCP accept to the upgrade (TLS handshake included).
    int HandshakeTimeoutMs = 5000;
    // After this side sends its close, how long the peer has to answer.
    int CloseTimeoutMs = 2000;
    // Bytes waiting to be sent to one peer before it is dropped as stuck.
    qint64 MaxBacklog = 1 << 20;
    // Connections not yet upgraded (TLS or HTTP in progress, plain HTTP
    // requests) at once; more are closed unanswered.
    int MaxPending = 32;
};

// A plain HTTP request the server hands to its handler.
struct HttpRequestInfo {
    websocket::HttpHead Head; // Method is "GET" or "HEAD"
    QHostAddress Peer;        // IPv4 peers as IPv4, not IPv4-mapped
    quint16 PeerPort = 0;
};

struct HttpReply {
    int Status = 200;
    std::string ContentType;
    std::string Body; // not sent in answer to HEAD
    // Whole header lines without CRLF, e.g. "Cache-Control: no-store".
    std::vector<std::string> Headers;
};

class WebSocketServer : public QObject {
    Q_OBJECT
  public:
    using HttpHandler = std::function<HttpReply(const HttpRequestInfo&)>;

    explicit WebSocketServer(WebSocketServerOptions options = {}, QObject* parent = nullptr);
    ~WebSocketServer() override;
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // TLS for every connection accepted from now on: the certificate (chain
    // optional, leaf first) and its key. Call before Listen.
    void SetTls(const QList<QSslCertificate>& chain, const QSslKey& key);
    // The same from PEM files (an RSA or EC key without a passphrase); false
    // with the reason in error when a file cannot be read or holds nothing.
    bool LoadTls(const QString& certificateFile, const QString& keyFile, QString& error);
    bool UsesTls() const { return !chain_.isEmpty(); }
    // Plain GET and HEAD requests go here; call before Listen.
    void SetHttpHandler(HttpHandler handler) { http_ = std::move(handler); }

    // Port 0 picks a free one (ServerPort tells which). False with the
    // reason in ErrorString when the address cannot be bound.
    bool Listen(const QHostAddress& address, quint16 port);
    void StopListening();
    quint16 ServerPort() const;
    QString ErrorString() const { return error_; }

    // False when the connection is not open (closed, closing, unknown).
    bool SendText(WebSocketId id, QByteArrayView utf8);
    // Sends to every open connection; how many it went to.
    int Broadcast(QByteArrayView utf8);
    // Starts the closing handshake; Closed follows when it ends.
    void Close(WebSocketId id, quint16 code = websocket::CloseNormal, const QString& reason = {});
    void CloseAll(quint16 code = websocket::CloseGoingAway, const QString& reason = {});

    int OpenCount() const;
    std::vector<WebSocketId> OpenIds() const;
    QHostAddress PeerAddress(WebSocketId id) const;
    quint16 PeerPort(WebSocketId id) const;
    // The request that opened the connection (target, Origin, ...).
    const websocket::HttpHead* OpeningRequest(WebSocketId id) const;

  signals:
    void Opened(kestrel::WebSocketId id, const QHostAddress& peer, quint16 peerPort);
    void TextReceived(kestrel::WebSocketId id, const QByteArray& utf8);
    // Once per opened connection. code is the peer's close code, the one this
    // side closed with, or 1006 when the connection ended without a close;
    // reason is the close reason or what went wrong.
    void Closed(kestrel::WebSocketId id, quint16 code, const QString& reason);
    // A connection turned away before opening: HTTP status (400, 426, 503,
    // ...) or 0 when it was closed unanswered (TLS failed, timed out, too
    // many pending). For logging; nothing needs to be done.
    void Refused(const QHostAddress& peer, int status, const QString& reason);

  private:
    struct Connection;
    class Listener;
    void Accept(qintptr descriptor);
    void OnReadable(WebSocketId id);
    void ReadHandshake(Connection& c);
    void ReadFrames(WebSocketId id);
    void Refuse(Connection& c, int status, const QString& reason,
                const std::vector<std::string>& headers = {});
    void Fail(Connection& c, quint16 code, const QString& reason);
    void Finish(WebSocketId id, quint16 code, const QString& reason);
    bool Write(Connection& c, const std::string& bytes);
    Connection* Find(WebSocketId id) const;

    WebSocketServerOptions options_;
    QList<QSslCertificate> chain_;
    QSslKey key_;
    HttpHandler http_;
    Listener* listener_ = nullptr; // a child, so it moves with the server
    QString error_;
    WebSocketId nextId_ = 1;
    std::map<WebSocketId, std::unique_ptr<Connection>> connections_;
    // Ended connections, kept until control returns to the event loop so
    // that a handler closing one mid-read leaves the reader's state valid.
    std::vector<std::unique_ptr<Connection>> ended_;
};

struct WebSocketClientOptions {
    std::size_t MessageLimit = 1 << 20;
    // From Open to the upgrade (TCP, TLS and HTTP).
    int HandshakeTimeoutMs = 5000;
    int CloseTimeoutMs = 2000;
    qint64 MaxBacklog = 1 << 20;
    // For wss://: certificates trusted besides the system's. A server
    // presenting exactly one of them is accepted whatever its name or
    // issuer (a seat's own self-signed certificate, pinned); one issued by
    // one of them is checked as usual, its name included.
    QList<QSslCertificate> Trusted;
};

class WebSocketClient : public QObject {
    Q_OBJECT
  public:
    explicit WebSocketClient(WebSocketClientOptions options = {}, QObject* parent = nullptr);
    ~WebSocketClient() override;
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    void SetTrusted(const QList<QSslCertificate>& certificates) { options_.Trusted = certificates; }
    // ws://host:port/path or wss://...; ends any earlier connection first
    // (without signals). Connected or Disconnected follows. Reconnecting is
    // the caller's: call Open again.
    void Open(const QUrl& url);
    bool IsOpen() const;
    bool SendText(QByteArrayView utf8);
    // Starts the closing handshake; Disconnected follows.
    void Close(quint16 code = websocket::CloseNormal, const QString& reason = {});
    // Drops the connection at once; Disconnected follows unless not open.
    void Abort(const QString& reason = QStringLiteral("aborted"));

  signals:
    void Connected();
    void TextReceived(const QByteArray& utf8);
    // Once per Open: the handshake failed or the connection ended. code as
    // for WebSocketServer::Closed.
    void Disconnected(quint16 code, const QString& reason);

  private:
    struct Link;
    void OnReadable(Link* l);
    void ReadFrames(Link* l);
    void Fail(quint16 code, const QString& reason);
    void Finish(quint16 code, const QString& reason);
    bool Write(const std::string& bytes);
    std::string Frame(websocket::Opcode opcode, std::string_view payload) const;

    WebSocketClientOptions options_;
    std::unique_ptr<Link> link_;
    std::vector<std::unique_ptr<Link>> ended_;
};

} // namespace kestrel
