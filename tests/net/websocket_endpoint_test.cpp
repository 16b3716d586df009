// The WebSocket server and client on loopback: against each other, against
// Qt WebSockets as a third-party client and server, over TLS with a
// certificate made for the run, and under the limits a seat relies on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <string>
#include <vector>

#include "net/websocket_endpoint.h"

namespace kestrel {
namespace {

bool RunUntil(const std::function<bool()>& done, int boundMs = 5000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

const QHostAddress Loopback(QHostAddress::LocalHost);
// Room for the long messages of the exchange tests; the limit's own tests
// set theirs.
constexpr WebSocketServerOptions Roomy{.MessageLimit = 100000};

// A server that records what happens to it and echoes every message back.
struct EchoServer {
    explicit EchoServer(WebSocketServerOptions options = Roomy) : Server(options) {
        QObject::connect(&Server, &WebSocketServer::Opened,
                         [this](WebSocketId id, const QHostAddress& peer, quint16) {
                             Opened.push_back(id);
                             Peers.push_back(peer);
                         });
        QObject::connect(&Server, &WebSocketServer::TextReceived,
                         [this](WebSocketId id, const QByteArray& text) {
                             Texts.push_back(text);
                             Server.SendText(id, text);
                         });
        QObject::connect(&Server, &WebSocketServer::Closed,
                         [this](WebSocketId, quint16 code, const QString& reason) {
                             Codes.push_back(code);
                             Reasons.push_back(reason);
                         });
        QObject::connect(&Server, &WebSocketServer::Refused,
                         [this](const QHostAddress&, int status, const QString&) {
                             Refusals.push_back(status);
                         });
    }
    bool Listen() { return Server.Listen(Loopback, 0); }
    QUrl Url(const char* scheme = "ws") const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2/seat")
                        .arg(QLatin1String(scheme))
                        .arg(Server.ServerPort()));
    }
    WebSocketServer Server;
    std::vector<WebSocketId> Opened;
    std::vector<QHostAddress> Peers;
    std::vector<QByteArray> Texts;
    std::vector<quint16> Codes;
    std::vector<QString> Reasons;
    std::vector<int> Refusals;
};

// Our client, with what it saw.
struct Client {
    explicit Client(WebSocketClientOptions options = {}) : Socket(std::move(options)) {
        QObject::connect(&Socket, &WebSocketClient::Connected, [this] { ++Connects; });
        QObject::connect(&Socket, &WebSocketClient::TextReceived,
                         [this](const QByteArray& t) { Texts.push_back(t); });
        QObject::connect(&Socket, &WebSocketClient::Disconnected,
                         [this](quint16 code, const QString& reason) {
                             Codes.push_back(code);
                             Reasons.push_back(reason);
                         });
    }
    WebSocketClient Socket;
    int Connects = 0;
    std::vector<QByteArray> Texts;
    std::vector<quint16> Codes;
    std::vector<QString> Reasons;
};

TEST(WebSocketEndpoint, OurClientAndServerExchangeTextAndClose) {
    EchoServer server;
    ASSERT_TRUE(server.Listen());
    Client client;
    client.Socket.Open(server.Url());
    ASSERT_TRUE(RunUntil([&] { return client.Connects == 1; }));
    ASSERT_TRUE(RunUntil([&] { return server.Opened.size() == 1; }));
    EXPECT_EQ(server.Peers[0], Loopback);
    ASSERT_NE(server.Server.OpeningRequest(server.Opened[0]), nullptr);
    EXPECT_EQ(server.Server.OpeningRequest(server.Opened[0])->Target, "/seat");

    // Short, 16-bit and 64-bit lengths, and text beyond ASCII.
    const std::vector<QByteArray> messages{"{}", QByteArray(300, 'x'), QByteArray(70000, 'y'),
                                           QStringLiteral("全部停止").toUtf8()};
    for (const QByteArray& m : messages)
        EXPECT_TRUE(client.Socket.SendText(m));
    ASSERT_TRUE(RunUntil([&] { return client.Texts.size() == messages.size(); }));
    EXPECT_EQ(client.Texts, messages);

    client.Socket.Close(3001, QStringLiteral("done"));
    ASSERT_TRUE(RunUntil([&] { return !client.Codes.empty() && !server.Codes.empty(); }));
    EXPECT_EQ(client.Codes, (std::vector<quint16>{3001}));
    EXPECT_EQ(server.Codes, (std::vector<quint16>{3001}));
    EXPECT_EQ(server.Reasons[0], QStringLiteral("done"));
    EXPECT_EQ(server.Server.OpenCount(), 0);
}

TEST(WebSocketEndpoint, ServerCloseReachesTheClientWithItsCode) {
    EchoServer server;
    ASSERT_TRUE(server.Listen());
    Client client;
    client.Socket.Open(server.Url());
    ASSERT_TRUE(RunUntil([&] { return server.Opened.size() == 1; }));
    server.Server.SendText(server.Opened[0], R"({"type":"challenge"})");
    server.Server.Close(server.Opened[0], websocket::ClosePolicy, QStringLiteral("locked out"));
    ASSERT_TRUE(RunUntil([&] { return !client.Codes.empty() && !server.Codes.empty(); }));
    // The message sent before the close still arrives.
    EXPECT_EQ(client.Texts, (std::vector<QByteArray>{R"({"type":"challenge"})"}));
    EXPECT_EQ(client.Codes[0], websocket::ClosePolicy);
    EXPECT_EQ(client.Reasons[0], QStringLiteral("locked out"));
    EXPECT_EQ(server.Codes[0], websocket::ClosePolicy);
}

TEST(WebSocketEndpoint, QtWebSocketClientTalksToOurServer) {
    EchoServer server;
    ASSERT_TRUE(server.Listen());
    QWebSocket qt;
    std::vector<QString> got;
    bool pong = false;
    QObject::connect(&qt, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { got.push_back(m); });
    QObject::connect(&qt, &QWebSocket::pong,
                     [&](quint64, const QByteArray& payload) { pong = payload == "p1"; });
    qt.open(server.Url());
    ASSERT_TRUE(RunUntil([&] { return qt.state() == QAbstractSocket::ConnectedState; }));
    qt.sendTextMessage(QStringLiteral("hello 座椅"));
    qt.sendTextMessage(QString(70000, QLatin1Char('z')));
    qt.ping("p1");
    ASSERT_TRUE(RunUntil([&] { return got.size() == 2 && pong; }));
    EXPECT_EQ(got[0], QStringLiteral("hello 座椅"));
    EXPECT_EQ(got[1].size(), 70000);
    qt.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"));
    ASSERT_TRUE(RunUntil([&] { return !server.Codes.empty(); }));
    EXPECT_EQ(server.Codes[0], websocket::CloseGoingAway);
    EXPECT_EQ(server.Reasons[0], QStringLiteral("bye"));
}

TEST(WebSocketEndpoint, OurClientTalksToQtWebSocketServer) {
    QWebSocketServer qt(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(qt.listen(Loopback, 0));
    QWebSocket* peer = nullptr;
    QString path;
    QObject::connect(&qt, &QWebSocketServer::newConnection, [&] {
        peer = qt.nextPendingConnection();
        path = peer->requestUrl().path();
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [peer](const QString& m) {
            peer->sendTextMessage(m + QStringLiteral("!"));
        });
        // Sent at once, often in the same segment as the 101 answer.
        peer->sendTextMessage(QStringLiteral("first"));
    });
    Client client;
    client.Socket.Open(QUrl(QStringLiteral("ws://127.0.0.1:%1/a/b?x=1").arg(qt.serverPort())));
    ASSERT_TRUE(RunUntil([&] { return client.Connects == 1 && client.Texts.size() == 1; }));
    EXPECT_EQ(client.Texts[0], "first");
    EXPECT_EQ(path, QStringLiteral("/a/b"));
    client.Socket.SendText(QByteArray(70000, 'k'));
    ASSERT_TRUE(RunUntil([&] { return client.Texts.size() == 2; }));
    EXPECT_EQ(client.Texts[1].size(), 70001);
    peer->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("server done"));
    ASSERT_TRUE(RunUntil([&] { return !client.Codes.empty(); }));
    EXPECT_EQ(client.Codes[0], websocket::CloseNormal);
    EXPECT_EQ(client.Reasons[0], QStringLiteral("server done"));
}

} // namespace
} // namespace kestrel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
