/*
 * Runs WebSocket connections over Qt sockets, plain or TLS, as a server for many peers and as a
 * client for one. Bytes first fill an HTTP head; once the upgrade is agreed they pass through a
 * FrameChannel, whose events become signals, pongs or close answers. A connection's Phase decides
 * what readable bytes, a timeout or a disconnect mean, and one single-shot timer serves first the
 * handshake and later the close. Finish cuts the socket and reports the end, but does not free the
 * connection's record at once, since code further up the stack may still be using it.
 */
#include "net/websocket_endpoint.h"

#include <QFile>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

namespace kestrel {

using websocket::Event;
using websocket::Opcode;

namespace {

// Bytes taken from a socket at a time; the reader keeps no more than a
// frame header and one message up to its limit besides.
constexpr qint64 ReadChunk = 16 * 1024;

// A listener on both IP versions reports IPv4 peers as IPv4-mapped IPv6 addresses. Those are
// turned back into plain IPv4, so a peer looks the same however it came in; a true IPv6 address is
// returned as it is.
QHostAddress Unmapped(const QHostAddress& a) {
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : a;
}

// The view borrows the array's bytes and must not outlive it.
std::string_view View(const QByteArray& b) {
    return {b.constData(), static_cast<std::size_t>(b.size())};
}

std::string_view View(QByteArrayView b) {
    return {b.data(), static_cast<std::size_t>(b.size())};
}

std::string Utf8(const QString& s) {
    return s.toUtf8().toStdString();
}

// What arrives after this side gave up on the peer is read and dropped, so
// nothing piles up while the close goes out.
void Discard(QSslSocket* s) {
    std::array<char, 4096> sink{};
    // A read that returns 0 or -1 ends the loop as well, so a failing socket cannot keep it
    // spinning.
    while (s->bytesAvailable() > 0 && s->read(sink.data(), sink.size()) > 0) {
    }
}

// A server connection goes from Handshake either to Replying or to Open and then Closing; Ended
// can follow any of them. The client does not use Replying.
enum class Phase : std::uint8_t {
    Handshake, // TCP, TLS and the HTTP request and answer
    Replying,  // a plain HTTP answer or a refusal is on its way out
    Open,
    Closing, // a close frame has passed one way or both
    Ended,
};

// What both ends keep of a connection's frames.
struct FrameChannel {
    FrameChannel(websocket::Side side, std::size_t limit) : Reader(side, limit) {}
    // A child of the server or client, not owned by this record, so it has to be deleted
    // separately.
    QSslSocket* Socket = nullptr;
    // A child of Socket and deleted along with it.
    QTimer* Timer = nullptr;
    Phase State = Phase::Handshake;
    // The HTTP head as far as it has come. Once complete it is cut to its own length and the
    // surplus moves to In.
    std::string Head;
    websocket::FrameReader Reader;
    // Bytes read from the socket and not yet through the reader.
    std::string In;
    // Index of the first byte in In that the reader has not taken; at In.size() the next chunk is
    // due.
    std::size_t InAt = 0;
    // Set before the close frame is written. It keeps a second close frame, and any pong after the
    // close, from going out.
    bool CloseSent = false;
    // The first close either way: what the end reports.
    bool HaveCode = false;
    // The default stands when the connection is lost without a close from either side.
    quint16 Code = websocket::CloseAbnormal;
    QString Reason;

    // What the peer's next bytes make; false once nothing more is to be
    // read for now.
    bool Next(websocket::Received& r) {
        if (Reader.Stopped()) {
            Discard(Socket);
            return false;
        }
        // The socket is read only when In is used up, so bytes left over from the handshake go
        // through the reader before newer ones.
        if (InAt >= In.size()) {
            const QByteArray chunk = Socket->read(ReadChunk);
            if (chunk.isEmpty()) return false;
            In.assign(View(chunk));
            InAt = 0;
        }
        // The reader may take less than it is offered: with 100 bytes in In and 60 taken, InAt
        // becomes 60 and the next call offers the other 40. A true result can still carry
        // Event::None.
        InAt += Reader.Read(std::string_view(In).substr(InAt), r);
        return true;
    }
    // Later closes are ignored: if this side closed first and the peer answers with another code,
    // the report keeps this side's.
    void FirstClose(quint16 code, const QString& reason) {
        if (HaveCode) return;
        HaveCode = true;
        Code = code;
        Reason = reason;
    }
};

} // namespace

// Hands every accepted descriptor to the server before Qt makes a socket of
// it, so that TLS is set up on the server's own QSslSocket.
class WebSocketServer::Listener : public QTcpServer {
  public:
    // The server is also the QObject parent, which is why its destructor does not delete the
    // listener.
    explicit Listener(WebSocketServer* server) : QTcpServer(server), server_(server) {}

  protected:
    void incomingConnection(qintptr descriptor) override { server_->Accept(descriptor); }

