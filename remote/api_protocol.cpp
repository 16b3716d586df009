/*
 * Decides what each message from a station means and returns what to send, whether to close and
 * what to ask of the seat; carrying that out is left to the caller. Open files a peer with its
 * nonce under the connection's id. Text finds that peer, checks size, shape and type in turn, and
 * passes the message to Authenticate or, once the peer is authenticated, to Command. Peers go when
 * their connection closes, but failures are counted by address and outlast it, so reconnecting
 * does not reset the count.
 */
#include "remote/api_protocol.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMessageAuthenticationCode>
#include <cmath>

#include "core/motion_profile.h"
#include "session/ride_timer.h"

namespace kestrel {

namespace {

QByteArray Compact(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A JSON number that is a whole number within lo..hi.
std::optional<std::int32_t> WholeNumber(const QJsonValue& v, std::int32_t lo, std::int32_t hi) {
    // A string such as "50" is refused, not converted. The test below accepts 50.0 and refuses
    // 50.5, and it checks the range before the cast, because converting a double that does not fit
    // the integer type is undefined.
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi) return std::nullopt;
    return static_cast<std::int32_t>(d);
}

} // namespace

ApiProtocol::ApiProtocol(ApiConfig config) : config_(std::move(config)) {}

QByteArray ApiProtocol::Answer(const QByteArray& key, const QByteArray& nonce) {
    // Qt takes the message first and the key second, the reverse of this method's parameters.
    // Swapped, the result would still be 64 hex digits, but correct stations would no longer match
    // it.
    return QMessageAuthenticationCode::hash(nonce, key, QCryptographicHash::Sha256).toHex();
}

bool ApiProtocol::SameInConstantTime(const QByteArray& a, const QByteArray& b) {
    // The length is no secret (always 64 hex digits); the content is.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // The loop runs to the end even after a difference, which stays recorded as a set bit in diff.
    // Returning at the first mismatch would let the time taken show how many leading characters
    // were right.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray ApiProtocol::Error(const char* key, const QString& detail) {
    return Compact({{"type", "error"}, {"error", QLatin1String(key)}, {"detail", detail}});
}

QByteArray ApiProtocol::Result(const QString& command, bool ok, const QString& reason) {
    // The reason key is present either way: on success it is null, and a reason passed along with
    // ok is dropped.
    return Compact({{"type", "result"},
                    {"command", command},
                    {"ok", ok},
                    {"reason", ok ? QJsonValue(QJsonValue::Null) : QJsonValue(reason)}});
}

bool ApiProtocol::LockedOut(const QString& address, std::int64_t nowMs) const {
    // An address with failures but no lockout has LockedUntilMs 0 and passes. The end itself is
    // already free: locked until 70000, an address is refused at 69999 and admitted at 70000.
    const auto f = failures_.find(address);
    return f != failures_.end() && f->second.LockedUntilMs > nowMs;
}

std::optional<QString> ApiProtocol::TakeNewLockout() {
    // Reading empties the slot, so a lockout is reported once. There is only one slot: the caller
    // has to read it after each Text, or the next lockout overwrites it.
    return std::exchange(newLockout_, std::nullopt);
}

ApiReply ApiProtocol::Open(ApiConnection id, const QString& address, const QByteArray& nonce,
                           std::int64_t nowMs) {
    ApiReply r;
    if (LockedOut(address, nowMs)) {
        r.Send.push_back(Error("locked-out", QStringLiteral("too many failed authentications "
                                                            "from this address: wait a minute")));
        r.Close = true;
        return r;
    }
    // Only an admitted connection gets a peer, which is why Text can ignore ids it does not find.
    // The station receives the nonce as hex but must compute its answer over the raw bytes kept
    // here.
    peers_[id] = Peer{address, nonce, false};
    r.Send.push_back(
        Compact({{"type", "challenge"}, {"nonce", QString::fromLatin1(nonce.toHex())}}));
    return r;
}

void ApiProtocol::Closed(ApiConnection id) {
    peers_.erase(id);
}

std::vector<ApiConnection> ApiProtocol::Authenticated() const {
    std::vector<ApiConnection> ids;
    for (const auto& [id, peer] : peers_)
        if (peer.Authenticated) ids.push_back(id);
    return ids;
}

ApiReply ApiProtocol::Text(ApiConnection id, const QByteArray& utf8, std::int64_t nowMs) {
    ApiReply r;
    const auto found = peers_.find(id);
    if (found == peers_.end()) return r; // refused at its opening
    Peer& peer = found->second;
    // The size is tested before parsing, so an oversized text costs no JSON work. Like the other
    // errors raised directly in this method, it leaves the connection open.
    if (static_cast<std::size_t>(utf8.size()) > MaxMessageBytes) {
        r.Send.push_back(
            Error("too-large",
                  QStringLiteral("a message may hold at most %1 bytes").arg(MaxMessageBytes)));
        return r;
    }
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject() ||
        !doc.object().value("type").isString()) {
        r.Send.push_back(
            Error("malformed", QStringLiteral("not a JSON object with a \"type\" string")));
        return r;
    }
    const QJsonObject message = doc.object();
    const QString type = message.value("type").toString();
    // This has to come before the test of peer.Authenticated below, or no station could ever
    // answer its challenge.
    if (type == QLatin1String("auth")) return Authenticate(peer, message, nowMs);
    if (type != QLatin1String("command")) {
        r.Send.push_back(
            Error("unknown-type", QStringLiteral("no message of type \"%1\"").arg(type)));
        return r;
    }
    if (!peer.Authenticated) {
        r.Send.push_back(Error("not-authenticated", QStringLiteral("answer the challenge first")));
        return r;
    }
    return Command(message);
}

