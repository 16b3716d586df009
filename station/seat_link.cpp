/*
 * Runs one seat's connection as a state machine from Idle through Opening and Challenged to Live.
 * Poll starts attempts and enforces the timeouts, while the channel's events move the phase on
 * through OnText and OnClosed. Losses go through Lose, which returns to Idle, sets the time of the
 * next attempt and tells the listener if something changed. Nothing here locks, so all calls
 * belong on one thread, with times from one clock.
 */
#include "station/seat_link.h"

#include "service/log_categories.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <utility>

namespace kestrel {

// The length and digit checks come first because fromHex skips bad characters and would yield a
// shorter nonce. The HMAC covers the 32 decoded bytes, not the 64 digits.
QByteArray ChallengeAnswer(const QByteArray& nonceHex, const QByteArray& token) {
    if (nonceHex.size() != 64) return {};
    for (const char c : nonceHex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return {};
    return QMessageAuthenticationCode::hash(QByteArray::fromHex(nonceHex), token,
                                            QCryptographicHash::Sha256)
        .toHex();
}

SeatLink::SeatLink(StationSeat seat, QByteArray token, SeatChannel& channel)
    : seat_(std::move(seat)), token_(std::move(token)), channel_(channel) {}

void SeatLink::Disable(const QString& reason) {
    qCCritical(StationLog).noquote()
        << "seat" << PrintableText(seat_.Name) << "is not connected:" << PrintableText(reason);
    // Poll returns at once from now on, so the phase stays Idle if no connection was begun.
    // Changed is not called here.
    disabled_ = true;
    reach_ = SeatReach::Unreachable;
    reason_ = reason;
}

void SeatLink::Poll(std::int64_t nowMs) {
    if (disabled_) return;
    switch (phase_) {
    case Phase::Idle:
        if (nowMs >= nextAttemptMs_) {
            // The phase is set before Open so that an event raised during that call is not ignored
            // as belonging to an idle link.
            phase_ = Phase::Opening;
            phaseSinceMs_ = nowMs;
            channel_.Open(seat_);
        }
        break;
    case Phase::Opening:
    case Phase::Challenged:
        // phaseSinceMs_ starts again when the connection opens and when the challenge is answered,
        // so each of these stages has its own 2000 ms.
        if (nowMs - phaseSinceMs_ >= kHandshakeMs) {
            // Lose comes before Drop: the phase is then Idle, and an OnClosed caused by the drop
            // is ignored. The other way round it could replace the reason and lengthen the retry
            // wait a second time.
            Lose(QStringLiteral("no answer"), nowMs);
            channel_.Drop();
        }
        break;
    case Phase::Live:
        if (nowMs - lastHeardMs_ >= kSilenceMs) {
            Lose(QStringLiteral("silent"), nowMs);
            channel_.Drop();
        }
        break;
    }
}

void SeatLink::OnOpened(std::int64_t nowMs) {
    if (phase_ != Phase::Opening) return;
    phaseSinceMs_ = nowMs;
}

void SeatLink::OnText(const QByteArray& utf8, std::int64_t nowMs) {
    if (phase_ == Phase::Idle) return;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    const QJsonObject message = doc.object();
    const QString type = message.value(QLatin1String("type")).toString();
    if (error.error != QJsonParseError::NoError || !doc.isObject() || type.isEmpty()) {
        // A seat that speaks something else is not this program's seat.
        Lose(QStringLiteral("not a seat's message"), nowMs);
        channel_.Drop();
        return;
    }
    // Any well-formed message counts as a sign of life, also a result or an error, not just a
    // state.
    lastHeardMs_ = nowMs;
    if (type == QLatin1String("error")) {
        // The seat's key for what went wrong, then its words for it.
        QString reason = message.value(QLatin1String("error")).toString();
        const QString detail = message.value(QLatin1String("detail")).toString();
        if (!detail.isEmpty())
            reason += (reason.isEmpty() ? QString() : QStringLiteral(": ")) + detail;
        if (phase_ != Phase::Live) {
            // Lose sets the short retry time itself, so the longer wait has to be written after
            // it.
            Lose(QStringLiteral("refused: ") + reason, nowMs);
            // The same token is refused again: asking every second would only
            // keep the seat's lockout going.
            nextAttemptMs_ = nowMs + kRefusedRetryMs;
            channel_.Drop();
        } else {
            qCWarning(StationLog).noquote() << "seat" << PrintableText(seat_.Name)
                                            << "answered an error:" << PrintableText(reason);
        }
        return;
    }
    switch (phase_) {
    case Phase::Idle:
        return;
    case Phase::Opening: {
        // A missing or non-string nonce turns into an empty string, which ChallengeAnswer refuses,
        // so one test covers every bad challenge.
        const QByteArray answer =
            ChallengeAnswer(message.value(QLatin1String("nonce")).toString().toLatin1(), token_);
        if (type != QLatin1String("challenge") || answer.isEmpty()) {
            Lose(QStringLiteral("no challenge from the seat"), nowMs);
            channel_.Drop();
            return;
        }
        phase_ = Phase::Challenged;
        phaseSinceMs_ = nowMs;
        channel_.SendText(
            QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("auth")},
                                      {QStringLiteral("hmac"), QString::fromLatin1(answer)}})
                .toJson(QJsonDocument::Compact));
        return;
    }
    case Phase::Challenged:
    case Phase::Live:
        if (type == QLatin1String("state")) {
            if (phase_ != Phase::Live) {
                phase_ = Phase::Live;
                // The wait shrinks back only once a state has arrived; a seat that opens but never
                // gets that far keeps the longer one.
                retryMs_ = kFirstRetryMs;
                qCInfo(StationLog).noquote()
                    << "seat" << PrintableText(seat_.Name) << "at" << seat_.Address << "is live";
            }
            // The once-a-second repeat of an unchanged state is not news.
            if (reach_ == SeatReach::Live && message == state_) return;
            reach_ = SeatReach::Live;
            reason_.clear();
            state_ = message;
            Tell();
        } else if (type == QLatin1String("result") && phase_ == Phase::Live) {
            // Results are passed on only while live; in Challenged they are ignored.
            if (Result) Result(message);
        }
        return;
    }
}