  private:
    WebSocketServer* server_;
};

// One peer of the server. Socket and timer callbacks keep the id instead of a pointer and look it
// up each time, because a connection can leave the map during any signal or write.
struct WebSocketServer::Connection : FrameChannel {
    Connection(WebSocketId id, QSslSocket* socket, std::size_t limit)
        : FrameChannel(websocket::Side::Server, limit), Id(id) {
        Socket = socket;
    }
    WebSocketId Id;
    QHostAddress Peer;
    quint16 PeerPort = 0;
    // Filled when the upgrade succeeds, empty until then.
    websocket::HttpHead Request;
};

WebSocketServer::WebSocketServer(WebSocketServerOptions options, QObject* parent)
    : QObject(parent), options_(options), listener_(new Listener(this)) {}

WebSocketServer::~WebSocketServer() {
    for (auto& [id, c] : connections_) {
        // Cutting the signals first keeps abort from calling Finish, which would erase from the
        // map while it is being walked. Peers get no close frame here and Closed is not emitted.
        QObject::disconnect(c->Socket, nullptr, this, nullptr);
        c->Socket->abort();
        delete c->Socket;
    }
    connections_.clear();
}

// Takes effect for connections accepted from now on, as Accept hands both values to each new
// socket; running ones keep what they started with.
void WebSocketServer::SetTls(const QList<QSslCertificate>& chain, const QSslKey& key) {
    chain_ = chain;
    key_ = key;
}

// Both files are read before anything is stored, so after a failure the earlier chain and key stay
// in force and error tells why.
bool WebSocketServer::LoadTls(const QString& certificateFile, const QString& keyFile,
                              QString& error) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty() || chain.front().isNull()) {
        error = QStringLiteral("no PEM certificate in %1").arg(certificateFile);
        return false;
    }
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(keyFile, file.errorString());
        return false;
    }
    const QByteArray pem = file.readAll();
    QSslKey key(pem, QSsl::Rsa, QSsl::Pem);
    // The PEM text is tried as RSA, then as EC. No passphrase is given, so an encrypted key stays
    // null and is refused below.
    if (key.isNull()) key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull()) {
        error = QStringLiteral("no unencrypted RSA or EC PEM key in %1").arg(keyFile);
        return false;
    }
    SetTls(chain, key);
    return true;
}

bool WebSocketServer::Listen(const QHostAddress& address, quint16 port) {
    // Checked before the port opens: without a TLS backend, peers could connect but no handshake
    // would succeed.
    if (UsesTls() && !QSslSocket::supportsSsl()) {
        error_ = QStringLiteral("TLS is not available: %1").arg(QSslSocket::activeBackend());
        return false;
    }
    if (!listener_->listen(address, port)) {
        error_ = listener_->errorString();
        return false;
    }
    error_.clear();
    return true;
}

// Connections already accepted carry on; CloseAll ends the open ones.
void WebSocketServer::StopListening() {
    listener_->close();
}

// After listening on port 0 this is the port the system chose; 0 when not listening.
quint16 WebSocketServer::ServerPort() const {
    return listener_->serverPort();
}

// Null for an unknown or ended id, as Finish takes the entry out of the map before anything else.
// A pointer found here stays readable until control is back in the event loop, even if the
// connection ends meanwhile, because Finish parks the record in ended_.
WebSocketServer::Connection* WebSocketServer::Find(WebSocketId id) const {
    const auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.get();
}

// Connections in Closing are not counted, so their places are free for new clients at once.
int WebSocketServer::OpenCount() const {
    return static_cast<int>(
        std::count_if(connections_.begin(), connections_.end(),
                      [](const auto& e) { return e.second->State == Phase::Open; }));
}

// A snapshot: callers can write to or close each id while entries disappear from the map.
std::vector<WebSocketId> WebSocketServer::OpenIds() const {
    std::vector<WebSocketId> ids;
    for (const auto& [id, c] : connections_)
        if (c->State == Phase::Open) ids.push_back(id);
    return ids;
}

// Gives a null address once the connection has ended. That includes handlers of Closed, which run
// after the entry is gone, so a peer's address has to be noted earlier.
QHostAddress WebSocketServer::PeerAddress(WebSocketId id) const {
    const Connection* c = Find(id);
    return c == nullptr ? QHostAddress() : c->Peer;
}

quint16 WebSocketServer::PeerPort(WebSocketId id) const {
    const Connection* c = Find(id);
    return c == nullptr ? 0 : c->PeerPort;
}

// Null before the upgrade and after the end. The pointer leads into the connection's own record,
// so it is not for keeping.
const websocket::HttpHead* WebSocketServer::OpeningRequest(WebSocketId id) const {
    const Connection* c = Find(id);
    return c == nullptr || (c->State != Phase::Open && c->State != Phase::Closing) ? nullptr
                                                                                   : &c->Request;
}

