// The seat's API as a venue's station uses it: the real kestrel-headless
// with a [REMOTE] section, inside a private network namespace, a station
// client (the project's own, and Qt WebSockets' QWebSocket as a third-party
// one) that authenticates, sees the state, and sends fall, and the frames
// at the controller's listener. What must be refused is refused with
// nothing moved. Last, the session thread's cadence with eight stations
// connected against none, in the same run.
//   seat_api_e2e_tests   (KESTREL_BIN: the folder of kestrel-headless)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "net/controller_frames.h"
#include "net/websocket_endpoint.h"
#include "remote/api_protocol.h"
#include "support/live_console.h"
#include "support/udp_peer.h"

namespace kestrel {
namespace {

using test::RunUntil;

constexpr quint16 ApiPort = 18420;
const QByteArray Token = "0123456789abcdef0123456789abcdef";

QJsonObject Json(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// A station's connection, whichever client carries it.
class Station {
  public:
    virtual ~Station() = default;
    virtual void Open() = 0;
    virtual void Send(const QByteArray& text) = 0;
    virtual bool Open_() const = 0;
    std::vector<QByteArray> Got;
    bool Closed = false;
    quint16 CloseCode = 0;

    // The first message of a type from `from` on, waited for.
    std::optional<QJsonObject> Next(const char* type, std::size_t& from, int boundMs = 2000) {
        std::optional<QJsonObject> found;
        RunUntil(
            [&] {
                for (; from < Got.size(); ++from) {
                    const QJsonObject o = Json(Got[from]);
                    if (o.value("type").toString() == QLatin1String(type)) {
                        found = o;
                        ++from;
                        return true;
                    }
                }
                return Closed;
            },
            boundMs);
        return found;
    }
    // Opens, answers the challenge with `key`; the challenge's nonce.
    QByteArray Authenticate(const QByteArray& key) {
        Open();
        std::size_t at = 0;
        const std::optional<QJsonObject> challenge = Next("challenge", at);
        if (!challenge) return {};
        const QByteArray nonce =
            QByteArray::fromHex(challenge->value("nonce").toString().toLatin1());
        Send(QJsonDocument(
                 QJsonObject{{"type", "auth"},
                             {"hmac", QString::fromLatin1(ApiProtocol::Answer(key, nonce))}})
                 .toJson(QJsonDocument::Compact));
        return nonce;
    }
};

// The seat's own certificate when it speaks TLS: the stations pin it.
std::optional<QSslCertificate>& SeatCertificate() {
    static std::optional<QSslCertificate> c;
    return c;
}

QUrl SeatUrl() {
    return QUrl(
        QStringLiteral("%1://127.0.0.1:%2/").arg(SeatCertificate() ? "wss" : "ws").arg(ApiPort));
}

class OwnStation final : public Station {
  public:
    OwnStation() : c_(Options()) {
        QObject::connect(&c_, &WebSocketClient::TextReceived,
                         [this](const QByteArray& t) { Got.push_back(t); });
        QObject::connect(&c_, &WebSocketClient::Disconnected, [this](quint16 code, const QString&) {
            Closed = true;
            CloseCode = code;
        });
    }
    void Open() override { c_.Open(SeatUrl()); }
    void Send(const QByteArray& text) override {
        RunUntil([this] { return c_.IsOpen() || Closed; });
        c_.SendText(text);
    }
    bool Open_() const override { return c_.IsOpen(); }

  private:
    static WebSocketClientOptions Options() {
        WebSocketClientOptions o;
        if (SeatCertificate()) o.Trusted = {*SeatCertificate()};
        return o;
    }
    WebSocketClient c_;
};

class QtStation final : public Station {
  public:
    QtStation() {
        if (SeatCertificate()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates({*SeatCertificate()});
            s_.setSslConfiguration(tls);
        }
        QObject::connect(&s_, &QWebSocket::textMessageReceived,
                         [this](const QString& t) { Got.push_back(t.toUtf8()); });
        QObject::connect(&s_, &QWebSocket::disconnected, [this] {
            Closed = true;
            CloseCode = static_cast<quint16>(s_.closeCode());
        });
    }
    void Open() override { s_.open(SeatUrl()); }
    void Send(const QByteArray& text) override {
        RunUntil([this] { return s_.state() == QAbstractSocket::ConnectedState || Closed; });
        s_.sendTextMessage(QString::fromUtf8(text));
    }
    bool Open_() const override { return s_.state() == QAbstractSocket::ConnectedState; }

  private:
    QWebSocket s_;
};

QByteArray Command(const char* name) {
    return QJsonDocument(QJsonObject{{"type", "command"}, {"command", name}})
        .toJson(QJsonDocument::Compact);
}

// The seat: kestrel-headless prepared to the middle, the controller's
// listener on its port.
class Seat : public ::testing::Test {
  protected:
    QTemporaryDir Dir;
    QProcess Console;
    std::unique_ptr<test::UdpPeer> Listener;
    struct Frame {
        qint64 AtUs;
        std::int32_t First;
    };
    std::vector<Frame> Frames;
    QElapsedTimer Clock;
    bool Tls = false;
    int starts_ = 0;

    void SetUp() override {
        SeatCertificate().reset();
        if (Tls) {
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {"req", "-x509", "-nodes", "-days", "2", "-newkey", "ec", "-pkeyopt",
                           "ec_paramgen_curve:prime256v1", "-subj", "/CN=seat-7", "-addext",
                           "subjectAltName=IP:127.0.0.1", "-keyout", Dir.filePath("seat.key"),
                           "-out", Dir.filePath("seat.pem")});
            if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
                GTEST_SKIP() << "openssl could not make the seat's certificate";
            SeatCertificate() = QSslCertificate::fromPath(Dir.filePath("seat.pem")).value(0);
            ::chmod(Dir.filePath("seat.key").toLocal8Bit().constData(), 0600);
        }
        Listener.reset();
        Frames.clear();
        Listener = std::make_unique<test::UdpPeer>(7408);
        ASSERT_TRUE(Listener->Bound());
        const std::string dir = Dir.path().toStdString();
        {
            std::ofstream(dir + "/token") << Token.toStdString() << "\n";
            ::chmod((dir + "/token").c_str(), 0600);
            std::ofstream ini(dir + "/settings.ini");
            ini << "[RUNTIME]\nFULLTIME=1000\n[SAFETY]\nMaxStepPulses=1000\n[SEAT]\nName=seat-7\n"
                   "[REMOTE]\nListenAddress=127.0.0.1\nPort="
                << ApiPort << "\nTokenFile=token\n";
            if (Tls) ini << "CertificateFile=seat.pem\nKeyFile=seat.key\n";
        }
        Console.setProcessChannelMode(QProcess::MergedChannels);
        // A state folder of each start's own: a seat left at the middle by
        // the test before must not be lowered from there by this one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_STATE_HOME", Dir.filePath(QStringLiteral("state-%1").arg(++starts_)));
        Console.setProcessEnvironment(env);
        Console.start(
            qEnvironmentVariable("KESTREL_BIN") + "/kestrel-headless",
            {"--settings", Dir.filePath("settings.ini"), "--prepare", "--duration", "60"});
        ASSERT_TRUE(Console.waitForStarted(5000));
        Clock.start();
        // Prepared at the middle, ramp over.
        ASSERT_TRUE(RunUntil(
            [this] {
                Drain();
                return !Frames.empty() && Frames.back().First == 10000;
            },
            5000))
            << Console.readAll().toStdString();
    }
    void TearDown() override {
        Console.terminate();
        Console.waitForFinished(5000);
    }
    void Drain() {
        while (const auto d = Listener->TryReceive()) {
            if (d->Bytes.size() != PositionFrameSize) continue;
            const auto p =
                DecodeControllerInt(std::span<const std::uint8_t, 4>(d->Bytes.data() + 20, 4));
            Frames.push_back({Clock.nsecsElapsed() / 1000, p.value_or(-1)});
        }
    }
    // Runs the loop for `ms`, collecting frames.
    void Wait(int ms) {
        QDeadlineTimer d(ms);
        while (!d.hasExpired()) {
            Drain();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        Drain();
    }
};

TEST_F(Seat, EitherClientAuthenticatesSeesTheStateAndLowersTheSeat) {
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own client" : "QWebSocket");
        std::unique_ptr<Station> station;
        if (own)
            station = std::make_unique<OwnStation>();
        else
            station = std::make_unique<QtStation>();
        QElapsedTimer t;
        t.start();
        station->Authenticate(Token);
        std::size_t at = 0;
        const std::optional<QJsonObject> state = station->Next("state", at, 1000);
        ASSERT_TRUE(state) << "no state within 1 s";
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_EQ(state->value("seat").toString(), "seat-7");
        EXPECT_TRUE(state->value("prepared").toBool());
        EXPECT_TRUE(state->value("activity").toString() == "ready" ||
                    state->value("activity").toString() == "preparing");
        EXPECT_TRUE(state->value("interlocks").isObject());
        // Another state at least once a second, with nothing changing.
        t.restart();
        ASSERT_TRUE(station->Next("state", at, 1500));
        EXPECT_LE(t.elapsed(), 1200);

        Frames.clear();
        std::size_t sentAt = station->Got.size();
        station->Send(Command("fall"));
        const std::optional<QJsonObject> result = station->Next("result", at);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->value("command").toString(), "fall");
        EXPECT_TRUE(result->value("ok").toBool());
        // The fall ramp, 1000 pulses a frame at most, down to the bottom.
        ASSERT_TRUE(RunUntil(
            [this] {
                Drain();
                return !Frames.empty() && Frames.back().First == 0;
            },
            3000));
        std::int32_t step = 0;
        for (std::size_t i = 1; i < Frames.size(); ++i)
            step = std::max(step, std::abs(Frames[i].First - Frames[i - 1].First));
        EXPECT_LE(step, 1000) << "the speed limit holds for remote commands";
        EXPECT_GE(step, 1);
        const std::optional<QJsonObject> lowering = [&] {
            for (std::optional<QJsonObject> s; (s = station->Next("state", sentAt, 1500));)
                if (s->value("ramp").toString() == "fall") return s;
            return std::optional<QJsonObject>();
        }();
        ASSERT_TRUE(lowering) << "the state shows the fall";
        EXPECT_FALSE(lowering->value("prepared").toBool());

        // Back to the middle for the other client; prepare is not allowed
        // from the station here.
        station->Send(Command("prepare"));
        const std::optional<QJsonObject> refused = station->Next("result", at);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->value("ok").toBool());
        EXPECT_EQ(refused->value("reason").toString(), "remote-start-not-allowed");
        if (own) {
            // The seat prepared again for the other client: a new console.
            TearDown();
            SetUp();
        }
    }
}

