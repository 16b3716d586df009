/*
 * Joins the WebSocket server to the protocol in a thread of its own and carries commands to the
 * threads that perform them. A station's text goes from OnText through the protocol to Deliver,
 * which sends the replies and hands any request to Perform; the result comes back to the API's
 * thread before it is sent. In the other direction, the session's summaries become the state
 * message that stations receive. StartSeatApi builds all this in a fixed order, and SeatApiThread
 * takes it down.
 */
#include "remote/seat_api.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>

#include "service/log_categories.h"
#include "service/seat_name.h"
#include "service/token_file.h"
#include "session/console_session.h"
#include "session/thread_handoff.h"

namespace kestrel {

namespace {

// At most this many connections at once.
constexpr int MaxStations = 8;
// Above the protocol's own 4 kB: a message between the two gets the
// protocol's error reply; a larger one is refused by the transport, with
// close code 1009, before it is read.
constexpr std::size_t TransportLimit = 64 * 1024;

QByteArray Nonce() {
    QByteArray n(32, '\0');
    // Eight 32-bit values fill the 32 bytes exactly. The system generator is used because a nonce
    // that could be predicted or repeated would let an old answer be used again.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(n.data()), 8);
    return n;
}

} // namespace

SeatApi::SeatApi(ApiConfig config, ConsoleSession& session, RemoteGames* games)
    : session_(session), games_(games),
      server_(WebSocketServerOptions{.MaxClients = MaxStations, .MessageLimit = TransportLimit},
              this),
      protocol_(std::move(config)), everySecond_(this) {
    if (games_) protocol_.SetGames(games_->Names());
    // Built from a default summary, so that a station authenticating before the session's first
    // report still gets a complete state message.
    state_ = protocol_.StateMessage(summary_);
    connect(&server_, &WebSocketServer::Opened, this, &SeatApi::OnOpened);
    connect(&server_, &WebSocketServer::TextReceived, this, &SeatApi::OnText);
    connect(&server_, &WebSocketServer::Closed, this,
            [this](WebSocketId id, quint16, const QString&) {
                protocol_.Closed(id);
                from_.erase(id);
            });
    clock_.start();
    everySecond_.setInterval(1000);
    // The timer is only connected here and starts in Listen: the constructor runs in the caller's
    // thread, and a QTimer must be started in the thread it belongs to.
    connect(&everySecond_, &QTimer::timeout, this, &SeatApi::SendState);
}

std::int64_t SeatApi::NowMs() const {
    // Counts from construction, not from the time of day, so setting the system clock neither
    // shortens nor lengthens a lockout.
    return clock_.elapsed();
}

bool SeatApi::Listen(const QString& address, quint16 port, const QString& certificate,
                     const QString& key, QString& error) {
    // The certificate is loaded before the port opens, so a bad one stops the start instead of
    // leaving a plain listener. An empty certificate means no TLS.
    if (!certificate.isEmpty() && !server_.LoadTls(certificate, key, error)) return false;
    if (!server_.Listen(QHostAddress(address), port)) {
        error = server_.ErrorString();
        return false;
    }
    everySecond_.start();
    return true;
}

void SeatApi::OnSummary(const SeatSummary& summary) {
    summary_ = summary;
    state_ = protocol_.StateMessage(summary_);
    SendState();
}

void SeatApi::SendState() {
    // Authenticated returns a copy of the ids, so a connection that ends while the state is being
    // sent cannot upset this loop.
    for (const ApiConnection id : protocol_.Authenticated())
        server_.SendText(id, state_);
}

void SeatApi::OnOpened(WebSocketId id, const QHostAddress& peer, quint16 port) {
    const QString address = peer.toString();
    // Stored before the protocol is asked, because Perform and the log lines name the station by
    // this text; the Closed handler removes it.
    from_[id] = QStringLiteral("%1:%2").arg(address).arg(port);
    Deliver(id, protocol_.Open(id, address, Nonce(), NowMs()));
}

void SeatApi::OnText(WebSocketId id, const QByteArray& utf8) {
    // The protocol answers a successful authentication with an empty reply. Comparing the lists
    // before and after Text is how this method notices it, logs it and sends the state at once
    // instead of up to a second later.
    const std::vector<ApiConnection> before = protocol_.Authenticated();
    const bool was = std::find(before.begin(), before.end(), id) != before.end();
    const ApiReply reply = protocol_.Text(id, utf8, NowMs());
    if (const std::optional<QString> locked = protocol_.TakeNewLockout())
        qCWarning(ConsoleLog,
                  "seat API: %s locked out for a minute after %d failed authentications",
                  qUtf8Printable(*locked), ApiProtocol::MaxFailures);
    const std::vector<ApiConnection> after = protocol_.Authenticated();
    if (!was && std::find(after.begin(), after.end(), id) != after.end()) {
        qCInfo(ConsoleLog, "seat API: station %s authenticated", qUtf8Printable(from_[id]));
        server_.SendText(id, state_);
    }
    Deliver(id, reply);
}

void SeatApi::Deliver(WebSocketId id, const ApiReply& reply) {
    // The texts go first, so that a station about to be closed is still sent the error that says
    // why.
    for (const QByteArray& text : reply.Send)
        server_.SendText(id, text);
    if (reply.Request) Perform(id, *reply.Request);
    if (reply.Close) server_.Close(id, websocket::ClosePolicy);
}

void SeatApi::Perform(WebSocketId id, const ApiRequest& request) {
    const QPointer<SeatApi> self(this);
    const QString from = from_[id];
    const QString name = request.Command;
    // The API outlives every command it handed over: the program ends the
    // API only after the session stopped taking commands.
    SeatApi* api = this;
    // Called in whichever thread performed the command, so it only passes the result on. The
    // server is touched in the API's thread alone, and self is tested there, where the API is also
    // deleted.
    const auto answer = [api, self, id, name](const RemoteAnswer& a) {
        HandOff(api, [self, id, name, a] {
            if (self) self->server_.SendText(id, ApiProtocol::Result(name, a.Ok, a.Reason));
        });
    };
    if (request.What == ApiRequest::Kind::Seat) {
        ConsoleSession* session = &session_;
        // Copied, because the request belongs to a reply that is gone once OnText returns,
        // possibly before the session gets to the command.
        const RemoteCommand command = request.Seat;
        HandOff(session,
                [session, command, from, answer] { answer(session->DoRemote(command, from)); });
        return;
    }
    // Without a launcher, start-game and stop-game are still answered, so the station is not left
    // waiting for a result.
    if (games_ == nullptr) {
        answer({false, QStringLiteral("no-game-list")});
        return;
    }
    RemoteGames* games = games_;
    const bool start = request.What == ApiRequest::Kind::StartGame;
    const std::int32_t position = request.Game;
    qCInfo(ConsoleLog, "remote command %s%s from %s", qUtf8Printable(name),
           start ? qUtf8Printable(QStringLiteral(" %1").arg(position)) : "", qUtf8Printable(from));
    const QString what = start ? QStringLiteral("%1 %2").arg(name).arg(position) : name;
    ConsoleSession* session = &session_;
    // The session does not perform game commands, so it is told separately, with the position
    // included for a start: "start-game 3".
    HandOff(session, [session, what, from] { session->NoteRemoteGameCommand(what, from); });
    HandOff(games->Context(), [games, start, position, answer] {
        answer(start ? games->StartGame(position) : games->StopGame());
    });
}

SeatApiThread::~SeatApiThread() {
    // The API has to be deleted in its own thread, where its timer and sockets live, and while
    // that thread's event loop still runs; hence the blocking call before quit. Destroying this
    // object from the API's own thread would deadlock.
    if (api_ != nullptr)
        QMetaObject::invokeMethod(
            api_, [api = api_] { delete api; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

std::unique_ptr<SeatApiThread> StartSeatApi(const MotionSettings& s,
                                            const std::string& settingsFolder,
                                            ConsoleSession& session, RemoteGames* games) {
    if (!s.Remote) return nullptr;
    const auto refuse = [](const std::string& why) {
        qCCritical(ConsoleLog, "seat API not started: %s", why.c_str());
        return nullptr;
    };
    const QHostAddress address(QString::fromStdString(s.RemoteListenAddress));
    // A host name such as "localhost" does not parse as an address, so it is refused here along
    // with IPv6.
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return refuse("ListenAddress '" + s.RemoteListenAddress + "' is not an IPv4 address");
    // Checked before the cast to quint16 further down, which would turn 70000 into 4464. Port 0
    // would let the system choose a port, so it is refused too.
    if (s.RemoteApiPort < 1 || s.RemoteApiPort > 65535)
        return refuse("Port " + std::to_string(s.RemoteApiPort) + " is not a TCP port");
    if (s.RemoteCertificateFile.empty() != s.RemoteKeyFile.empty())
        return refuse("CertificateFile and KeyFile go together");
    const TokenFile token = ReadTokenFile(s.RemoteTokenFile, settingsFolder);
    if (!token.Ok) return refuse(token.Problem);
    const bool tls = !s.RemoteCertificateFile.empty();
    if (!tls)
        qCWarning(ConsoleLog, "seat API without TLS: the seat's state and commands cross the "
                              "network unencrypted");

    auto t = std::unique_ptr<SeatApiThread>(new SeatApiThread);
    t->thread_.setObjectName(QStringLiteral("kestrel-api"));
    auto* api = new SeatApi(ApiConfig{QByteArray::fromStdString(token.Key), s.RemoteAllowStart == 1,
                                      QString::fromStdString(SeatNameOf(s))},
                            session, games);
    api->moveToThread(&t->thread_);
    // Made after the move, and with the API living in another thread, so each summary is queued
    // and OnSummary runs there, not in the session's thread.
    QObject::connect(&session, &ConsoleSession::seatSummaryChanged, api, &SeatApi::OnSummary);
    t->api_ = api;
    t->thread_.start(QThread::NormalPriority);
    // "/etc/cert.pem" and "C:/cert.pem" stay as they are, while "cert.pem" is looked up in the
    // settings folder. An empty name must stay empty, since Listen reads that as no TLS.
    const auto folderOf = [&](const std::string& file) {
        if (file.empty() || file[0] == '/' || (file.size() > 1 && file[1] == ':'))
            return QString::fromStdString(file);
        return QString::fromStdString(settingsFolder + "/" + file);
    };
    const QString cert = folderOf(s.RemoteCertificateFile), key = folderOf(s.RemoteKeyFile);
    bool listening = false;
    QString error;
    quint16 port = 0;
    // Listen must run in the API's thread. Blocking until it is done keeps the captured locals
    // alive and lets the result be read right after.
    QMetaObject::invokeMethod(
        api,
        [&] {
            listening = api->Listen(address.toString(), static_cast<quint16>(s.RemoteApiPort), cert,
                                    key, error);
            port = api->Port();
        },
        Qt::BlockingQueuedConnection);
    // Returning here destroys t, whose destructor deletes the API and ends the thread already
    // running.
    if (!listening)
        return refuse("cannot listen on " + s.RemoteListenAddress + ":" +
                      std::to_string(s.RemoteApiPort) + ": " + error.toStdString());
    t->port_ = port;
    qCInfo(ConsoleLog, "seat API listening on %s:%d (%s)%s", s.RemoteListenAddress.c_str(),
           int{port}, tls ? "TLS" : "plain",
           s.RemoteAllowStart == 1 ? ", remote start allowed" : "");
    return t;
}

} // namespace kestrel