void WebSocketServer::Accept(qintptr descriptor) {
    // The new peer is not in the map yet: with MaxPending 16 and 16 peers still in Handshake or
    // Replying, the seventeenth is dropped. Open clients do not count here.
    const auto pending = std::count_if(connections_.begin(), connections_.end(), [](const auto& e) {
        return e.second->State == Phase::Handshake || e.second->State == Phase::Replying;
    });
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Qt reads no further ahead than this: a peer sending faster than the
    // reader takes its bytes waits in TCP, not in memory.
    socket->setReadBufferSize(4 * ReadChunk);
    // Messages are small and each is wanted at once: a stop must not wait
    // for the acknowledgement of the state sent just before it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Read before any abort, which clears the socket's peer address.
    const QHostAddress peer = Unmapped(socket->peerAddress());
    if (pending >= options_.MaxPending) {
        socket->abort();
        delete socket;
        // Status 0 tells the handler that no HTTP answer was sent.
        emit Refused(peer, 0, QStringLiteral("too many connections in their handshake"));
        return;
    }
    // Ids count up, so a late callback for an ended connection finds nothing instead of another
    // peer.
    const WebSocketId id = nextId_++;
    auto owned = std::make_unique<Connection>(id, socket, options_.MessageLimit);
    // Stays good after the move below: the pointer changes hands, the Connection does not move.
    Connection& c = *owned;
    connections_.emplace(id, std::move(owned));
    c.Peer = peer;
    c.PeerPort = socket->peerPort();
    c.Timer = new QTimer(socket);
    c.Timer->setSingleShot(true);
    // One timer for two deadlines, told apart by the state at expiry. It starts with the handshake
    // time and is restarted with the close time when an answer or a close frame goes out.
    connect(c.Timer, &QTimer::timeout, this, [this, id] {
        Connection* t = Find(id);
        if (t == nullptr) return;
        if (t->State == Phase::Handshake)
            Finish(
                id, websocket::CloseAbnormal,
                QStringLiteral("no opening request within %1 ms").arg(options_.HandshakeTimeoutMs));
        else
            Finish(id, t->Code, QStringLiteral("the peer did not complete the close"));
    });
    c.Timer->start(options_.HandshakeTimeoutMs);
    connect(socket, &QSslSocket::readyRead, this, [this, id] { OnReadable(id); });
    // In Replying this is the normal end of a plain HTTP exchange, and Finish then emits nothing.
    connect(socket, &QSslSocket::disconnected, this, [this, id] {
        Connection* t = Find(id);
        if (t == nullptr) return;
        if (t->State == Phase::Handshake)
            Finish(id, websocket::CloseAbnormal,
                   QStringLiteral("closed by the peer before opening"));
        else
            Finish(id, t->Code, t->HaveCode ? t->Reason : QStringLiteral("connection lost"));
    });
    // A close by the remote side also brings disconnected, so it is left to that handler, which
    // knows the better reason.
    connect(socket, &QSslSocket::errorOccurred, this, [this, id](QAbstractSocket::SocketError e) {
        Connection* t = Find(id);
        if (t == nullptr || e == QAbstractSocket::RemoteHostClosedError) return;
        Finish(id, t->HaveCode ? t->Code : websocket::CloseAbnormal,
               t->HaveCode ? t->Reason : t->Socket->errorString());
    });
    // The TLS handshake's own failures arrive as errorOccurred; a server
    // asks for no client certificate, so there is nothing to verify.
    connect(socket, &QSslSocket::sslErrors, this, [](const QList<QSslError>&) {});
    // Encryption starts last, when the handlers that report its failures are connected.
    if (UsesTls()) {
        socket->setLocalCertificateChain(chain_);
        socket->setPrivateKey(key_);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
    }
}

// Queues the bytes, or ends the connection if the peer has fallen too far behind. The limit covers
// what still waits plus the new bytes: with MaxBacklog 1000 and 900 waiting, 100 more pass and 101
// do not. False means that Finish has already run.
bool WebSocketServer::Write(Connection& c, const std::string& bytes) {
    if (c.Socket->bytesToWrite() + static_cast<qint64>(bytes.size()) > options_.MaxBacklog) {
        Finish(c.Id, websocket::CloseAbnormal,
               QStringLiteral("dropped: more than %1 bytes not taken by the peer")
                   .arg(options_.MaxBacklog));
        return false;
    }
    c.Socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    return true;
}

void WebSocketServer::OnReadable(WebSocketId id) {
    Connection* c = Find(id);
    if (c == nullptr) return;
    switch (c->State) {
    case Phase::Handshake:
        ReadHandshake(*c);
        break;
    case Phase::Open:
    case Phase::Closing:
        ReadFrames(id);
        break;
    default:
        // In Replying the answer is settled, so nothing the peer still sends can change it.
        Discard(c->Socket);
        break;
    }
}

