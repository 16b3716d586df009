// The WebSocket server and client on loopback: against each other, against
// Qt WebSockets as a third-party client and server, over TLS with a
// certificate made for the run, and under the limits a seat relies on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <functional>
#include <future>
#include <malloc.h>
#include <string>
#include <vector>

#include "net/websocket_endpoint.h"
#include "session/thread_handoff.h"

namespace kestrel {
namespace {

// Spins this thread's event loop until done() holds or boundMs runs out; false means the time ran
// out. done() runs once per pass and before the deadline check, so a condition that already holds
// succeeds without processing an event, and a predicate may do work of its own, as the tests that
// pump raw sockets do.
bool RunUntil(const std::function<bool()>& done, int boundMs = 5000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Handles pending events for at most 5 ms and returns sooner when there are none, so the
        // loop polls instead of sleeping on a condition that no event would announce.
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
    // The handlers capture `this`, so an EchoServer must stay where it was built. They are
    // connected before Listen, so no early event is missed.
    explicit EchoServer(WebSocketServerOptions options = Roomy) : Server(options) {
        QObject::connect(&Server, &WebSocketServer::Opened,
                         [this](WebSocketId id, const QHostAddress& peer, quint16) {
                             Opened.push_back(id);
                             Peers.push_back(peer);
                         });
        QObject::connect(&Server, &WebSocketServer::TextReceived,
                         [this](WebSocketId id, const QByteArray& text) {
                             // Recorded before the echo goes out: a test that has seen the echo
                             // may read Texts without waiting again.
                             Texts.push_back(text);
                             Server.SendText(id, text);
                         });
        QObject::connect(&Server, &WebSocketServer::Closed,
                         [this](WebSocketId, quint16 code, const QString& reason) {
                             // Codes and Reasons grow together, so one index describes one closed
                             // connection.
                             Codes.push_back(code);
                             Reasons.push_back(reason);
                         });
        QObject::connect(&Server, &WebSocketServer::Refused,
                         [this](const QHostAddress&, int status, const QString&) {
                             // The status is the HTTP answer given, or 0 where the connection was
                             // dropped without one, as the timeout and failed TLS tests expect.
                             Refusals.push_back(status);
                         });
    }
    // Port 0 lets the system pick a free port, so runs side by side do not collide.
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
        // Disconnected also reports an attempt that never opened, so Codes can fill while Connects
        // is still 0. The tests of refused clients wait on exactly that.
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
    // The two ends finish the handshake in different passes of the event loop, so each is waited
    // for before the test looks at it.
    ASSERT_TRUE(RunUntil([&] { return server.Opened.size() == 1; }));
    EXPECT_EQ(server.Peers[0], Loopback);
    ASSERT_NE(server.Server.OpeningRequest(server.Opened[0]), nullptr);
    EXPECT_EQ(server.Server.OpeningRequest(server.Opened[0])->Target, "/seat");

    // Short, 16-bit and 64-bit lengths, and text beyond ASCII.
    const std::vector<QByteArray> messages{"{}", QByteArray(300, 'x'), QByteArray(70000, 'y'),
                                           QStringLiteral("全部停止").toUtf8()};
    // The sizes are 2, 300, 70000 and 12 bytes: 300 is past the 125 a short header can hold, 70000
    // is past the 65535 of a 16-bit length, and all stay below Roomy's limit of 100000. Echoes
    // return in the order sent, so the whole lists can be compared.
    for (const QByteArray& m : messages)
        EXPECT_TRUE(client.Socket.SendText(m));
    ASSERT_TRUE(RunUntil([&] { return client.Texts.size() == messages.size(); }));
    EXPECT_EQ(client.Texts, messages);

    // 3001 lies in the 3000 to 4999 range the protocol leaves to libraries and applications, so a
    // close may carry it. Both ends must report it, the closing side included.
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
    // Only the server's side is awaited, so the message and the close may reach the client
    // together with the 101 answer, and it has to take them in that order.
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

TEST(WebSocketEndpoint, TheServerRunsOnTheThreadItIsMovedTo) {
    // As the seat runs it: on a thread of its own, the client on this one.
    QThread thread;
    // No parent, because Qt refuses to move an object that has one to another thread.
    auto* server = new WebSocketServer(Roomy);
    server->moveToThread(&thread);
    // Deferred deletions are still carried out as a thread finishes, so the server is destroyed on
    // the thread its sockets belong to.
    QObject::connect(&thread, &QThread::finished, server, &QObject::deleteLater);
    // With the server as context object the handler runs on the server's thread. The reply itself
    // says whether that held, so the test needs no shared flag.
    QObject::connect(server, &WebSocketServer::TextReceived, server,
                     [server](WebSocketId id, const QByteArray& t) {
                         server->SendText(id, t + (QThread::currentThread() == server->thread()
                                                       ? " on its thread"
                                                       : " elsewhere"));
                     });
    thread.start();
    // Both ways through hand-overs the thread checker sees.
    std::promise<quint16> listening;
    std::future<quint16> listened = listening.get_future();
    // Listen has to run on the server's own thread, since the sockets it creates belong to the
    // thread that makes them. A port of 0 passes a failure back through the promise.
    HandOff(server,
            [&] { listening.set_value(server->Listen(Loopback, 0) ? server->ServerPort() : 0); });
    // Blocks until the handed-over lambda has run, which also keeps the locals it captures by
    // reference alive long enough.
    const quint16 port = listened.get();
    ASSERT_NE(port, 0);
    Client client;
    client.Socket.Open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    ASSERT_TRUE(RunUntil([&] { return client.Connects == 1; }));
    client.Socket.SendText("state?");
    ASSERT_TRUE(RunUntil([&] { return client.Texts.size() == 1; }));
    EXPECT_EQ(client.Texts[0], "state? on its thread");
    thread.quit();
    // Waits for the thread to end before `thread` goes out of scope; destroying a QThread that is
    // still running aborts the program.
    thread.wait();
}

TEST(WebSocketEndpoint, QtWebSocketClientTalksToOurServer) {
    EchoServer server;
    ASSERT_TRUE(server.Listen());
    QWebSocket qt;
    std::vector<QString> got;
    bool pong = false;
    QObject::connect(&qt, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { got.push_back(m); });
    // A pong must carry the payload of the ping it answers, so the flag is set by "p1" and by
    // nothing else.
    QObject::connect(&qt, &QWebSocket::pong,
                     [&](quint64, const QByteArray& payload) { pong = payload == "p1"; });
    qt.open(server.Url());
    ASSERT_TRUE(RunUntil([&] { return qt.state() == QAbstractSocket::ConnectedState; }));
    qt.sendTextMessage(QStringLiteral("hello 座椅"));
    qt.sendTextMessage(QString(70000, QLatin1Char('z')));
    qt.ping("p1");
    // In frames of 1000 bytes: five fragments to reassemble.
    qt.setOutgoingFrameSize(1000);
    // 4999 characters make four frames of 1000 and a last one of 999. The echo must come back as
    // one message.
    qt.sendTextMessage(QString(4999, QLatin1Char('f')));
    ASSERT_TRUE(RunUntil([&] { return got.size() == 3 && pong; }));
    EXPECT_EQ(got[0], QStringLiteral("hello 座椅"));
    EXPECT_EQ(got[1].size(), 70000);
    EXPECT_EQ(got[2], QString(4999, QLatin1Char('f')));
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
    // Runs inside RunUntil, once the handshake is done. `peer` and `path` are written here and
    // read by the test after its wait.
    QObject::connect(&qt, &QWebSocketServer::newConnection, [&] {
        peer = qt.nextPendingConnection();
        // Ties the socket's life to the server's, so it needs no deletion of its own.
        peer->setParent(&qt);
        path = peer->requestUrl().path();
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [peer](const QString& m) {
            peer->sendTextMessage(m + QStringLiteral("!"));
        });
        // Sent at once, often in the same segment as the 101 answer.
        peer->sendTextMessage(QStringLiteral("first"));
    });
    Client client;
    client.Socket.Open(QUrl(QStringLiteral("ws://127.0.0.1:%1/a/b?x=1").arg(qt.serverPort())));
    // "first" may sit in the same read as the 101 answer. The client has to treat what follows the
    // response head as frames, or this wait would run out.
    ASSERT_TRUE(RunUntil([&] { return client.Connects == 1 && client.Texts.size() == 1; }));
    EXPECT_EQ(client.Texts[0], "first");
    // path() leaves out the query, so "?x=1" does not show here.
    EXPECT_EQ(path, QStringLiteral("/a/b"));
    client.Socket.SendText(QByteArray(70000, 'k'));
    ASSERT_TRUE(RunUntil([&] { return client.Texts.size() == 2; }));
    // The 70000 bytes sent plus the "!" that the peer appends.
    EXPECT_EQ(client.Texts[1].size(), 70001);
    peer->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("server done"));
    ASSERT_TRUE(RunUntil([&] { return !client.Codes.empty(); }));
    EXPECT_EQ(client.Codes[0], websocket::CloseNormal);
    EXPECT_EQ(client.Reasons[0], QStringLiteral("server done"));
}

// A raw TCP peer for what no well-behaved WebSocket peer sends.
struct RawPeer {
    // connectToHost only starts the attempt; Connected() runs the event loop until it succeeds.
    explicit RawPeer(quint16 port) { Socket.connectToHost(Loopback, port); }
    bool Connected() {
        return RunUntil([&] { return Socket.state() == QAbstractSocket::ConnectedState; });
    }
    // Everything the server sends until it hangs up.
    QByteArray ReadToEnd(int boundMs = 5000) {
        // The result is dropped on purpose: on a timeout the caller gets what has arrived so far.
        // A test that needs the hang-up itself checks the socket's state afterwards.
        RunUntil(
            [&] {
                Got += Socket.readAll();
                return Socket.state() == QAbstractSocket::UnconnectedState;
            },
            boundMs);
        Got += Socket.readAll();
        return Got;
    }
    QTcpSocket Socket;
    QByteArray Got;
};

// All that an upgrade request needs: Host, the two upgrade headers, a key and version 13. The
// empty line at the end completes the head, so bytes written after it are already frames.
const char* const Upgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

TEST(WebSocketEndpoint, ClientsPastTheMaximumAreTurnedAwayWith503) {
    // MaxClients is set and the other options keep their defaults, not Roomy's.
    EchoServer server({.MaxClients = 2});
    ASSERT_TRUE(server.Listen());
    Client a, b, c;
    a.Socket.Open(server.Url());
    b.Socket.Open(server.Url());
    // Both places must be taken before c tries; otherwise c could win one of them and a or b would
    // be turned away.
    ASSERT_TRUE(RunUntil([&] { return a.Connects == 1 && b.Connects == 1; }));
    c.Socket.Open(server.Url());
    ASSERT_TRUE(RunUntil([&] { return !c.Codes.empty(); }));
    EXPECT_EQ(c.Connects, 0);
    EXPECT_TRUE(c.Reasons[0].contains(QStringLiteral("503"))) << c.Reasons[0].toStdString();
    EXPECT_EQ(server.Refusals, (std::vector<int>{503}));
    EXPECT_EQ(server.Server.OpenCount(), 2);
    // A place freed is a place taken.
    a.Socket.Close();
    // Waits for the server's record of the close, not a's: the place is free only once the server
    // has let go of the connection. The same client object then opens again after its refusal.
    ASSERT_TRUE(RunUntil([&] { return server.Codes.size() == 1; }));
    c.Socket.Open(server.Url());
    ASSERT_TRUE(RunUntil([&] { return c.Connects == 1; }));
    EXPECT_EQ(server.Server.OpenCount(), 2);
}

TEST(WebSocketEndpoint, AMegabyteMessageIsRefusedWith1009WithoutBeingBuffered) {
    // The raw peer does not answer a close frame, so a short close timeout keeps the wait for the
    // server's Closed brief.
    EchoServer server({.MessageLimit = 4096, .CloseTimeoutMs = 200});
    ASSERT_TRUE(server.Listen());
    RawPeer peer(server.Server.ServerPort());
    ASSERT_TRUE(peer.Connected());
    peer.Socket.write(Upgrade);
    ASSERT_TRUE(RunUntil([&] { return server.Opened.size() == 1; }));
    // The whole 101 answer is read and then cleared, so that Got starts with the first frame the
    // server sends.
    ASSERT_TRUE(RunUntil([&] {
        peer.Got += peer.Socket.readAll();
        return peer.Got.contains("\r\n\r\n");
    }));
    peer.Got.clear();
    // The megabyte goes out in pieces, so the sender's own buffer stays
    // small; the server must not keep what it is sent either.
    const std::string frame = websocket::EncodeFrame(
        websocket::Opcode::Text, std::string(1 << 20, 'm'), websocket::MaskKey{1, 2, 3, 4});
    // Bytes in use on the heap, as glibc counts them for the whole process, both ends included.
    // Taken after the frame is built, so the test's own megabyte is not held against the server.
    const std::size_t baseline = mallinfo2().uordblks;
    std::size_t peak = baseline;
    std::size_t at = 0;
    ASSERT_TRUE(RunUntil([&] {
        peak = std::max(peak, mallinfo2().uordblks);
        // A new piece goes in only while fewer than 16384 bytes wait, so the sender holds less
        // than 32 KiB at a time. The frame is 1048590 bytes with its header, 65 pieces at most.
        // The state check stops the writing once the server has hung up.
        if (at < frame.size() && peer.Socket.bytesToWrite() < 16384 &&
            peer.Socket.state() == QAbstractSocket::ConnectedState) {
            const std::size_t n = std::min<std::size_t>(16384, frame.size() - at);
            peer.Socket.write(frame.data() + at, static_cast<qint64>(n));
            at += n;
        }
        // Reading in the same pass collects the close frame before the connection is gone.
        peer.Got += peer.Socket.readAll();
        return !server.Codes.empty();
    }));
    EXPECT_EQ(server.Codes[0], websocket::CloseTooBig);
    EXPECT_TRUE(server.Texts.empty());
    // Half the size of the message. The peak starts at the baseline and only rises, so the
    // unsigned difference cannot wrap.
    EXPECT_LT(peak - baseline, std::size_t{512 * 1024});
    // The refusal reached the peer as a close frame with 1009.
    ASSERT_GE(peer.Got.size(), 4);
    EXPECT_EQ(static_cast<std::uint8_t>(peer.Got[0]), 0x88);
    // A server's frames carry no mask, so the code follows the two header bytes directly, high
    // byte first: 0x03 and 0xF1 give 768 + 241 = 1009.
    EXPECT_EQ((static_cast<std::uint8_t>(peer.Got[2]) << 8) |
                  static_cast<std::uint8_t>(peer.Got[3]),
              websocket::CloseTooBig);
}

TEST(WebSocketEndpoint, BrokenOrMalformedPeersGetTheirCloseCode) {
    // Unmasked, then invalid UTF-8: each connection closed with its code,
    // the message never handed on.
    struct Case {
        std::string Frame;
        quint16 Code;
    };
    // A frame encoded without a key breaks the rule that clients must mask; 0xFF occurs nowhere in
    // valid UTF-8. A fresh server for each case keeps Codes[0] its own.
    for (const Case& c : {Case{websocket::EncodeFrame(websocket::Opcode::Text, "hi", std::nullopt),
                               websocket::CloseProtocolError},
                          Case{websocket::EncodeFrame(websocket::Opcode::Text, "\xFF",
                                                      websocket::MaskKey{9, 9, 9, 9}),
                               websocket::CloseInvalidText}}) {
        EchoServer server({.CloseTimeoutMs = 200});
        ASSERT_TRUE(server.Listen());
        RawPeer peer(server.Server.ServerPort());
        ASSERT_TRUE(peer.Connected());
        // The frame follows the request in the same write.
        peer.Socket.write(QByteArray(Upgrade) + QByteArray::fromStdString(c.Frame));
        ASSERT_TRUE(RunUntil([&] { return !server.Codes.empty(); }));
        EXPECT_EQ(server.Codes[0], c.Code);
        EXPECT_TRUE(server.Texts.empty());
    }
}

TEST(WebSocketEndpoint, PlainHttpIsAnsweredByTheHandlerOrRefused) {
    EchoServer bare;
    ASSERT_TRUE(bare.Listen());
    EchoServer page;
    // The handler ignores the method, so the 405 for the POST below has to come from the server
    // itself. `bare` has no handler, and there a well-formed plain request is answered with 426.
    page.Server.SetHttpHandler([](const HttpRequestInfo& r) {
        if (r.Head.Target != "/") return HttpReply{404, "text/plain", "no\n", {}};
        return HttpReply{
            200, "text/html; charset=utf-8", "<p>全部停止</p>", {"Cache-Control: no-store"}};
    });
    ASSERT_TRUE(page.Listen());
    struct Case {
        EchoServer* Server;
        const char* Request;
        const char* StatusLine;
        const char* Contains;
    };
    // The HEAD case expects the length of the body it does not get: 3 bytes of "<p>", 12 for four
    // characters of three bytes each, and 4 of "</p>" make 19.
    const std::vector<Case> cases{
        {&page, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "\r\n\r\n<p>全部停止</p>"},
        {&page, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "Content-Length: 19\r\n"},
        {&page, "GET /x HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", "no\n"},
        {&page, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405",
         "Allow: GET, HEAD"},
        {&bare, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 426", "Upgrade: websocket"},
        {&bare, "GET / HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400", ""},
        {&bare,
         "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
         "HTTP/1.1 426", "Sec-WebSocket-Version: 13"},
    };
    for (const Case& c : cases) {
        RawPeer peer(c.Server->Server.ServerPort());
        ASSERT_TRUE(peer.Connected());
        peer.Socket.write(c.Request);
        // Relies on the server hanging up after its answer; if it did not, the read would last the
        // full five seconds.
        const QByteArray got = peer.ReadToEnd();
        EXPECT_TRUE(got.startsWith(c.StatusLine)) << c.Request << got.toStdString();
        EXPECT_TRUE(got.contains(c.Contains)) << c.Request << got.toStdString();
        if (QByteArray(c.Request).startsWith("HEAD")) {
            EXPECT_FALSE(got.contains("<p>"));
        }
    }
    // None of the requests so far, served or refused, may count as an opened WebSocket.
    EXPECT_TRUE(page.Opened.empty());
    // The page's port still opens WebSockets.
    Client client;
    client.Socket.Open(page.Url());
    ASSERT_TRUE(RunUntil([&] { return client.Connects == 1; }));
}

TEST(WebSocketEndpoint, SilentOrOverlongHandshakesAreDropped) {
    EchoServer server({.HandshakeTimeoutMs = 200});
    ASSERT_TRUE(server.Listen());
    RawPeer silent(server.Server.ServerPort());
    ASSERT_TRUE(silent.Connected());
    silent.ReadToEnd(3000);
    // ReadToEnd returns after a timeout as well, so the state is what proves that the server hung
    // up on the silent peer.
    EXPECT_EQ(silent.Socket.state(), QAbstractSocket::UnconnectedState);
    RawPeer endless(server.Server.ServerPort());
    ASSERT_TRUE(endless.Connected());
    // The header line never ends, so the head cannot be parsed. A 431, and not a silent drop,
    // shows that its size was the cause and not the 200 ms timeout.
    endless.Socket.write("GET / HTTP/1.1\r\nX: " + QByteArray(9000, 'a'));
    EXPECT_TRUE(endless.ReadToEnd(3000).startsWith("HTTP/1.1 431"));
    // In the order of the two peers: the silent one is dropped without an answer, the endless one
    // is told why.
    EXPECT_EQ(server.Refusals, (std::vector<int>{0, 431}));
    EXPECT_TRUE(server.Opened.empty());
}

TEST(WebSocketEndpoint, APeerThatStopsReadingIsDropped) {
    // The backlog has room for two chunks of 32 KiB, far less than either stream below sends.
    EchoServer server({.MaxBacklog = 64 * 1024});
    ASSERT_TRUE(server.Listen());
    const QByteArray chunk(32 * 1024, 's');
    // A peer that reads keeps up with the same stream, megabytes long.
    Client reader;
    reader.Socket.Open(server.Url());
    ASSERT_TRUE(RunUntil([&] { return server.Opened.size() == 1; }));
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(server.Server.SendText(server.Opened[0], chunk)) << i;
        // Both ends live on this thread, so the reader can only take data while events are
        // processed. Without this the chunks would pile up and the backlog would be passed by a
        // peer that does read.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_TRUE(RunUntil([&] { return reader.Texts.size() == 300; }, 20000));
    EXPECT_TRUE(server.Codes.empty());
    // Cleared so that the next wait, and Opened[0] after it, mean the raw peer and not the reader,
    // which stays connected.
    server.Opened.clear();

    RawPeer peer(server.Server.ServerPort());
    ASSERT_TRUE(peer.Connected());
    peer.Socket.write(Upgrade);
    ASSERT_TRUE(RunUntil([&] { return server.Opened.size() == 1; }));
    // The peer never reads; the kernel's buffers fill, then the server's.
    peer.Socket.setReadBufferSize(1);
    int sent = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
            // At most 2000 chunks, 62.5 MiB, are accepted, so a server that failed to drop the
            // peer would end the test by timeout and not by exhausting memory.
            if (sent < 2000 && server.Server.SendText(server.Opened[0], chunk)) ++sent;
            return !server.Codes.empty();
        },
        20000));
    // 1006 is not sent on the wire; it stands for a connection that ended without a close frame. A
    // peer that takes no data could not receive one.
    EXPECT_EQ(server.Codes[0], websocket::CloseAbnormal);
    EXPECT_TRUE(server.Reasons[0].contains(QStringLiteral("not taken")))
        << server.Reasons[0].toStdString();
}

