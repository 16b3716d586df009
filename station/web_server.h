#pragma once
// The page's files over HTTP: the login form for anyone, the station's page
// and its script only to a logged-in session, the ticket that opens the
// live channel. Runs on a thread of its own: a login's password hash takes
// a noticeable moment, and the seats' traffic must not wait for it.
#include "station/web_sessions.h"

#include <QHostAddress>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QHttpServer;

namespace kestrel {

struct SharedSessions {
    std::mutex Lock;
    WebSessions Sessions;
    explicit SharedSessions(PasswordHash hash) : Sessions(std::move(hash)) {}
};

class StationWebServer {
  public:
    // `clock` gives milliseconds on a monotonic clock.
    StationWebServer(SharedSessions& sessions, quint16 socketPort,
                     std::function<std::int64_t()> clock);
    ~StationWebServer();
    StationWebServer(const StationWebServer&) = delete;
    StationWebServer& operator=(const StationWebServer&) = delete;

    // The port it listens on (the one asked for, or a free one for 0), or 0
    // with the reason.
    quint16 Listen(const QHostAddress& address, quint16 port, QString& error);
    // https:// from now on; the cookie is then sent over TLS only.
    bool LoadTls(const QString& certificateFile, const QString& keyFile, QString& error);

  private:
    SharedSessions& sessions_;
    quint16 socketPort_;
    bool tls_ = false;
    std::function<std::int64_t()> clock_;
    std::unique_ptr<QHttpServer> server_;
};

} // namespace kestrel