void WebSocketServer::Refuse(Connection& c, int status, const QString& reason,
                             const std::vector<std::string>& headers) {
    emit Refused(c.Peer, status, reason);
    // A handler of Refused may have run anything, so the connection is looked up again. Reading
    // c.Id is still possible, as an ended record stays in ended_ until the event loop runs.
    Connection* still = Find(c.Id);
    if (still == nullptr || still->State != Phase::Handshake) return;
    Write(c, websocket::BuildHttpResponse(status, "text/plain; charset=utf-8", Utf8(reason) + "\n",
                                          headers));
    c.State = Phase::Replying;
    // disconnectFromHost waits until the queued answer is written; the timer limits how long a
    // slow peer can draw that out.
    c.Timer->start(options_.CloseTimeoutMs);
    c.Socket->disconnectFromHost();
}

void WebSocketServer::ReadHandshake(Connection& c) {
    std::size_t headLength = 0;
    while (c.Socket->bytesAvailable() > 0) {
        // Asks for at most one byte more than the longest head allowed. If that byte arrives and
        // the head still has no end, the request is too long.
        const QByteArray chunk =
            c.Socket->read(static_cast<qint64>(websocket::MaxHttpHead + 1 - c.Head.size()));
        c.Head.append(View(chunk));
        headLength = websocket::HttpHeadLength(c.Head);
        if (headLength != 0) break;
        if (c.Head.size() > websocket::MaxHttpHead)
            return Refuse(c, 431,
                          QStringLiteral("request head over %1 bytes").arg(websocket::MaxHttpHead));
    }
    // The head is incomplete: what came stays in Head and the next readyRead goes on from there.
    // The timer is not restarted, so sending slowly gains a peer no time.
    if (headLength == 0) return;
    // Bytes past the head are the client's first frames.
    c.In = c.Head.substr(headLength);
    c.Head.resize(headLength);
    const auto head = websocket::ParseHttpRequest(c.Head);
    if (!head) return Refuse(c, 400, QStringLiteral("malformed HTTP request"));
    switch (websocket::CheckUpgradeRequest(*head)) {
    case websocket::UpgradeVerdict::BadRequest:
        return Refuse(c, 400, QStringLiteral("not a valid WebSocket opening request"));
    case websocket::UpgradeVerdict::WrongVersion:
        return Refuse(c, 426, QStringLiteral("WebSocket version 13 only"),
                      {"Sec-WebSocket-Version: 13"});
    case websocket::UpgradeVerdict::Plain: {
        // HEAD is served like GET, and the body is cut off before sending.
        const bool get = head->Method == "GET" || head->Method == "HEAD";
        if (!http_)
            return Refuse(c, 426, QStringLiteral("WebSocket only"),
                          {"Upgrade: websocket", "Sec-WebSocket-Version: 13"});
        if (!get) return Refuse(c, 405, QStringLiteral("GET only"), {"Allow: GET, HEAD"});
        const WebSocketId id = c.Id;
        const HttpReply reply = http_(HttpRequestInfo{*head, c.Peer, c.PeerPort});
        // http_ runs code from outside this class, so the connection may be gone when it returns.
        Connection* still = Find(id);
        if (still == nullptr || still->State != Phase::Handshake) return;
        std::string bytes = websocket::BuildHttpResponse(reply.Status, reply.ContentType,
                                                         reply.Body, reply.Headers);
        // The body is the end of the response, so cutting its size leaves the head: 300 bytes with
        // a body of 200 become 100.
        if (head->Method == "HEAD") bytes.resize(bytes.size() - reply.Body.size());
        // A page's files are not bounded by the backlog meant for messages.
        c.Socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
        c.State = Phase::Replying;
        c.Timer->start(options_.CloseTimeoutMs);
        c.Socket->disconnectFromHost();
        return;
    }
    case websocket::UpgradeVerdict::Upgrade:
        break;
    }
    // Checked only for real upgrades, so plain page requests work even when all places are taken.
    // With MaxClients 8, the ninth gets the 503.
    if (OpenCount() >= options_.MaxClients)
        return Refuse(c, 503, QStringLiteral("already %1 clients").arg(options_.MaxClients),
                      {"Retry-After: 5"});
    // Written while the state is still Handshake, so a failure here is reported as Refused and not
    // as Closed for a client that was never announced.
    if (!Write(c, websocket::BuildUpgradeResponse(head->Header("sec-websocket-key")))) return;
    // Stored before Opened is emitted, so that its handler can already call OpeningRequest.
    c.Request = *head;
    c.State = Phase::Open;
    c.Timer->stop();
    // ReadFrames gets the id and looks it up again, since a handler of Opened may close the
    // connection. It is called directly because frames that came along with the head already lie
    // in In, and no new readyRead would announce them.
    const WebSocketId id = c.Id;
    emit Opened(id, c.Peer, c.PeerPort);
    ReadFrames(id);
}