ApiReply ApiProtocol::Authenticate(Peer& peer, const QJsonObject& message, std::int64_t nowMs) {
    ApiReply r;
    if (peer.Authenticated) {
        r.Send.push_back(Error("already-authenticated", QStringLiteral("this connection is")));
        return r;
    }
    // The check in Open is not enough: wrong answers on other connections from the same address
    // may have locked it out since this one opened.
    if (LockedOut(peer.Address, nowMs)) {
        r.Send.push_back(Error("locked-out", QStringLiteral("too many failed authentications "
                                                            "from this address: wait a minute")));
        r.Close = true;
        return r;
    }
    // A missing or non-string hmac becomes an empty text, which fails on its length and counts as
    // a wrong answer. Lowercasing lets a station send uppercase hex.
    const QByteArray given = message.value("hmac").toString().toLatin1().toLower();
    if (SameInConstantTime(given, Answer(config_.Token, peer.Nonce))) {
        peer.Authenticated = true;
        // Success wipes the address's earlier failures: after four wrong answers and a right one,
        // it again takes five to lock it out.
        failures_.erase(peer.Address);
        return r; // the state follows at once
    }
    Failures& f = failures_[peer.Address];
    // Without this reset the count would still stand at 5, and a single wrong answer would lock
    // the address again. With it, a lockout begun at 10000 ends at 70000, and the next wrong
    // answer counts as 1.
    if (f.LockedUntilMs != 0 && f.LockedUntilMs <= nowMs) f = Failures{}; // a lockout served
    if (++f.Count >= MaxFailures) {
        f.LockedUntilMs = nowMs + LockoutMs;
        newLockout_ = peer.Address;
    }
    // A new connection gets a new challenge; this one has spent its own.
    r.Send.push_back(Error("auth-failed", QStringLiteral("wrong answer to the challenge")));
    r.Close = true;
    return r;
}

