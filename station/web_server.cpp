/*
 * Serves the station page over HTTP, with the session cookie deciding what a browser gets. The
 * constructor registers the routes, and their handlers reach the shared sessions under their
 * mutex, one short lock per call. A browser starts at `/`, posts its password to `/login`, comes
 * back to `/` with a cookie, and then asks `/ticket` for the one-use ticket and the port of the
 * live channel. LoadTls has to run before Listen, because the TLS setup applies to the next
 * listen.
 */
#include "station/web_server.h"

#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QUrlQuery>

namespace kestrel {

namespace {

using Status = QHttpServerResponse::StatusCode;

// HTTP header names ignore case, so the comparison does too. A missing header gives an empty
// value, which the session calls treat as no session.
QByteArray Header(const QHttpServerRequest& request, const char* name) {
    for (const auto& [key, value] : request.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

// Reads from the resources built into the program. A name that cannot be opened gives an empty
// body, not an error.
QByteArray Resource(const QString& name) {
    QFile f(QStringLiteral(":/page/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every answer: never cached, never framed by another site, its type as
// sent.
QHttpServerResponse Answer(const QByteArray& type, const QByteArray& body,
                           Status status = Status::Ok) {
    QHttpServerResponse r(type, body, status);
    r.setHeader("Cache-Control", "no-store");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.setHeader("X-Frame-Options", "DENY");
    r.setHeader("Referrer-Policy", "no-referrer");
    // The live channel has a port of its own, which 'self' does not cover, hence ws: and wss:.
    // Inline scripts and styles are blocked by this policy, so the pages must keep theirs in
    // files.
    r.setHeader("Content-Security-Policy",
                "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; "
                "frame-ancestors 'none'; form-action 'self'");
    return r;
}

// See Other makes the browser follow with a GET, so reloading the page after a login does not post
// the password again.
QHttpServerResponse Redirect(const QByteArray& to) {
    QHttpServerResponse r = Answer("text/plain", "", Status::SeeOther);
    r.setHeader("Location", to);
    return r;
}

} // namespace

StationWebServer::StationWebServer(SharedSessions& sessions, quint16 socketPort,
                                   std::function<std::int64_t()> clock)
    : sessions_(sessions), socketPort_(socketPort), clock_(std::move(clock)),
      server_(std::make_unique<QHttpServer>()) {
    // Takes the lock itself and lets it go on return. The mutex is not recursive, so a handler
    // must not call this while holding it. Even this check writes, since Valid first drops what
    // has expired.
    const auto loggedIn = [this](const QHttpServerRequest& request) {
        const std::lock_guard lock(sessions_.Lock);
        return sessions_.Sessions.Valid(Header(request, "Cookie"), clock_());
    };
    // Builds a handler for a file that needs a login. Name and type are captured by value because
    // the handler outlives the constructor's locals.
    const auto page = [loggedIn](const QString& name, const QByteArray& type) {
        return [loggedIn, name, type](const QHttpServerRequest& request) {
            if (!loggedIn(request))
                return Answer("text/plain", "log in first\n", Status::Forbidden);
            return Answer(type, Resource(name));
        };
    };
    server_->route("/", QHttpServerRequest::Method::Get, [loggedIn](const QHttpServerRequest& r) {
        return loggedIn(r)
                   ? Answer("text/html; charset=utf-8", Resource(QStringLiteral("station.html")))
                   : Answer("text/html; charset=utf-8", Resource(QStringLiteral("login.html")));
    });
    // Open to anyone, since the login form needs its style before there is a session.
    server_->route("/login.css", QHttpServerRequest::Method::Get, [] {
        return Answer("text/css; charset=utf-8", Resource(QStringLiteral("login.css")));
    });
    server_->route("/station.css", QHttpServerRequest::Method::Get,
                   page(QStringLiteral("station.css"), "text/css; charset=utf-8"));
    server_->route("/station.js", QHttpServerRequest::Method::Get,
                   page(QStringLiteral("station.js"), "text/javascript; charset=utf-8"));
    server_->route(
        "/ticket", QHttpServerRequest::Method::Get,
        [this, loggedIn](const QHttpServerRequest& request) {
            // NewTicket does not look at the session itself, so this check has to come first.
            if (!loggedIn(request))
                return Answer("text/plain", "log in first\n", Status::Forbidden);
            QByteArray ticket;
            {
                const std::lock_guard lock(sessions_.Lock);
                ticket = sessions_.Sessions.NewTicket(clock_());
            }
            const QJsonObject body{{QStringLiteral("ticket"), QString::fromLatin1(ticket)},
                                   {QStringLiteral("port"), socketPort_}};
            return Answer("application/json", QJsonDocument(body).toJson(QJsonDocument::Compact));
        });
    server_->route(
        "/login", QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& request) {
            QByteArray body = request.body();
            // A form sends a space as '+' and a real plus as %2B, and QUrlQuery leaves '+' alone.
            // Replacing before decoding keeps them apart: "a+b%2Bc" becomes "a%20b%2Bc" and then
            // "a b+c".
            body.replace('+', "%20");
            const QString password =
                QUrlQuery(QString::fromLatin1(body))
                    .queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
            // The address without its port, so that a new connection does not start a new count of
            // failures.
            const QString from = request.remoteAddress().toString();
            QByteArray token;
            WebSessions::Login result{};
            {
                // The hash is checked under the lock: two logins at once
                // wait for each other, which only slows a guesser.
                const std::lock_guard lock(sessions_.Lock);
                result = sessions_.Sessions.TryLogin(password, from, clock_(), token);
            }
            // A browser keeps the part after '#' to itself, so the server sees a plain request for
            // `/` in both cases.
            if (result == WebSessions::Login::LockedOut) return Redirect("/#locked");
            if (result == WebSessions::Login::Refused) return Redirect("/#wrong");
            QHttpServerResponse r = Redirect("/");
            // No Max-Age: the twelve-hour limit is kept by the server. Secure is added only under
            // TLS, as a browser would not send such a cookie back over plain HTTP.
            r.addHeader("Set-Cookie", WebSessions::CookieName() + '=' + token +
                                          "; Path=/; HttpOnly; SameSite=Strict" +
                                          (tls_ ? QByteArrayLiteral("; Secure") : QByteArray()));
            return r;
        });
    server_->route(
        "/logout", QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& request) {
            {
                const std::lock_guard lock(sessions_.Lock);
                sessions_.Sessions.Logout(Header(request, "Cookie"));
            }
            QHttpServerResponse r = Redirect("/");
            // Max-Age=0 makes the browser drop the cookie. Name and Path must match those set at
            // login, or the old cookie stays.
            r.addHeader("Set-Cookie", WebSessions::CookieName() +
                                          "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
            return r;
        });
}

// Defined here because the header only declares QHttpServer, and the unique_ptr needs the full
// type to delete it.
StationWebServer::~StationWebServer() = default;

// The server is touched only after chain and key have both been read, so a false return leaves it
// as it was.
bool StationWebServer::LoadTls(const QString& certificateFile, const QString& keyFile,
                               QString& error) {
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile);
    QFile keyIn(keyFile);
    if (chain.isEmpty() || !keyIn.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the page's certificate %1 or key %2")
                    .arg(certificateFile, keyFile);
        return false;
    }
    const QByteArray pem = keyIn.readAll();
    // QSslKey must be told the algorithm, so RSA is tried first and then EC; a null key means the
    // text did not parse as that kind.
    QSslKey key(pem, QSsl::Rsa);
    if (key.isNull()) key = QSslKey(pem, QSsl::Ec);
    if (key.isNull()) {
        error = QStringLiteral("%1 holds no RSA or EC key without a passphrase").arg(keyFile);
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    server_->sslSetup(tls);
    tls_ = true;
    return true;
}

quint16 StationWebServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    const quint16 got = server_->listen(address, port);
    if (got == 0)
        error = QStringLiteral("cannot listen on %1:%2").arg(address.toString()).arg(port);
    return got;
}

} // namespace kestrel