void WebSocketServer::ReadFrames(WebSocketId id) {
    for (;;) {
        // Looked up again on each turn: the signal or write of the last one may have ended the
        // connection.
        Connection* c = Find(id);
        if (c == nullptr || (c->State != Phase::Open && c->State != Phase::Closing)) return;
        websocket::Received r;
        if (!c->Next(r)) return;
        switch (r.Kind) {
        case Event::None:
            break;
        case Event::Text:
            // Once this side has sent its close, text still arriving is dropped.
            if (c->State == Phase::Open)
                emit TextReceived(id, QByteArray::fromStdString(r.Payload));
            break;
        case Event::Ping:
            // No frame may follow a close frame, so a late ping gets no answer.
            if (!c->CloseSent)
                Write(*c, websocket::EncodeFrame(Opcode::Pong, r.Payload, std::nullopt));
            break;
        case Event::Pong:
            break;
        case Event::Close:
            c->FirstClose(r.Code, QString::fromStdString(r.Payload));
            if (!c->CloseSent) {
                c->CloseSent = true;
                // CloseNoStatus only reports that the peer's frame had no code. The protocol
                // forbids sending it, so 0 is passed instead.
                const quint16 echo = r.Code == websocket::CloseNoStatus ? 0 : r.Code;
                if (!Write(*c, websocket::EncodeFrame(
                                   Opcode::Close, websocket::ClosePayload(echo, {}), std::nullopt)))
                    return;
            }
            // The server ends the TCP connection once both closes have passed.
            c->State = Phase::Closing;
            // The echoed close is still written before the socket disconnects; the timer covers a
            // peer that does not take it.
            c->Timer->start(options_.CloseTimeoutMs);
            c->Socket->disconnectFromHost();
            return;
        case Event::Failed:
            return Fail(*c, r.Code, QString::fromStdString(r.Payload));
        }
    }
}

// Ends a connection whose frames cannot be read any further, telling the peer why. If a close
// frame has already gone out, no second one is sent and only the wait begins anew.
void WebSocketServer::Fail(Connection& c, quint16 code, const QString& reason) {
    c.FirstClose(code, reason);
    if (!c.CloseSent) {
        c.CloseSent = true;
        if (!Write(c, websocket::EncodeFrame(Opcode::Close,
                                             websocket::ClosePayload(code, Utf8(reason)),
                                             std::nullopt)))
            return;
    }
    // The peer gets the close time to read it: the rest of what it sends is
    // dropped unread until it hangs up or the time is out.
    c.State = Phase::Closing;
    c.Timer->start(options_.CloseTimeoutMs);
    Discard(c.Socket);
}

// True means the message was queued, not that the peer has it. False means the id is not open, or
// that the backlog limit has just ended the connection.
bool WebSocketServer::SendText(WebSocketId id, QByteArrayView utf8) {
    Connection* c = Find(id);
    if (c == nullptr || c->State != Phase::Open) return false;
    return Write(*c, websocket::EncodeFrame(Opcode::Text, View(utf8), std::nullopt));
}

int WebSocketServer::Broadcast(QByteArrayView utf8) {
    // Encoded once for everybody: frames from a server carry no mask, so the bytes are the same
    // for each client.
    const std::string frame = websocket::EncodeFrame(Opcode::Text, View(utf8), std::nullopt);
    int sent = 0;
    for (const WebSocketId id : OpenIds()) {
        // A write that drops a slow client emits Closed, and its handler may end others in the
        // snapshot, so each id is checked again.
        Connection* c = Find(id);
        if (c != nullptr && c->State == Phase::Open && Write(*c, frame)) ++sent;
    }
    return sent;
}

// Sends the close frame and leaves the rest to ReadFrames, which sees the peer's answer, or to the
// timer. A connection that is not open is left alone.
void WebSocketServer::Close(WebSocketId id, quint16 code, const QString& reason) {
    Connection* c = Find(id);
    if (c == nullptr || c->State != Phase::Open) return;
    // These are the values Closed reports when the peer answers or the time runs out.
    c->HaveCode = true;
    c->Code = code;
    c->Reason = reason;
    c->CloseSent = true;
    if (!Write(*c, websocket::EncodeFrame(
                       Opcode::Close, websocket::ClosePayload(code, Utf8(reason)), std::nullopt)))
        return;
    c->State = Phase::Closing;
    c->Timer->start(options_.CloseTimeoutMs);
}

// Peers still in their handshake are not touched, and the listener goes on accepting.
void WebSocketServer::CloseAll(quint16 code, const QString& reason) {
    for (const WebSocketId id : OpenIds())
        Close(id, code, reason);
}

