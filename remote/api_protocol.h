#pragma once
// The seat's API as text in, text out: the challenge and its answer, the
// lockout of an address that keeps answering wrong, the commands and their
// results, the errors, and the state message. No sockets and no clock of
// its own: the server hands over each connection's opening, text and end,
// the time and the fresh nonce, and sends what comes back. So every rule
// here is tested without a network, and in virtual time.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "session/seat_summary.h"

namespace kestrel {

using ApiConnection = std::uint64_t;

struct ApiConfig {
    QByteArray Token; // the venue's secret: the first line of the token file
    bool AllowRemoteStart = false;
    QString SeatName;
};

// What a command asks of the seat beyond the protocol.
struct ApiRequest {
    enum class Kind : std::uint8_t {
        Seat,      // the session performs `Seat`
        StartGame, // the launcher starts the game at list position `Game` (1: the first)
        StopGame,  // the launcher ends the running game
    };
    Kind What = Kind::Seat;
    RemoteCommand Seat;
    std::int32_t Game = 0;
    QString Command; // the command's name, for its result
};

struct ApiReply {
    std::vector<QByteArray> Send; // text messages for this connection, in order
    bool Close = false;           // then close it
    std::optional<ApiRequest> Request;
};

class ApiProtocol {
  public:
    // Answers wrong this many times from one address lock it out this long.
    static constexpr int MaxFailures = 5;
    static constexpr std::int64_t LockoutMs = 60'000;
    static constexpr std::size_t MaxMessageBytes = 4096;

    explicit ApiProtocol(ApiConfig config);

    // A connection from `address` opened; `nonce` is its fresh 32 random
    // bytes. A locked-out address gets an error and is closed.
    ApiReply Open(ApiConnection id, const QString& address, const QByteArray& nonce,
                  std::int64_t nowMs);
    ApiReply Text(ApiConnection id, const QByteArray& utf8, std::int64_t nowMs);
    void Closed(ApiConnection id);

    // The state message and who gets it: every authenticated connection.
    QByteArray StateMessage(const SeatSummary& summary) const;
    std::vector<ApiConnection> Authenticated() const;
    // The answer to a request once the session or the launcher performed it.
    static QByteArray Result(const QString& command, bool ok, const QString& reason = {});
    // The games a start-game may name, in list order, for the state message.
    void SetGames(QStringList names) { games_ = std::move(names); }
    const QStringList& Games() const { return games_; }

    // A lockout began: the address, once per lockout (for the log).
    std::optional<QString> TakeNewLockout();
    bool LockedOut(const QString& address, std::int64_t nowMs) const;

    // HMAC-SHA256 of `nonce` under `key`, as lowercase hex.
    static QByteArray Answer(const QByteArray& key, const QByteArray& nonce);
    // Equal in time that does not depend on where they differ.
    static bool SameInConstantTime(const QByteArray& a, const QByteArray& b);

  private:
    struct Peer {
        QString Address;
        QByteArray Nonce;
        bool Authenticated = false;
    };
    struct Failures {
        int Count = 0;
        std::int64_t LockedUntilMs = 0;
    };
    ApiReply Authenticate(Peer& peer, const QJsonObject& message, std::int64_t nowMs);
    ApiReply Command(const QJsonObject& message);
    static QByteArray Error(const char* key, const QString& detail);

    ApiConfig config_;
    QStringList games_;
    std::map<ApiConnection, Peer> peers_;
    std::map<QString, Failures> failures_;
    std::optional<QString> newLockout_;
};

} // namespace kestrel
