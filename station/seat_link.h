#pragma once
// The station's side of one seat: connects, answers the seat's challenge
// with the HMAC under the venue's token, keeps the seat's latest state, and
// reconnects when the seat is lost. Time is an argument (milliseconds on a
// monotonic clock); the owner calls Poll a few times a second.
#include "station/seat_channel.h"
#include "station/station_config.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <functional>

namespace kestrel {

enum class SeatReach : std::uint8_t {
    Connecting,  // no answer from the seat yet since the station started
    Live,        // authenticated, its state arrives
    Unreachable, // lost, refused or never reached: retried
};

class SeatLink {
  public:
    // A state the seat sends at least once a second: quiet this long, the
    // seat counts as lost (a PC switched off sends no close).
    static constexpr std::int64_t kSilenceMs = 2000;
    // From the connection's start to the first state.
    static constexpr std::int64_t kHandshakeMs = 2000;
    static constexpr std::int64_t kFirstRetryMs = 200;
    static constexpr std::int64_t kLongestRetryMs = 1000;
    // After the seat refused this station (its token, a lockout).
    static constexpr std::int64_t kRefusedRetryMs = 10000;

    SeatLink(StationSeat seat, QByteArray token, SeatChannel& channel);

    // Something the page shows changed (reach, reason, state).
    std::function<void()> Changed;
    // The seat's answer to a command: {"type":"result",...}.
    std::function<void(const QJsonObject&)> Result;

    // Never connects (its token cannot serve); the tile tells why.
    void Disable(const QString& reason);
    void Poll(std::int64_t nowMs);
    void OnOpened(std::int64_t nowMs);
    void OnText(const QByteArray& utf8, std::int64_t nowMs);
    void OnClosed(const QString& reason, std::int64_t nowMs);

    // Sends a command message; false (and nothing sent) unless the seat is
    // live.
    bool SendCommand(const QJsonObject& command);

    const StationSeat& Seat() const { return seat_; }
    SeatReach Reach() const { return reach_; }
    const QString& Reason() const { return reason_; }
    const QJsonObject& State() const { return state_; }

  private:
    enum class Phase : std::uint8_t { Idle, Opening, Challenged, Live };
    void Lose(const QString& reason, std::int64_t nowMs);
    void Tell() {
        if (Changed) Changed();
    }

    StationSeat seat_;
    QByteArray token_;
    SeatChannel& channel_;
    Phase phase_ = Phase::Idle;
    bool disabled_ = false;
    SeatReach reach_ = SeatReach::Connecting;
    QString reason_;
    QJsonObject state_;
    std::int64_t nextAttemptMs_ = 0;
    std::int64_t retryMs_ = kFirstRetryMs;
    std::int64_t phaseSinceMs_ = 0;
    std::int64_t lastHeardMs_ = 0;
};

// The answer to a challenge: hex of HMAC-SHA256 over the nonce's bytes,
// keyed with the token; empty when the nonce is not 64 hex digits.
QByteArray ChallengeAnswer(const QByteArray& nonceHex, const QByteArray& token);

} // namespace kestrel
