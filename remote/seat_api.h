#pragma once
// The seat's API on a thread of its own (normal priority, never the
// session's): the WebSocket server, the protocol, the state sent to every
// authenticated station whenever it changes and at least once a second, and
// the commands handed to the session (or to the program's game launcher)
// and answered.
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "core/settings.h"
#include "net/websocket_endpoint.h"
#include "remote/api_protocol.h"
#include "session/seat_summary.h"

namespace kestrel {

class ConsoleSession;

// The program's game list and launcher, for start-game and stop-game: the
// session does not start games. Its calls run on Context()'s thread.
class RemoteGames {
  public:
    virtual ~RemoteGames() = default;
    virtual QObject* Context() = 0;
    virtual QStringList Names() const = 0;
    // position: 1 for the list's first game.
    virtual RemoteAnswer StartGame(std::int32_t position) = 0;
    virtual RemoteAnswer StopGame() = 0;
};

// Lives in the API's thread.
class SeatApi : public QObject {
    Q_OBJECT
  public:
    SeatApi(ApiConfig config, ConsoleSession& session, RemoteGames* games);
    // Listens; false with `error` set when it cannot. In the API's thread.
    bool Listen(const QString& address, quint16 port, const QString& certificate,
                const QString& key, QString& error);
    quint16 Port() const { return server_.ServerPort(); }

  public slots:
    void OnSummary(const kestrel::SeatSummary& summary);

  private:
    void OnOpened(WebSocketId id, const QHostAddress& peer, quint16 port);
    void OnText(WebSocketId id, const QByteArray& utf8);
    void Deliver(WebSocketId id, const ApiReply& reply);
    void Perform(WebSocketId id, const ApiRequest& request);
    void SendState();
    std::int64_t NowMs() const;

    ConsoleSession& session_;
    RemoteGames* games_;
    WebSocketServer server_;
    ApiProtocol protocol_;
    SeatSummary summary_;
    QByteArray state_; // the last state message, sent again every second
    QTimer everySecond_;
    QElapsedTimer clock_;
    std::map<WebSocketId, QString> from_; // "address:port"
};

// The API and its thread; the thread ends with it.
class SeatApiThread {
  public:
    ~SeatApiThread();
    SeatApi* Api() const { return api_; }
    quint16 Port() const { return port_; }

  private:
    friend std::unique_ptr<SeatApiThread> StartSeatApi(const MotionSettings&, const std::string&,
                                                       ConsoleSession&, RemoteGames*);
    QThread thread_;
    SeatApi* api_ = nullptr;
    quint16 port_ = 0;
};

// The API that `settings` ask for, started; nothing when they have no
// [REMOTE] section or when it cannot start (said in the log, once).
// `settingsFolder` is where a relative token file path starts. Connects to
// the session's reports before it starts: call before the session's Start.
std::unique_ptr<SeatApiThread> StartSeatApi(const MotionSettings& settings,
                                            const std::string& settingsFolder,
                                            ConsoleSession& session, RemoteGames* games = nullptr);

} // namespace kestrel