// Two self-signed certificates made for the run: "seat" names 127.0.0.1
// (EC key), "elsewhere" names another host (RSA key).
class WebSocketTls : public testing::Test {
  protected:
    // Runs once for the whole suite, so openssl is called only twice. The directory comes first
    // because Make puts its files there.
    static void SetUpTestSuite() {
        dir_ = new QTemporaryDir;
        ok_ = Make("seat", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-subj",
                            "/CN=seat", "-addext", "subjectAltName=IP:127.0.0.1"}) &&
              Make("elsewhere", {"-newkey", "rsa:2048", "-subj", "/CN=elsewhere.example"});
    }
    // Deleting the QTemporaryDir also removes the keys and certificates in it.
    static void TearDownTestSuite() { delete dir_; }
    // A skip here keeps the test's body from running. A machine without TLS or without openssl
    // therefore reports skipped tests, not failed ones.
    void SetUp() override {
        if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "no TLS backend";
        if (!ok_) GTEST_SKIP() << "openssl could not make the test certificates";
    }
    // The certificate and its key go to separate files, name.pem and name.key. -nodes leaves the
    // key without a passphrase, which nothing here could type in.
    static bool Make(const QString& name, QStringList args) {
        args = QStringList{"req",
                           "-x509",
                           "-nodes",
                           "-days",
                           "2",
                           "-keyout",
                           Path(name + ".key"),
                           "-out",
                           Path(name + ".pem")} +
               args;
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        // False if openssl could not be started, took over 30 seconds, crashed or reported an
        // error. The exit code means something only after a normal exit.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    static QString Path(const QString& file) { return dir_->filePath(file); }
    static QSslCertificate Certificate(const QString& name) {
        // value(0) gives a null certificate when the file yields none, where indexing the empty
        // list would be invalid.
        return QSslCertificate::fromPath(Path(name + ".pem")).value(0);
    }
    // Returns void because the ASSERT macros leave a function with a plain return.
    static void Serve(EchoServer& server, const QString& name) {
        QString error;
        ASSERT_TRUE(server.Server.LoadTls(Path(name + ".pem"), Path(name + ".key"), error))
            << error.toStdString();
        ASSERT_TRUE(server.Listen());
    }
    static QTemporaryDir* dir_;
    static bool ok_;
};
QTemporaryDir* WebSocketTls::dir_ = nullptr;
bool WebSocketTls::ok_ = false;