ApiReply ApiProtocol::Command(const QJsonObject& message) {
    ApiReply r;
    const QString name = message.value("command").toString();
    const auto refuse = [&](const char* reason) {
        r.Send.push_back(Result(name, false, QLatin1String(reason)));
        return r;
    };
    const auto seat = [&](RemoteVerb verb, std::int32_t number = 0) {
        r.Request = ApiRequest{ApiRequest::Kind::Seat, {verb, number}, 0, name};
        return r;
    };
    const bool startAllowed = config_.AllowRemoteStart;
    if (name == QLatin1String("fall")) return seat(RemoteVerb::Fall);
    if (name == QLatin1String("estop")) return seat(RemoteVerb::EStop);
    if (name == QLatin1String("estop-release")) return seat(RemoteVerb::EStopRelease);
    if (name == QLatin1String("intensity")) {
        const auto p = WholeNumber(message.value("percent"), MinIntensityPercent, 100);
        if (!p) return refuse("bad-percent");
        return seat(RemoteVerb::Intensity, *p);
    }
    if (name == QLatin1String("ride-timer")) {
        // An explicit null for minutes cancels the timer, and 0 does the same through the range
        // below. A missing minutes is undefined in Qt, not null, so without cancel it is refused
        // as bad-minutes.
        if (message.value("cancel").toBool() || message.value("minutes").isNull())
            return seat(RemoteVerb::RideTimer, 0);
        const auto m = WholeNumber(message.value("minutes"), 0, MaxRideMinutes);
        if (!m) return refuse("bad-minutes");
        return seat(RemoteVerb::RideTimer, *m);
    }
    if (name == QLatin1String("stop-game")) {
        r.Request = ApiRequest{ApiRequest::Kind::StopGame, {}, 0, name};
        return r;
    }
    if (name == QLatin1String("prepare") || name == QLatin1String("rise") ||
        name == QLatin1String("start-game")) {
        // Permission is tested before the game number, so a seat without remote start gives the
        // same refusal whether or not the game exists.
        if (!startAllowed) return refuse("remote-start-not-allowed");
        if (name == QLatin1String("prepare")) return seat(RemoteVerb::Prepare);
        if (name == QLatin1String("rise")) return seat(RemoteVerb::Rise);
        const auto g = WholeNumber(message.value("game"), 1, 1'000);
        // Positions count from 1: with three games, 3 passes and 4 is refused. With an empty list
        // every number is refused.
        if (!g || *g > games_.size()) return refuse("no-such-game");
        r.Request = ApiRequest{ApiRequest::Kind::StartGame, {}, *g, name};
        return r;
    }
    return refuse("unknown-command");
}

// A missing game, profile or ride timer is sent as null and its key stays, so a station finds the
// same top-level keys in every state message.
QByteArray ApiProtocol::StateMessage(const SeatSummary& s) const {
    QJsonObject profile;
    if (s.Profile)
        profile = {{"motionPercent", s.Profile->MotionPercent},
                   {"lowPulses", s.Profile->LowPulses},
                   {"highPulses", s.Profile->HighPulses},
                   {"maxStepPulses", s.Profile->MaxStepPulses}};
    return Compact({
        {"type", "state"},
        {"seat", config_.SeatName},
        {"prepared", s.Prepared},
        {"ramp", QLatin1String(RampKey(s.Ramp))},
        {"link", QLatin1String(DeliveryKey(s.Delivery))},
        // No interlocks are wired to this seat.
        {"interlocks", QJsonObject()},
        {"game", s.Game.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s.Game)},
        {"profile", s.Profile ? QJsonValue(profile) : QJsonValue(QJsonValue::Null)},
        {"intensity", s.IntensityPercent},
        {"fps", s.Fps},
        {"rideTimer", s.RideSecondsLeft ? QJsonValue(static_cast<double>(*s.RideSecondsLeft))
                                        : QJsonValue(QJsonValue::Null)},
        {"estop", s.EStop},
        {"activity", QLatin1String(ActivityKey(s.Activity))},
        {"sent", s.Sent},
        {"games", QJsonArray::fromStringList(games_)},
        {"remoteStart", config_.AllowRemoteStart},
    });
}

} // namespace kestrel
