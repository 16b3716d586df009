// A stand-in for a seat's API, for the station's tests before and beside
// real consoles: the challenge, the HMAC check, the state once a second and
// on every change, and the commands' answers. Every command it takes and
// every change it makes is one JSON line on stdout with the wall-clock
// time in milliseconds, for the tests to measure against.
//   kestrel-fake-seat --listen ADDRESS --port PORT --token FILE --name NAME
//                     [--change-every MS]
#include "net/websocket_endpoint.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <map>

namespace {

using kestrel::WebSocketId;
using kestrel::WebSocketServer;

// Takes the object by value because it adds the time to its own copy. The compact form has no line
// breaks, so one event stays one line. The flush matters when stdout is a pipe: without it lines
// would sit in the buffer and reach the reader late.
void Log(QJsonObject event) {
    event.insert(QStringLiteral("ms"), QDateTime::currentMSecsSinceEpoch());
    std::fputs(QJsonDocument(event).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// The callbacks below capture main's variables by reference. That holds because they run inside
// exec(), on this one thread, while those variables are still alive; for the same reason the state
// needs no lock.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addOptions({{"listen", "address", "address"},
                  {"port", "port", "port"},
                  {"token", "token file", "file"},
                  {"name", "seat name", "name"},
                  {"change-every", "change the game's name every MS", "ms"},
                  {"activity", "the activity it shows and goes back to after a fall", "key"},
                  {"game", "the game it shows", "name"}});
    p.process(app);
    QFile tokenFile(p.value("token"));
    if (!tokenFile.open(QIODevice::ReadOnly)) return 1;
    // Only the first line counts, without its line end or surrounding spaces.
    const QByteArray token = tokenFile.readLine().trimmed();

    kestrel::WebSocketServerOptions options;
    options.MaxClients = 8;
    WebSocketServer server(options);
    struct Client {
        QByteArray Nonce;
        bool Authenticated = false;
    };
    // An entry lives from Opened to Closed and carries the nonce that its client must answer.
    std::map<WebSocketId, Client> clients;
    // The complete state message. A change overwrites one key and the whole object is sent again,
    // so a client never has to merge parts.
    QJsonObject state{{"type", "state"},
                      {"seat", p.value("name")},
                      {"prepared", false},
                      {"ramp", "none"},
                      {"link", "ok"},
                      {"interlocks", QJsonObject{}},
                      {"game", QJsonValue()},
                      {"profile", QJsonValue()},
                      {"intensity", 100},
                      {"fps", 20},
                      {"rideTimer", QJsonValue()},
                      {"estop", false},
                      {"activity", "idle"},
                      {"sent", true}};
    // Kept apart from the state, because a fall overwrites the activity and must find its way back
    // to this one.
    const QString scene = p.isSet("activity") ? p.value("activity") : QStringLiteral("idle");
    state.insert("activity", scene);
    if (p.isSet("game")) {
        state.insert("game", p.value("game"));
        state.insert("profile", QJsonObject{{"motionPercent", 80}});
        state.insert("prepared", true);
    }
    const auto sendState = [&] {
        const QByteArray text = QJsonDocument(state).toJson(QJsonDocument::Compact);
        for (const auto& [id, c] : clients)
            if (c.Authenticated) server.SendText(id, text);
    };
    // Logs before it sends, so the logged time is not later than the moment a client can receive
    // the change, and a delay measured from it includes the sending.
    const auto change = [&](const char* key, const QJsonValue& value) {
        state.insert(QLatin1String(key), value);
        Log({{"event", "change"}, {"key", key}, {"value", value}});
        sendState();
    };