TEST_F(Seat, WhatIsRefusedMovesNothing) {
    const std::size_t before = Frames.size();
    {
        OwnStation wrong;
        wrong.Authenticate("not the venue's token at all");
        std::size_t at = 0;
        const auto error = wrong.Next("error", at);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->value("error").toString(), "auth-failed");
        EXPECT_TRUE(RunUntil([&] { return wrong.Closed; }));
    }
    {
        // The first answer of one connection, sent on another.
        OwnStation first, second;
        first.Open();
        std::size_t a = 0, b = 0;
        const auto c1 = first.Next("challenge", a);
        second.Open();
        const auto c2 = second.Next("challenge", b);
        ASSERT_TRUE(c1 && c2);
        EXPECT_NE(c1->value("nonce"), c2->value("nonce"));
        const QByteArray answer = ApiProtocol::Answer(
            Token, QByteArray::fromHex(c1->value("nonce").toString().toLatin1()));
        second.Send(
            QJsonDocument(QJsonObject{{"type", "auth"}, {"hmac", QString::fromLatin1(answer)}})
                .toJson(QJsonDocument::Compact));
        const auto error = second.Next("error", b);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->value("error").toString(), "auth-failed");
        second.Send(Command("fall"));
    }
    {
        OwnStation s;
        s.Authenticate(Token);
        std::size_t at = 0;
        ASSERT_TRUE(s.Next("state", at));
        s.Send("{\"type\":\"command\",\"command\":");
        const auto malformed = s.Next("error", at);
        ASSERT_TRUE(malformed);
        EXPECT_EQ(malformed->value("error").toString(), "malformed");
        s.Send(QByteArray(5000, ' ') + Command("fall"));
        const auto large = s.Next("error", at);
        ASSERT_TRUE(large);
        EXPECT_EQ(large->value("error").toString(), "too-large");
        s.Send("{\"type\":\"command\",\"command\":\"fall\",\"pad\":\"" + QByteArray(1 << 20, 'x') +
               "\"}");
        // Refused on its header: the seat closes with 1009, which the
        // client may not read while it is still sending.
        EXPECT_TRUE(RunUntil([&] { return s.Closed; }));
        EXPECT_TRUE(s.CloseCode == 1009 || s.CloseCode == 1006) << s.CloseCode;
    }
    Wait(300);
    ASSERT_GT(Frames.size(), before);
    for (std::size_t i = before; i < Frames.size(); ++i)
        ASSERT_EQ(Frames[i].First, 10000) << "frame " << i << " moved";
}