void WebSocketServer::Finish(WebSocketId id, quint16 code, const QString& reason) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // Out of the map before anything else happens, so a nested call for the same id finds nothing
    // and the end is reported once.
    std::unique_ptr<Connection> c = std::move(it->second);
    connections_.erase(it);
    const bool wasOpen = c->State == Phase::Open || c->State == Phase::Closing;
    const bool wasHandshake = c->State == Phase::Handshake;
    c->State = Phase::Ended;
    c->Timer->stop();
    // Without this, abort would emit disconnected back into this class.
    QObject::disconnect(c->Socket, nullptr, this, nullptr);
    c->Socket->abort();
    // Deleted later because this often runs inside a signal of this very socket or of its timer.
    c->Socket->deleteLater();
    // Callers such as Write and ReadFrames may still hold a reference to the record, so it is
    // freed from the event loop. One queued call is enough: it is posted when the first record
    // comes in and clears all that have gathered by then.
    if (ended_.empty())
        QMetaObject::invokeMethod(
            this, [this] { ended_.clear(); }, Qt::QueuedConnection);
    ended_.push_back(std::move(c));
    // Before opening: a TLS failure, a timeout, a peer that gave up.
    if (wasHandshake) emit Refused(ended_.back()->Peer, 0, reason);
    // The signals come last, when the books are in order and a handler may call back in. An end in
    // Replying emits neither, since that peer was already refused or served.
    if (wasOpen) emit Closed(id, code, reason);
}

// ---------------------------------------------------------------- client

struct WebSocketClient::Link : FrameChannel {
    explicit Link(std::size_t limit) : FrameChannel(websocket::Side::Client, limit) {}
    // Sent with the opening request; the server's answer is checked against it.
    std::string Key;
};

