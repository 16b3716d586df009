#pragma once
// Who may see the page: the station password checked against its hash, a
// random session token in an HttpOnly cookie after login, and one-use
// tickets that open the page's live channel for a logged-in session. Time
// is an argument (milliseconds on a monotonic clock).
#include "station/password_hash.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

namespace kestrel {

class WebSessions {
  public:
    static constexpr std::int64_t kSessionMs = 12LL * 3600 * 1000; // one working day
    static constexpr std::int64_t kTicketMs = 30 * 1000;
    static constexpr int kFailuresBeforeLockout = 5;
    static constexpr std::int64_t kLockoutMs = 60 * 1000;
    static constexpr std::size_t kMaxSessions = 64;

    explicit WebSessions(PasswordHash password) : password_(std::move(password)) {}

    enum class Login : std::uint8_t { Accepted, Refused, LockedOut };
    // A session's token when the password is right; `from` is the address
    // the attempt came from, locked out for a minute after five failures.
    Login TryLogin(const QString& password, const QString& from, std::int64_t nowMs,
                   QByteArray& token);

    // The session the Cookie header names, if it is live.
    bool Valid(const QByteArray& cookieHeader, std::int64_t nowMs);
    void Logout(const QByteArray& cookieHeader);

    // A ticket for the live channel; the session must be valid.
    QByteArray NewTicket(std::int64_t nowMs);
    bool TakeTicket(const QByteArray& ticket, std::int64_t nowMs);

    static QByteArray CookieName() { return QByteArrayLiteral("kestrel_station"); }
    static QByteArray TokenFromCookies(const QByteArray& cookieHeader);

  private:
    void Expire(std::int64_t nowMs);

    PasswordHash password_;
    // Keyed by the token's SHA-256: a lookup leaks nothing of a token
    // through its timing.
    std::map<QByteArray, std::int64_t> sessions_; // -> expiry
    std::map<QByteArray, std::int64_t> tickets_;  // -> expiry
    struct Failures {
        int Count = 0;
        std::int64_t LockedUntilMs = 0;
    };
    std::map<QString, Failures> failures_;
};

} // namespace kestrel