// The station sets a ride and cancels it; the state carries the time left.
TEST_F(Seat, ARideTimerFromTheStation) {
    QtStation station;
    station.Authenticate(Token);
    std::size_t at = 0;
    ASSERT_TRUE(station.Next("state", at));
    const auto rideState = [&](bool running) {
        for (std::optional<QJsonObject> s; (s = station.Next("state", at, 1500));)
            if (s->value("rideTimer").isNull() != running) return s;
        return std::optional<QJsonObject>();
    };
    station.Send(R"({"type":"command","command":"ride-timer","minutes":2})");
    const auto set = rideState(true);
    ASSERT_TRUE(set);
    EXPECT_NEAR(set->value("rideTimer").toDouble(), 120, 1);
    station.Send(R"({"type":"command","command":"ride-timer","cancel":true})");
    EXPECT_TRUE(rideState(false));
    RunUntil([] { return false; }, 200); // the answers before this one arrive
    std::size_t sent = station.Got.size();
    station.Send(R"({"type":"command","command":"ride-timer","minutes":"soon"})");
    const auto refused = station.Next("result", sent);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("reason").toString(), "bad-minutes");
}

// With a certificate the API speaks wss:// only: both clients pin the
// seat's certificate, authenticate and see the state; a plain client gets
// nowhere.
class TlsSeat : public Seat {
  protected:
    void SetUp() override {
        Tls = true;
        Seat::SetUp();
    }
    void TearDown() override {
        Seat::TearDown();
        SeatCertificate().reset();
    }
};