    QObject::connect(
        &server, &WebSocketServer::Opened, [&](WebSocketId id, const QHostAddress&, quint16) {
            QByteArray nonce(32, '\0');
            // Fresh for each connection, so an answer given on one connection does not fit
            // another.
            QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
            clients[id] = {nonce, false};
            server.SendText(
                id, QJsonDocument(QJsonObject{{"type", "challenge"},
                                              {"nonce", QString::fromLatin1(nonce.toHex())}})
                        .toJson(QJsonDocument::Compact));
        });
    QObject::connect(&server, &WebSocketServer::Closed,
                     [&](WebSocketId id, quint16, const QString&) { clients.erase(id); });
    QObject::connect(
        &server, &WebSocketServer::TextReceived, [&](WebSocketId id, const QByteArray& text) {
            Client& c = clients[id];
            const QJsonObject m = QJsonDocument::fromJson(text).object();
            const auto reply = [&](const QJsonObject& o) {
                server.SendText(id, QJsonDocument(o).toJson(QJsonDocument::Compact));
            };
            if (!c.Authenticated) {
                // The HMAC is taken over the nonce's raw bytes, not over the hex text that was
                // sent, with the token as key. The comparison is with lower-case hex, so an answer
                // in capitals is refused.
                const QByteArray expected =
                    QMessageAuthenticationCode::hash(c.Nonce, token, QCryptographicHash::Sha256)
                        .toHex();
                if (m.value("type").toString() != "auth" ||
                    m.value("hmac").toString().toLatin1() != expected) {
                    Log({{"event", "refused"}});
                    // Sent before the close, so that the client learns why it is being cut off.
                    reply({{"type", "error"},
                           {"error", "auth-failed"},
                           {"detail", "wrong answer to the challenge"}});
                    server.Close(id, kestrel::websocket::ClosePolicy,
                                 QStringLiteral("authentication failed"));
                    return;
                }
                c.Authenticated = true;
                Log({{"event", "authenticated"}});
                // The state is itself the sign of success, sent at once instead of with the next
                // tick, up to a second later.
                reply(state);
                return;
            }
            const QString command = m.value("command").toString();
            Log({{"event", "command"}, {"command", command}, {"message", m}});
            // Starts as a success; only the branch for unknown commands turns it into a refusal.
            // Since change sends the state at once, a client sees the new state before the result.
            QJsonObject result{
                {"type", "result"}, {"command", command}, {"ok", true}, {"reason", QJsonValue()}};
            if (command == "fall") {
                change("ramp", "fall");
                change("activity", "lowering");
                // The fall ends a second later without a further command. Its result has long been
                // sent by then.
                QTimer::singleShot(1000, &app, [&] {
                    change("ramp", "none");
                    change("activity", scene);
                });
            } else if (command == "estop") {
                change("estop", true);
            } else if (command == "estop-release") {
                change("estop", false);
            } else if (command == "stop-game") {
                change("game", QJsonValue());
            } else if (command == "intensity") {
                change("intensity", m.value("percent"));
            } else if (command == "ride-timer") {
                // Minutes come in and seconds are kept: 15 becomes 900, which the timer below
                // counts down. A cancel stores null, meaning no timer.
                change("rideTimer", m.value("cancel").toBool()
                                        ? QJsonValue()
                                        : QJsonValue(m.value("minutes").toInt() * 60));
            } else {
                result["ok"] = false;
                result["reason"] = "not allowed";
            }
            reply(result);
        });
    if (!server.Listen(QHostAddress(p.value("listen")),
                       static_cast<quint16>(p.value("port").toUInt()))) {
        std::fprintf(stderr, "fake seat: %s\n", server.ErrorString().toUtf8().constData());
        return 1;
    }
    // Written only once the port is open, so a test can wait for this line before it connects. The
    // port is the one really in use, also when 0 was asked for.
    Log({{"event", "listening"}, {"port", server.ServerPort()}});

    QTimer second;
    QObject::connect(&second, &QTimer::timeout, [&] {
        // Null means no ride timer and is left alone. A running one stops at 0 and stays there.
        // The countdown is sent with the state but not logged as a change.
        const QJsonValue left = state.value("rideTimer");
        if (left.isDouble() && left.toInt() > 0) state.insert("rideTimer", left.toInt() - 1);
        sendState();
    });
    second.start(1000);
    QTimer changer;
    int probe = 0;
    // A new number each time makes every change distinct, so a logged line can be matched with the
    // state that carries the same name.
    QObject::connect(&changer, &QTimer::timeout,
                     [&] { change("game", QStringLiteral("probe-%1").arg(++probe)); });
    if (p.isSet("change-every")) changer.start(p.value("change-every").toInt());
    return QCoreApplication::exec();
}
