// The WebSocket library's round trip on loopback: a command of a station's
// size goes out, the answer and a state of a seat's size come back. Beside
// it, in the same run and interleaved round by round, the reference: the
// same bytes echoed over a plain TCP socket on the same event loop, so what
// the library adds (framing, masking, UTF-8 check, the handshake's state) is
// the difference. Over TLS too when openssl can make a certificate.
//
//   websocket_bench [--rounds N]   (default 2000, at most 100000)
//
// Rounds longer than 10 ms are counted apart: this VM freezes a busy
// virtual CPU for up to ~100 ms, which says nothing about the code.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/websocket_endpoint.h"

namespace {

using kestrel::WebSocketClient;
using kestrel::WebSocketId;
using kestrel::WebSocketServer;

const QByteArray Command = R"({"type":"command","command":"fall"})";
const QByteArray Result = R"({"type":"result","command":"fall","ok":true,"reason":null})";
// The padding brings the state to 341 bytes: 39 before it, 300 of filler and 2 to close the string
// and the object.
const QByteArray State =
    QByteArray(R"({"type":"state","seat":"seat-1","pad":")") + QByteArray(300, 'x') + "\"}";

// Both ends of every connection live on this one thread, so waiting means pumping the event loop;
// a blocking wait would stall the peer that has to answer. processEvents returns once nothing is
// pending, so this spins rather than sleeps, and no wake-up delay enters the measured time. The
// condition is tested before the deadline, so one met during the last pass still counts.
bool RunUntil(const std::function<bool()>& done, int boundMs = 5000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Figures {
    std::vector<double> Us;
    int Frozen = 0;
    void Add(qint64 ns) {
        const double us = static_cast<double>(ns) / 1000.0;
        // A 12 ms round only raises Frozen and stays out of the percentiles and the max, so the
        // printed max cannot exceed 10000 us.
        if (us > 10000.0)
            ++Frozen;
        else
            Us.push_back(us);
    }
    // Sorts the samples in place, then reads percentiles by truncated index: with 2000 samples p50
    // is element 999 and p99 element 1979. The empty checks matter because Us.size() - 1 would
    // wrap if every round had been frozen.
    void Print(const char* name) {
        std::sort(Us.begin(), Us.end());
        auto at = [&](double q) {
            return Us.empty() ? 0.0 : Us[static_cast<std::size_t>(q * (Us.size() - 1))];
        };
        std::printf("| %-28s | %8.1f | %8.1f | %8.1f | %6d |\n", name, at(0.5), at(0.99),
                    Us.empty() ? 0.0 : Us.back(), Frozen);
    }
};

// The reference: a plain TCP echo of the answer's and the state's bytes.
struct TcpReference {
    QTcpServer Server;
    QTcpSocket Client;
    // Owned by Server as its child; null until the connection has been accepted, which Open waits
    // for.
    QTcpSocket* Peer = nullptr;
    qint64 Expected = Result.size() + State.size();
    qint64 Got = 0;
    bool Open() {
        // Port 0 lets the system pick a free port, read back below through serverPort().
        if (!Server.listen(QHostAddress::LocalHost, 0)) return false;
        QObject::connect(&Server, &QTcpServer::newConnection, [this] {
            Peer = Server.nextPendingConnection();
            // Without this, Nagle's algorithm could hold the second small write until the first is
            // acknowledged, and the reference would time that wait.
            Peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QObject::connect(Peer, &QTcpSocket::readyRead, [this] {
                // There is no framing here: whatever one read returns is taken as a whole command,
                // which relies on the 35 bytes arriving together.
                if (Peer->readAll().size() > 0) {
                    Peer->write(Result);
                    Peer->write(State);
                }
            });
        });
        // TCP may deliver the 399 bytes in several pieces, so they are summed until Expected is
        // reached.
        QObject::connect(&Client, &QTcpSocket::readyRead,
                         [this] { Got += Client.readAll().size(); });
        Client.connectToHost(QHostAddress::LocalHost, Server.serverPort());
        // The client can report itself connected before the server has accepted, and only the
        // accept installs the echo handler, so both are awaited.
        return RunUntil([this] {
            return Peer != nullptr && Client.state() == QAbstractSocket::ConnectedState;
        });
    }
    bool Round(Figures& f) {
        Got = 0;
        QElapsedTimer t;
        t.start();
        // The write is buffered and goes out as RunUntil pumps events, so sending is inside the
        // timed span.
        Client.write(Command);
        if (!RunUntil([this] { return Got >= Expected; })) return false;
        f.Add(t.nsecsElapsed());
        return true;
    }
};

struct WebSocketPair {
    // The trusted certificates are fixed at construction, so they must be loaded before the pair
    // is built.
    explicit WebSocketPair(const QList<QSslCertificate>& trusted) : Client({.Trusted = trusted}) {}
    WebSocketServer Server;
    WebSocketClient Client;
    int Got = 0;
    // The flag only chooses the URL scheme; for wss the caller must have called LoadTls on Server
    // first.
    bool Open(bool tls) {
        if (!Server.Listen(QHostAddress::LocalHost, 0)) return false;
        QObject::connect(&Server, &WebSocketServer::TextReceived,
                         [this](WebSocketId id, const QByteArray&) {
                             Server.SendText(id, Result);
                             Server.SendText(id, State);
                         });
        QObject::connect(&Client, &WebSocketClient::TextReceived,
                         [this](const QByteArray&) { ++Got; });
        Client.Open(QUrl(QStringLiteral("%1://127.0.0.1:%2/")
                             .arg(tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                             .arg(Server.ServerPort())));
        return RunUntil([this] { return Client.IsOpen(); });
    }
    bool Round(Figures& f) {
        Got = 0;
        QElapsedTimer t;
        t.start();
        Client.SendText(Command);
        // Whole messages are counted here, not bytes: the answer and the state make two.
        if (!RunUntil([this] { return Got >= 2; })) return false;
        f.Add(t.nsecsElapsed());
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 2000;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        // Stays false for an unknown argument or a --rounds with no value, so both end in the
        // usage message, as does a value toInt cannot read.
        bool ok = false;
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = args[++i].toInt(&ok);
        if (!ok || rounds < 1 || rounds > 100000) {
            std::fprintf(
                stderr,
                "usage: websocket_bench [--rounds N]  (N from 1 to 100000, default 2000)\n");
            return 2;
        }
    }

    QTemporaryDir dir;
    QList<QSslCertificate> trusted;
    bool tls = QSslSocket::supportsSsl();
    if (tls) {
        QProcess openssl;
        // Makes a throwaway self-signed certificate; -nodes leaves the key unencrypted, so no
        // passphrase is needed. Both files go when dir is destroyed.
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-nodes", "-days", "1", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-subj", "/CN=bench", "-keyout",
                       dir.filePath("k.pem"), "-out", dir.filePath("c.pem")});
        // A missing openssl, a timeout or a non-zero exit merely turns the TLS row off.
        tls = openssl.waitForFinished(30000) && openssl.exitCode() == 0;
        trusted = QSslCertificate::fromPath(dir.filePath(QStringLiteral("c.pem")));
    }

    TcpReference reference;
    WebSocketPair plain({});
    WebSocketPair secure(trusted);
    QString error;
    if (!reference.Open() || !plain.Open(false)) {
        std::fprintf(stderr, "websocket_bench: could not open the loopback connections\n");
        return 1;
    }
    // LoadTls has to come before Open, which starts the handshake. Unlike the two connections
    // above, a failure here is not fatal: the run goes on without TLS.
    if (tls && (!secure.Server.LoadTls(dir.filePath("c.pem"), dir.filePath("k.pem"), error) ||
                !secure.Open(true)))
        tls = false;

    Figures ref, ws, wss;
    for (int i = 0; i < rounds; ++i) {
        if (!reference.Round(ref) || !plain.Round(ws) || (tls && !secure.Round(wss))) {
            std::fprintf(stderr, "websocket_bench: a round got no answer within 5 s\n");
            return 1;
        }
    }
    std::printf("%d rounds on loopback, each: a %lld-byte command out, a %lld-byte answer and a "
                "%lld-byte state "
                "back; microseconds\n\n",
                rounds, static_cast<long long>(Command.size()),
                static_cast<long long>(Result.size()), static_cast<long long>(State.size()));
    std::printf("| %-28s | %8s | %8s | %8s | %6s |\n", "round trip", "p50", "p99", "max", ">10 ms");
    std::printf("| %-28s | %8s | %8s | %8s | %6s |\n", "---", "---", "---", "---", "---");
    ref.Print("reference: plain TCP echo");
    ws.Print("WebSocket (ws://)");
    if (tls)
        wss.Print("WebSocket over TLS (wss://)");
    else
        std::printf("| %-28s | skipped: no TLS backend or no openssl |\n",
                    "WebSocket over TLS (wss://)");
    return 0;
}
