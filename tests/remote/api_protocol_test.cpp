// The seat's API protocol without sockets: authentication, the lockout in
// virtual time, the errors, and which commands go through.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "remote/api_protocol.h"

namespace kestrel {
namespace {

// Feeds ApiProtocol connection ids, fixed nonces and made-up millisecond times, and checks what
// comes back: JSON texts to send, a close flag, or a request to carry out. A connection is opened
// with a nonce, answers with the HMAC of that nonce under Token, and only then has its commands
// considered. Open has to come before Text for an id, because the expected answer depends on the
// nonce given there. Time and nonces are arguments, so a lockout takes no waiting and the expected
// answers can be computed in the test.
const QByteArray Token = "venue-secret-0123456789";

// One byte value repeated 32 times, so the hex form is easy to predict: 0xAB gives "ab" 32 times.
// Only the low byte of n counts; ids 256 apart would share a nonce.
QByteArray NonceOf(int n) {
    return QByteArray(32, static_cast<char>(n));
}

// Text that does not parse, or is not an object, gives an empty object, so a bad reply fails the
// comparison that follows instead of crashing the test.
QJsonObject Json(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

QByteArray Auth(const QByteArray& hmac) {
    return R"({"type":"auth","hmac":")" + hmac + R"("})";
}

struct Fixture {
    ApiProtocol P;
    // Starting from a station is off unless a test asks for it; the setting is fixed when the
    // protocol is constructed.
    explicit Fixture(bool allowStart = false)
        : P(ApiConfig{Token, allowStart, QStringLiteral("seat-1")}) {
        // Two games make 1 and 2 the valid numbers for start-game, with 0 and 3 just outside.
        P.SetGames({QStringLiteral("Rally"), QStringLiteral("Flight")});
    }
    // An authenticated connection.
    void Join(ApiConnection id, const QString& from = QStringLiteral("10.0.0.9")) {
        // The nonce is derived from the id, so the answer below can be computed without parsing
        // the challenge.
        P.Open(id, from, NonceOf(static_cast<int>(id)), 0);
        const ApiReply r =
            P.Text(id, Auth(ApiProtocol::Answer(Token, NonceOf(static_cast<int>(id)))), 0);
        // Success is silent: a right answer brings no message and leaves the connection open.
        ASSERT_TRUE(r.Send.empty() && !r.Close);
    }
};

TEST(ApiProtocol, ChallengeIsTheNonceInHexAndOnlyItsOwnAnswerAuthenticates) {
    Fixture f;
    const ApiReply opened = f.P.Open(1, "10.0.0.9", NonceOf(0xAB), 0);
    ASSERT_EQ(opened.Send.size(), 1u);
    const QJsonObject challenge = Json(opened.Send[0]);
    EXPECT_EQ(challenge.value("type").toString(), "challenge");
    EXPECT_EQ(challenge.value("nonce").toString(), QString("ab").repeated(32));
    // Known HMAC-SHA256 vector (RFC 4231, case 2): the answer is plain HMAC.
    EXPECT_EQ(ApiProtocol::Answer("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    f.P.Open(2, "10.0.0.9", NonceOf(0xCD), 0);
    // The right answer for the nonce 0xAB, which connection 1 holds in every case below. Sent on
    // connection 2, whose nonce is 0xCD, it is a replay and must fail.
    const QByteArray firstAnswer = ApiProtocol::Answer(Token, NonceOf(0xAB));
    struct Case {
        const char* Name;
        ApiConnection Id;
        QByteArray Message;
        bool Authenticated;
    } cases[] = {
        {"the other connection's answer, replayed", 2, Auth(firstAnswer), false},
        {"the answer under another key", 1, Auth(ApiProtocol::Answer("wrong", NonceOf(0xAB))),
         false},
        {"no hmac", 1, R"({"type":"auth"})", false},
        {"its own answer, upper-case hex", 1, Auth(firstAnswer.toUpper()), true},
    };
    for (const Case& c : cases) {
        // A new protocol for each case, so a failure or a closed connection in one cannot affect
        // the next.
        Fixture g;
        g.P.Open(1, "10.0.0.9", NonceOf(0xAB), 0);
        g.P.Open(2, "10.0.0.8", NonceOf(0xCD), 0);
        const ApiReply r = g.P.Text(c.Id, c.Message, 0);
        const auto& who = g.P.Authenticated();
        EXPECT_EQ(std::find(who.begin(), who.end(), c.Id) != who.end(), c.Authenticated) << c.Name;
        EXPECT_EQ(r.Close, !c.Authenticated) << c.Name;
        if (!c.Authenticated) {
            ASSERT_EQ(r.Send.size(), 1u) << c.Name;
            EXPECT_EQ(Json(r.Send[0]).value("error").toString(), "auth-failed") << c.Name;
        }
    }
}

TEST(ApiProtocol, FiveFailuresLockTheAddressOutForAMinuteReportedOnce) {
    Fixture f;
    std::int64_t now = 1000;
    // Each wrong answer closes its connection, so every attempt needs a new id. The count belongs
    // to the address and survives Closed; only the last attempt reports a lockout.
    for (int i = 0; i < ApiProtocol::MaxFailures; ++i) {
        f.P.Open(10 + i, "10.0.0.5", NonceOf(i), now);
        f.P.Text(10 + i, Auth("00"), now);
        f.P.Closed(10 + i);
        EXPECT_EQ(f.P.TakeNewLockout().has_value(), i == ApiProtocol::MaxFailures - 1);
    }
    // Taking the lockout consumes it, so a second call finds nothing although the address is still
    // locked.
    EXPECT_FALSE(f.P.TakeNewLockout());
    // Locked: even the right answer cannot get in; another address can.
    const ApiReply refused = f.P.Open(20, "10.0.0.5", NonceOf(1), now + 59'000);
    // Refused at Open, before any challenge: the time is 1000 + 59'000 = 60'000, and the lock
    // began at 1000.
    EXPECT_TRUE(refused.Close);
    EXPECT_EQ(Json(refused.Send.at(0)).value("error").toString(), "locked-out");
    f.Join(21, "10.0.0.6");
    // After the minute the address may try again, from a fresh count.
    now += ApiProtocol::LockoutMs;
    // The lock has ended at exactly LockoutMs after the last failure, not one millisecond later.
    EXPECT_FALSE(f.P.Open(22, "10.0.0.5", NonceOf(2), now).Close);
    f.P.Text(22, Auth("00"), now);
    // One new failure must not lock again, as it would if the old count had been kept.
    EXPECT_FALSE(f.P.LockedOut("10.0.0.5", now));
    f.P.Open(23, "10.0.0.5", NonceOf(3), now);
    f.P.Text(23, Auth(ApiProtocol::Answer(Token, NonceOf(3))), now);
    // Connections 21 and 23; 22 gave a wrong answer.
    EXPECT_EQ(f.P.Authenticated().size(), 2u);
}

TEST(ApiProtocol, BadMessagesGetAnErrorAndChangeNothing) {
    Fixture f;
    f.P.Open(1, "10.0.0.9", NonceOf(1), 0);
    // Sends on connection 1 and returns the error name, having checked that nothing was requested
    // and the connection stays open. Anything but exactly one reply gives "?", which matches no
    // expected name.
    const auto error = [&](const QByteArray& text) {
        const ApiReply r = f.P.Text(1, text, 0);
        EXPECT_FALSE(r.Request) << text.left(60).constData();
        EXPECT_FALSE(r.Close) << text.left(60).constData();
        return r.Send.size() == 1 ? Json(r.Send[0]).value("error").toString() : QString("?");
    };
    // An early command does not cost the connection: the same one authenticates on the next line.
    EXPECT_EQ(error(R"({"type":"command","command":"fall"})"), "not-authenticated");
    f.P.Text(1, Auth(ApiProtocol::Answer(Token, NonceOf(1))), 0);
    // The padding alone is 4096 bytes and the rest goes on top. Apart from its size this is a
    // well-formed fall command.
    EXPECT_EQ(error("{\"type\":\"command\",\"command\":\"fall\",\"x\":\"" + QByteArray(4096, 'x') +
                    "\"}"),
              "too-large");
    EXPECT_EQ(error("{\"type\":"), "malformed");
    // Valid JSON, but not an object; the next one is an object whose type is not a string.
    EXPECT_EQ(error("[1,2]"), "malformed");
    EXPECT_EQ(error(R"({"type":7})"), "malformed");
    EXPECT_EQ(error(R"({"type":"launch"})"), "unknown-type");
    // A wrong answer after authentication is not judged as a failed attempt, so the connection is
    // neither closed nor dropped from Authenticated.
    EXPECT_EQ(error(Auth("00")), "already-authenticated");
    EXPECT_EQ(f.P.Authenticated().size(), 1u);
}

TEST(ApiProtocol, CommandsGoThroughOrAreRefusedWithAReason) {
    struct Case {
        const char* Message;
        bool AllowStart;
        std::optional<ApiRequest::Kind> Goes; // nothing: refused at once
        RemoteVerb Verb = RemoteVerb::Fall;
        // The percent, minutes or game number expected in the request; for a cancelled ride timer
        // it is 0. Refused rows leave it unchecked.
        std::int32_t Number = 0;
        const char* Reason = "";
    } cases[] = {
        {R"({"command":"fall"})", false, ApiRequest::Kind::Seat, RemoteVerb::Fall},
        {R"({"command":"estop"})", false, ApiRequest::Kind::Seat, RemoteVerb::EStop},
        {R"({"command":"estop-release"})", false, ApiRequest::Kind::Seat, RemoteVerb::EStopRelease},
        {R"({"command":"intensity","percent":50})", false, ApiRequest::Kind::Seat,
         RemoteVerb::Intensity, 50},
        {R"({"command":"intensity","percent":150})", false, {}, {}, 0, "bad-percent"},
        {R"({"command":"intensity","percent":"50"})", false, {}, {}, 0, "bad-percent"},
        {R"({"command":"intensity","percent":50.5})", false, {}, {}, 0, "bad-percent"},
        {R"({"command":"ride-timer","minutes":15})", false, ApiRequest::Kind::Seat,
         RemoteVerb::RideTimer, 15},
        {R"({"command":"ride-timer","cancel":true})", false, ApiRequest::Kind::Seat,
         RemoteVerb::RideTimer, 0},
        {R"({"command":"ride-timer","minutes":-1})", false, {}, {}, 0, "bad-minutes"},
        {R"({"command":"ride-timer"})", false, {}, {}, 0, "bad-minutes"},
        {R"({"command":"stop-game"})", false, ApiRequest::Kind::StopGame},
        {R"({"command":"prepare"})", false, {}, {}, 0, "remote-start-not-allowed"},
        {R"({"command":"rise"})", false, {}, {}, 0, "remote-start-not-allowed"},
        {R"({"command":"start-game","game":1})", false, {}, {}, 0, "remote-start-not-allowed"},
        {R"({"command":"prepare"})", true, ApiRequest::Kind::Seat, RemoteVerb::Prepare},
        {R"({"command":"rise"})", true, ApiRequest::Kind::Seat, RemoteVerb::Rise},
        {R"({"command":"start-game","game":2})", true, ApiRequest::Kind::StartGame, {}, 2},
        {R"({"command":"start-game","game":3})", true, {}, {}, 0, "no-such-game"},
        {R"({"command":"start-game","game":0})", true, {}, {}, 0, "no-such-game"},
        {R"({"command":"jog"})", true, {}, {}, 0, "unknown-command"},
    };
    for (const Case& c : cases) {
        Fixture f(c.AllowStart);
        f.Join(1);
        QByteArray text = c.Message;
        // Puts the type just after the opening brace: {"command":"fall"} becomes
        // {"type":"command","command":"fall"}.
        text.insert(1, R"("type":"command",)");
        const ApiReply r = f.P.Text(1, text, 0);
        EXPECT_EQ(r.Request.has_value(), c.Goes.has_value()) << c.Message;
        // Both are needed before dereferencing; a mismatch has already been reported above.
        if (c.Goes && r.Request) {
            EXPECT_EQ(r.Request->What, *c.Goes) << c.Message;
            if (*c.Goes == ApiRequest::Kind::Seat) {
                EXPECT_EQ(r.Request->Seat.Verb, c.Verb) << c.Message;
                EXPECT_EQ(r.Request->Seat.Number, c.Number) << c.Message;
            }
            if (*c.Goes == ApiRequest::Kind::StartGame) {
                // The game number arrives as the station sent it, counted from 1.
                EXPECT_EQ(r.Request->Game, c.Number);
            }
            // An accepted command gets no reply here, only the request; a refused one gets its
            // result at once.
            EXPECT_TRUE(r.Send.empty()) << c.Message;
        } else {
            ASSERT_EQ(r.Send.size(), 1u) << c.Message;
            const QJsonObject result = Json(r.Send[0]);
            EXPECT_EQ(result.value("type").toString(), "result");
            EXPECT_FALSE(result.value("ok").toBool());
            EXPECT_EQ(result.value("reason").toString(), c.Reason) << c.Message;
        }
    }
}

TEST(ApiProtocol, TheStateMessageCarriesTheFixedFields) {
    Fixture f;
    SeatSummary s;
    s.Prepared = true;
    s.Ramp = RampKind::Fall;
    s.Delivery = FrameDelivery::NoCarrier;
    s.Activity = SeatActivity::Lowering;
    s.Game = QStringLiteral("Rally");
    s.Profile = MotionProfile{80, 1000, 19000, 500};
    s.IntensityPercent = 75;
    s.Fps = 60;
    s.RideSecondsLeft = 59;
    s.Sent = true;
    const QJsonObject m = Json(f.P.StateMessage(s));
    EXPECT_EQ(m.value("type").toString(), "state");
    // The seat's name comes from the configuration, not from the summary.
    EXPECT_EQ(m.value("seat").toString(), "seat-1");
    EXPECT_TRUE(m.value("prepared").toBool());
    EXPECT_EQ(m.value("ramp").toString(), "fall");
    EXPECT_EQ(m.value("link").toString(), "no-carrier");
    EXPECT_EQ(m.value("interlocks").toObject(), QJsonObject());
    EXPECT_EQ(m.value("game").toString(), "Rally");
    EXPECT_EQ(m.value("profile").toObject().value("motionPercent").toInt(), 80);
    EXPECT_EQ(m.value("intensity").toInt(), 75);
    EXPECT_EQ(m.value("fps").toInt(), 60);
    EXPECT_EQ(m.value("rideTimer").toInt(), 59);
    EXPECT_FALSE(m.value("estop").toBool());
    EXPECT_EQ(m.value("activity").toString(), "lowering");
    EXPECT_TRUE(m.value("sent").toBool());
    const QJsonObject idle = Json(f.P.StateMessage(SeatSummary{}));
    // The keys must be present with a null value: a missing key reads as undefined, for which
    // isNull is false.
    for (const char* key : {"game", "profile", "rideTimer"})
        EXPECT_TRUE(idle.value(key).isNull()) << key;
    EXPECT_EQ(idle.value("link").toString(), "not-yet");
}

} // namespace
} // namespace kestrel