WebSocketClient::WebSocketClient(WebSocketClientOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

WebSocketClient::~WebSocketClient() {
    // An ended link's socket is already on its way out as a child.
    if (link_ && link_->State != Phase::Ended) {
        // As in the server's destructor, the signals are cut first, so Disconnected is not emitted
        // from here.
        QObject::disconnect(link_->Socket, nullptr, this, nullptr);
        link_->Socket->abort();
        delete link_->Socket;
    }
}

// False again as soon as a close is under way.
bool WebSocketClient::IsOpen() const {
    return link_ && link_->State == Phase::Open;
}

void WebSocketClient::Open(const QUrl& url) {
    // A link still in use is replaced silently: its signals are cut and Disconnected is not
    // emitted for it.
    if (link_ && link_->State != Phase::Ended) {
        QObject::disconnect(link_->Socket, nullptr, this, nullptr);
        link_->Timer->stop();
        link_->Socket->abort();
        link_->Socket->deleteLater();
        link_->State = Phase::Ended;
    }
    if (link_) {
        // Open may be called from a handler of the old link's own signals, with ReadFrames or
        // OnReadable still on the stack. The old record is therefore parked until the event loop
        // runs, and those methods can still compare their pointer with link_.
        if (ended_.empty())
            QMetaObject::invokeMethod(
                this, [this] { ended_.clear(); }, Qt::QueuedConnection);
        ended_.push_back(std::move(link_));
    }
    const QString scheme = url.scheme().toLower();
    const bool tls = scheme == QLatin1String("wss");
    if ((!tls && scheme != QLatin1String("ws")) || url.host().isEmpty()) {
        const QString why = QStringLiteral("not a ws:// or wss:// URL: %1").arg(url.toString());
        // Queued, so that a bad URL is reported after Open has returned. There is no link by then,
        // and sending simply returns false.
        QMetaObject::invokeMethod(
            this, [this, why] { emit Disconnected(websocket::CloseAbnormal, why); },
            Qt::QueuedConnection);
        return;
    }
    link_ = std::make_unique<Link>(options_.MessageLimit);
    // The callbacks below keep this pointer and compare it with link_, so one that belongs to a
    // replaced link does nothing.
    Link* l = link_.get();
    l->Socket = new QSslSocket(this);
    l->Socket->setReadBufferSize(4 * ReadChunk);
    l->Timer = new QTimer(l->Socket);
    l->Timer->setSingleShot(true);
    // Sixteen new random bytes for each attempt, so that an answer made for another request does
    // not match.
    std::array<std::uint8_t, 16> nonce{};
    for (auto& b : nonce)
        b = static_cast<std::uint8_t>(QRandomGenerator::system()->bounded(256));
    l->Key = websocket::KeyFromBytes(nonce);

    // Without a port in the URL, the usual ones for HTTPS and HTTP apply.
    const auto port = static_cast<quint16>(url.port(tls ? 443 : 80));
    const QString host = url.host();
    QString target = url.path(QUrl::FullyEncoded);
    // A request needs a path: a URL with none and the query a=1 asks for "/?a=1".
    if (target.isEmpty()) target = QStringLiteral("/");
    if (url.hasQuery()) target += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    // An IPv6 host goes into brackets, as its colons could not be told from the one before the
    // port.
    const QString hostHeader =
        (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
        QLatin1Char(':') + QString::number(port);
    const std::string request =
        websocket::BuildUpgradeRequest(Utf8(hostHeader), Utf8(target), l->Key);

    connect(l->Timer, &QTimer::timeout, this, [this, l] {
        if (link_.get() != l) return;
        if (l->State == Phase::Handshake)
            Finish(websocket::CloseAbnormal,
                   QStringLiteral("no answer within %1 ms").arg(options_.HandshakeTimeoutMs));
        else
            Finish(l->Code, l->HaveCode ? l->Reason
                                        : QStringLiteral("the server did not complete the close"));
    });
    // The request is captured by value because it is sent after Open has returned.
    auto sendRequest = [this, l, request] {
        if (link_.get() == l && l->State == Phase::Handshake) Write(request);
    };
    if (tls) {
        // At connected only TCP is up; the request waits for the encrypted channel so that it does
        // not leave too early.
        connect(l->Socket, &QSslSocket::encrypted, this, sendRequest);
        // For a certificate that is not in Trusted nothing is ignored: Qt then breaks off the
        // handshake and errorOccurred reports it.
        connect(l->Socket, &QSslSocket::sslErrors, this, [this, l](const QList<QSslError>& errors) {
            if (link_.get() != l) return;
            // A pinned certificate stands for itself: its name and issuer do
            // not matter.
            if (options_.Trusted.contains(l->Socket->peerCertificate()))
                l->Socket->ignoreSslErrors(errors);
        });
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // Added to the default authorities, not put in their place, so a server with a publicly
        // issued certificate passes as well.
        config.addCaCertificates(options_.Trusted);
        l->Socket->setSslConfiguration(config);
    } else {
        connect(l->Socket, &QSslSocket::connected, this, sendRequest);
    }
    // Set only now, because the option has no effect before the system socket exists.
    connect(l->Socket, &QSslSocket::connected, this,
            [l] { l->Socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    connect(l->Socket, &QSslSocket::readyRead, this, [this, l] { OnReadable(l); });
    connect(l->Socket, &QSslSocket::disconnected, this, [this, l] {
        if (link_.get() == l)
            Finish(l->Code, l->HaveCode ? l->Reason : QStringLiteral("connection lost"));
    });
    connect(l->Socket, &QSslSocket::errorOccurred, this, [this, l](QAbstractSocket::SocketError e) {
        if (link_.get() != l || l->State == Phase::Ended) return;
        // After the handshake a remote close is left to disconnected, which reports the close code
        // if there was one.
        if (e == QAbstractSocket::RemoteHostClosedError && l->State != Phase::Handshake) return;
        Finish(l->HaveCode ? l->Code : websocket::CloseAbnormal,
               l->HaveCode ? l->Reason : l->Socket->errorString());
    });
    // One time limit for name lookup, connecting, TLS and the HTTP answer together.
    l->Timer->start(options_.HandshakeTimeoutMs);
    if (tls)
        l->Socket->connectToHostEncrypted(host, port);
    else
        l->Socket->connectToHost(host, port);
}

std::string WebSocketClient::Frame(Opcode opcode, std::string_view payload) const {
    // A fresh unpredictable key a frame, as a client must use.
    const quint32 r = QRandomGenerator::global()->generate();
    // The key is the number's four bytes, highest first: 0x11223344 gives 0x11, 0x22, 0x33, 0x44.
    const websocket::MaskKey mask{static_cast<std::uint8_t>(r >> 24),
                                  static_cast<std::uint8_t>(r >> 16),
                                  static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(r)};
    return websocket::EncodeFrame(opcode, payload, mask);
}

// False without a live link, or when the backlog limit has just ended it; in the second case
// Disconnected has already been emitted.
bool WebSocketClient::Write(const std::string& bytes) {
    Link* l = link_.get();
    if (l == nullptr || l->State == Phase::Ended) return false;
    if (l->Socket->bytesToWrite() + static_cast<qint64>(bytes.size()) > options_.MaxBacklog) {
        Finish(websocket::CloseAbnormal,
               QStringLiteral("dropped: more than %1 bytes not taken by the server")
                   .arg(options_.MaxBacklog));
        return false;
    }
    l->Socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    return true;
}

bool WebSocketClient::SendText(QByteArrayView utf8) {
    if (!IsOpen()) return false;
    return Write(Frame(Opcode::Text, View(utf8)));
}

void WebSocketClient::OnReadable(Link* l) {
    if (link_.get() != l) return;
    if (l->State == Phase::Handshake) {
        std::size_t headLength = 0;
        while (l->Socket->bytesAvailable() > 0) {
            // As on the server, one byte over the limit is enough to know that the head is too
            // long.
            const QByteArray chunk =
                l->Socket->read(static_cast<qint64>(websocket::MaxHttpHead + 1 - l->Head.size()));
            l->Head.append(View(chunk));
            headLength = websocket::HttpHeadLength(l->Head);
            if (headLength != 0) break;
            if (l->Head.size() > websocket::MaxHttpHead)
                return Finish(websocket::CloseAbnormal,
                              QStringLiteral("answer head over 8192 bytes"));
        }
        if (headLength == 0) return;
        // The server may send frames right behind its answer; Next takes them from In before it
        // reads the socket again.
        l->In = l->Head.substr(headLength);
        l->Head.resize(headLength);
        const auto head = websocket::ParseHttpResponse(l->Head);
        if (!head) return Finish(websocket::CloseAbnormal, QStringLiteral("malformed HTTP answer"));
        // A value is the reason for refusing the answer; no value means that the upgrade stands.
        if (const auto why = websocket::CheckUpgradeResponse(*head, l->Key))
            return Finish(websocket::CloseAbnormal,
                          QStringLiteral("refused: %1").arg(QString::fromStdString(*why)));
        // Set before Connected is emitted, so that its handler can send at once.
        l->State = Phase::Open;
        l->Timer->stop();
        emit Connected();
    }
    // Also runs directly after the handshake, for frames that came with the head. A handler of
    // Connected may have replaced or ended the link, which the first check in ReadFrames catches.
    ReadFrames(l);
}

void WebSocketClient::ReadFrames(Link* l) {
    for (;;) {
        // Tested on each turn, since a handler of TextReceived may call Open or Close, and a
        // failed pong ends the link.
        if (link_.get() != l || (l->State != Phase::Open && l->State != Phase::Closing)) return;
        websocket::Received r;
        if (!l->Next(r)) return;
        switch (r.Kind) {
        case Event::None:
        case Event::Pong:
            break;
        case Event::Text:
            if (l->State == Phase::Open) emit TextReceived(QByteArray::fromStdString(r.Payload));
            break;
        case Event::Ping:
            if (!l->CloseSent) Write(Frame(Opcode::Pong, r.Payload));
            break;
        case Event::Close:
            l->FirstClose(r.Code, QString::fromStdString(r.Payload));
            if (!l->CloseSent) {
                l->CloseSent = true;
                const quint16 echo = r.Code == websocket::CloseNoStatus ? 0 : r.Code;
                if (!Write(Frame(Opcode::Close, websocket::ClosePayload(echo, {})))) return;
            }
            // The server ends the TCP connection; the timer covers one that
            // does not.
            l->State = Phase::Closing;
            l->Timer->start(options_.CloseTimeoutMs);
            return;
        case Event::Failed:
            return Fail(r.Code, QString::fromStdString(r.Payload));
        }
    }
}

// The counterpart of the server's Fail: the reason goes out in a close frame if none was sent
// before, and the server gets the close time to hang up.
void WebSocketClient::Fail(quint16 code, const QString& reason) {
    Link* l = link_.get();
    if (l == nullptr || l->State == Phase::Ended) return;
    l->FirstClose(code, reason);
    if (!l->CloseSent) {
        l->CloseSent = true;
        if (!Write(Frame(Opcode::Close, websocket::ClosePayload(code, Utf8(reason))))) return;
    }
    l->State = Phase::Closing;
    l->Timer->start(options_.CloseTimeoutMs);
    Discard(l->Socket);
}

void WebSocketClient::Close(quint16 code, const QString& reason) {
    Link* l = link_.get();
    if (l == nullptr || l->State == Phase::Ended) return;
    // During the handshake no frame can be sent yet, so the link is cut. A second Close while the
    // first is still waiting cuts it too and ends the wait.
    if (l->State != Phase::Open)
        return Abort(reason.isEmpty() ? QStringLiteral("closed before opening") : reason);
    l->HaveCode = true;
    l->Code = code;
    l->Reason = reason;
    l->CloseSent = true;
    if (!Write(Frame(Opcode::Close, websocket::ClosePayload(code, Utf8(reason))))) return;
    l->State = Phase::Closing;
    l->Timer->start(options_.CloseTimeoutMs);
}

// Sends no close frame; Disconnected is emitted before this returns.
void WebSocketClient::Abort(const QString& reason) {
    Link* l = link_.get();
    if (l == nullptr || l->State == Phase::Ended) return;
    Finish(websocket::CloseAbnormal, reason);
}

void WebSocketClient::Finish(quint16 code, const QString& reason) {
    Link* l = link_.get();
    if (l == nullptr || l->State == Phase::Ended) return;
    // Set first, so that a nested call stops at the check above and Disconnected comes once for a
    // link. The record itself stays in link_ until the next Open parks it, so callers holding the
    // pointer can still read its state.
    l->State = Phase::Ended;
    l->Timer->stop();
    QObject::disconnect(l->Socket, nullptr, this, nullptr);
    l->Socket->abort();
    l->Socket->deleteLater();
    // Last, because the handler may call Open and replace link_; the old link is not touched after
    // this.
    emit Disconnected(code, reason);
}

} // namespace kestrel