void SeatLink::OnClosed(const QString& reason, std::int64_t nowMs) {
    if (phase_ == Phase::Idle) return;
    Lose(reason.isEmpty() ? QStringLiteral("connection closed") : reason, nowMs);
}

bool SeatLink::SendCommand(const QJsonObject& command) {
    if (phase_ != Phase::Live) return false;
    channel_.SendText(QJsonDocument(command).toJson(QJsonDocument::Compact));
    // True means handed to the channel; the seat's own answer comes later through Result.
    return true;
}

void SeatLink::Lose(const QString& reason, std::int64_t nowMs) {
    const bool wasLive = phase_ == Phase::Live;
    phase_ = Phase::Idle;
    // The current wait is used first and doubled afterwards: 200, 400 and 800 ms, then 1000, as
    // the cap cuts 1600. A loss at 5000 with a wait of 200 allows the next attempt from 5200.
    nextAttemptMs_ = nowMs + retryMs_;
    retryMs_ = std::min(retryMs_ * 2, kLongestRetryMs);
    // Retries of a seat that stays away are not news: one line when it goes.
    if (reach_ != SeatReach::Unreachable || wasLive || reason != reason_)
        qCWarning(StationLog).noquote() << "seat" << PrintableText(seat_.Name) << "at"
                                        << seat_.Address << "unreachable:" << PrintableText(reason);
    // Compared before the fields are overwritten. state_ is left alone, so State() still gives the
    // last one received after a loss.
    const bool changed = reach_ != SeatReach::Unreachable || reason != reason_;
    reach_ = SeatReach::Unreachable;
    reason_ = reason;
    if (changed) Tell();
}

} // namespace kestrel