TEST_F(WebSocketTls, AClientOpensOnlyToTheCertificatesItTrusts) {
    struct Case {
        const char* Served;
        const char* Trusted; // "" trusts only the system's
        bool Opens;
    };
    // "elsewhere" opens although it names another host: trusting that very certificate is enough.
    // "seat" fails against the wrong trust list although its address fits.
    for (const Case& c : {Case{"seat", "seat", true}, Case{"elsewhere", "elsewhere", true},
                          Case{"seat", "elsewhere", false}, Case{"seat", "", false}}) {
        const std::string name = std::string(c.Served) + " trusting '" + c.Trusted + "'";
        EchoServer server;
        Serve(server, QString::fromLatin1(c.Served));
        ASSERT_TRUE(server.Server.UsesTls());
        WebSocketClientOptions options;
        if (*c.Trusted != 0) options.Trusted = {Certificate(QString::fromLatin1(c.Trusted))};
        Client client(options);
        client.Socket.Open(server.Url("wss"));
        // Waits for either outcome, so a refused case ends at once instead of using up the time
        // limit.
        ASSERT_TRUE(RunUntil([&] { return client.Connects == 1 || !client.Codes.empty(); }))
            << name;
        EXPECT_EQ(client.Connects == 1, c.Opens) << name;
        if (!c.Opens) {
            EXPECT_FALSE(client.Reasons[0].isEmpty()) << name;
            ASSERT_TRUE(RunUntil([&] { return !server.Refusals.empty(); })) << name;
            // The TLS handshake fails before any HTTP request is read, so there is nothing to
            // answer and the status is 0.
            EXPECT_EQ(server.Refusals[0], 0) << name;
            continue;
        }
        client.Socket.SendText("secret state");
        ASSERT_TRUE(RunUntil([&] { return client.Texts.size() == 1; })) << name;
        EXPECT_EQ(server.Texts[0], "secret state");
    }
}