TEST_F(TlsSeat, BothClientsAuthenticateOverTlsAndAPlainOneGetsNowhere) {
    OwnStation own;
    QtStation qt;
    for (Station* station : {static_cast<Station*>(&own), static_cast<Station*>(&qt)}) {
        station->Authenticate(Token);
        std::size_t at = 0;
        const std::optional<QJsonObject> state = station->Next("state", at, 2000);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->value("seat").toString(), "seat-7");
    }
    const std::optional<QSslCertificate> pinned = SeatCertificate();
    SeatCertificate().reset(); // ws:// to a wss:// port
    OwnStation plain;
    plain.Open();
    EXPECT_TRUE(RunUntil([&] { return plain.Closed; }, 8000));
    EXPECT_TRUE(plain.Got.empty()) << "no challenge over plain TCP";
    SeatCertificate() = pinned;
}

// Frame gaps at the listener: none against eight stations, the same run.
TEST_F(Seat, CadenceWithEightStationsAgainstNone) {
    const auto gaps = [this](int ms) {
        Frames.clear();
        Wait(ms);
        std::vector<double> g;
        for (std::size_t i = 1; i < Frames.size(); ++i)
            g.push_back(static_cast<double>(Frames[i].AtUs - Frames[i - 1].AtUs) / 1000.0);
        std::sort(g.begin(), g.end());
        return g;
    };
    const auto figure = [](const char* what, const std::vector<double>& g) {
        if (g.empty()) return;
        std::printf("cadence %s: %zu gaps, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", what, g.size(),
                    g[g.size() / 2], g[g.size() * 99 / 100], g.back());
    };
    const std::vector<double> none = gaps(4000);
    std::vector<std::unique_ptr<OwnStation>> stations;
    for (int i = 0; i < 8; ++i) {
        stations.push_back(std::make_unique<OwnStation>());
        stations.back()->Authenticate(Token);
    }
    ASSERT_TRUE(RunUntil([&] {
        return std::all_of(stations.begin(), stations.end(), [](const auto& s) {
            return std::any_of(s->Got.begin(), s->Got.end(),
                               [](const QByteArray& t) { return t.contains("\"state\""); });
        });
    }));
    // A ninth is turned away.
    OwnStation ninth;
    ninth.Open();
    EXPECT_TRUE(RunUntil([&] { return ninth.Closed; }));
    const std::vector<double> eight = gaps(4000);
    figure("with no station", none);
    figure("with 8 stations", eight);
    ASSERT_FALSE(none.empty());
    ASSERT_FALSE(eight.empty());
    // The VM can stall a busy CPU for ~100 ms: only the median is held.
    EXPECT_NEAR(eight[eight.size() / 2], 50.0, 5.0);
}

} // namespace
} // namespace kestrel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
