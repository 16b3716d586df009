/*
 * Keeps sessions, tickets and failed logins in three maps and decides from them who gets in. Calls
 * that are given the time drop outdated entries first, so finding a key is enough to know it is
 * live. There is no lock inside; callers on several threads must bring their own.
 */
#include "station/web_sessions.h"

#include "service/log_categories.h"

#include <QCryptographicHash>
#include <QList>
#include <QRandomGenerator>

namespace kestrel {

namespace {

// Drawn from the system's secure generator. Hex doubles the length, 32 bytes giving 64 characters,
// and needs no quoting in a cookie.
QByteArray RandomHex(int bytes) {
    QByteArray b(bytes, '\0');
    QRandomGenerator::system()->generate(b.begin(), b.end());
    return b.toHex();
}

QByteArray Key(const QByteArray& token) {
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

} // namespace

// Cuts at the first '=' only: "a=1; kestrel_station=x=y" gives "x=y".
QByteArray WebSessions::TokenFromCookies(const QByteArray& cookieHeader) {
    for (const QByteArray& part : cookieHeader.split(';')) {
        const QByteArray p = part.trimmed();
        const auto eq = p.indexOf('=');
        if (eq > 0 && p.left(eq) == CookieName()) return p.mid(eq + 1);
    }
    return {};
}

// An entry whose time equals now is already over. A count of one to four failures is kept, however
// old.
void WebSessions::Expire(std::int64_t nowMs) {
    std::erase_if(sessions_, [nowMs](const auto& s) { return s.second <= nowMs; });
    std::erase_if(tickets_, [nowMs](const auto& t) { return t.second <= nowMs; });
    std::erase_if(failures_, [nowMs](const auto& f) {
        return f.second.LockedUntilMs <= nowMs && f.second.Count == 0;
    });
}

WebSessions::Login WebSessions::TryLogin(const QString& password, const QString& from,
                                         std::int64_t nowMs, QByteArray& token) {
    Expire(nowMs);
    Failures& f = failures_[from];
    // Returns before the hash is checked: during a lockout even the right password fails, and
    // trying does not prolong it.
    if (f.LockedUntilMs > nowMs) return Login::LockedOut;
    if (!CheckPassword(password_, password)) {
        // Failures one to four are refused and the fifth locks. The count restarts at zero, so
        // five new tries follow the lockout.
        if (++f.Count >= kFailuresBeforeLockout) {
            f.Count = 0;
            f.LockedUntilMs = nowMs + kLockoutMs;
            qCWarning(StationLog).noquote()
                << "page login from" << from << "locked out for a minute after"
                << kFailuresBeforeLockout << "wrong passwords";
            return Login::LockedOut;
        }
        return Login::Refused;
    }
    // Leaves `f` dangling; it must not be used below.
    failures_.erase(from);
    // The oldest session makes way: a tablet that logs in every morning
    // must not fill the station up.
    while (sessions_.size() >= kMaxSessions) {
        // All sessions live equally long, so the earliest expiry is the oldest login.
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second < oldest->second) oldest = it;
        sessions_.erase(oldest);
    }
    token = RandomHex(32);
    sessions_[Key(token)] = nowMs + kSessionMs;
    qCInfo(StationLog).noquote() << "page login from" << from;
    return Login::Accepted;
}

bool WebSessions::Valid(const QByteArray& cookieHeader, std::int64_t nowMs) {
    Expire(nowMs);
    const QByteArray token = TokenFromCookies(cookieHeader);
    return !token.isEmpty() && sessions_.count(Key(token)) != 0;
}

void WebSessions::Logout(const QByteArray& cookieHeader) {
    const QByteArray token = TokenFromCookies(cookieHeader);
    if (!token.isEmpty()) sessions_.erase(Key(token));
}

QByteArray WebSessions::NewTicket(std::int64_t nowMs) {
    Expire(nowMs);
    // Tickets not taken expire in half a minute; a page that keeps asking
    // cannot grow the list without bound.
    if (tickets_.size() >= 256) tickets_.erase(tickets_.begin());
    QByteArray ticket = RandomHex(32);
    tickets_[Key(ticket)] = nowMs + kTicketMs;
    return ticket;
}

bool WebSessions::TakeTicket(const QByteArray& ticket, std::int64_t nowMs) {
    Expire(nowMs);
    if (ticket.isEmpty()) return false;
    // Checking and removing are one step, so a second use finds nothing.
    return tickets_.erase(Key(ticket)) != 0;
}

} // namespace kestrel