TEST_F(WebSocketTls, PlainClientsGetNoAnswerFromATlsServer) {
    // The client's plain request is no TLS greeting. The short timeout bounds how long the server
    // waits for one, well inside the five seconds RunUntil allows.
    EchoServer server({.HandshakeTimeoutMs = 500});
    Serve(server, QStringLiteral("seat"));
    Client client;
    client.Socket.Open(server.Url("ws"));
    ASSERT_TRUE(RunUntil([&] { return !client.Codes.empty(); }));
    EXPECT_EQ(client.Connects, 0);
    EXPECT_TRUE(server.Opened.empty());
}

TEST_F(WebSocketTls, QtWebSocketsAndOurSidesAgreeOverTls) {
    // Qt's client, trusting the seat's certificate, against our server.
    EchoServer server;
    Serve(server, QStringLiteral("seat"));
    QWebSocket qt;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates({Certificate(QStringLiteral("seat"))});
    qt.setSslConfiguration(config);
    QString got;
    QObject::connect(&qt, &QWebSocket::textMessageReceived, [&](const QString& m) { got = m; });
    qt.open(server.Url("wss"));
    ASSERT_TRUE(RunUntil([&] { return qt.state() == QAbstractSocket::ConnectedState; }));
    qt.sendTextMessage(QStringLiteral("over TLS"));
    ASSERT_TRUE(RunUntil([&] { return !got.isEmpty(); }));
    EXPECT_EQ(got, QStringLiteral("over TLS"));

    // Our client against Qt's server with the same certificate.
    QWebSocketServer qtServer(QStringLiteral("peer"), QWebSocketServer::SecureMode);
    QSslConfiguration serverConfig = QSslConfiguration::defaultConfiguration();
    serverConfig.setLocalCertificate(Certificate(QStringLiteral("seat")));
    QFile keyFile(Path(QStringLiteral("seat.key")));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    // The algorithm must be the one the key was made with: "seat" has an EC key, and naming RSA
    // here would give a null key.
    serverConfig.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // The server asks the client for no certificate; ours has none to show.
    serverConfig.setPeerVerifyMode(QSslSocket::VerifyNone);
    qtServer.setSslConfiguration(serverConfig);
    ASSERT_TRUE(qtServer.listen(Loopback, 0));
    QObject::connect(&qtServer, &QWebSocketServer::newConnection, [&] {
        QWebSocket* peer = qtServer.nextPendingConnection();
        peer->setParent(&qtServer);
        peer->sendTextMessage(QStringLiteral("hello from Qt"));
    });
    Client client({.Trusted = {Certificate(QStringLiteral("seat"))}});
    client.Socket.Open(QUrl(QStringLiteral("wss://127.0.0.1:%1/").arg(qtServer.serverPort())));
    ASSERT_TRUE(RunUntil([&] { return client.Texts.size() == 1; }));
    EXPECT_EQ(client.Texts[0], "hello from Qt");
}

TEST_F(WebSocketTls, UnreadableFilesAreReported) {
    WebSocketServer server;
    QString error;
    EXPECT_FALSE(server.LoadTls(Path(QStringLiteral("missing.pem")),
                                Path(QStringLiteral("seat.key")), error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing.pem")));
    // A certificate where the key should be.
    EXPECT_FALSE(
        server.LoadTls(Path(QStringLiteral("seat.pem")), Path(QStringLiteral("seat.pem")), error));
    // seat.pem can be read but holds only the certificate, so the error has to be about the key
    // and not about a file that is missing.
    EXPECT_TRUE(error.contains(QStringLiteral("key")));
    // Neither failed load may leave the server half set up and reporting TLS.
    EXPECT_FALSE(server.UsesTls());
}

} // namespace
} // namespace kestrel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Sockets, timers and the event loop that RunUntil turns need an application object, so it is
    // created before the first test and outlives the last one.
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
