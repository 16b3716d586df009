#pragma once
// The station password, kept only as a PBKDF2-HMAC-SHA256 hash with its salt
// and iteration count, one line:
//   pbkdf2-sha256:<iterations>:<salt, hex>:<hash, hex>
#include <QByteArray>
#include <QString>
#include <optional>

namespace kestrel {

inline constexpr int kPasswordIterations = 200000;

// A fresh line for the password, with a random 16-byte salt.
QByteArray HashPassword(const QString& password, int iterations = kPasswordIterations);

struct PasswordHash {
    int Iterations = 0;
    QByteArray Salt;
    QByteArray Hash;
};

// The line's parts, or nothing when it is not such a line.
std::optional<PasswordHash> ParsePasswordHash(const QByteArray& line);

// Whether the password gives the hash; the comparison takes the same time
// wherever the first difference lies.
bool CheckPassword(const PasswordHash& stored, const QString& password);

// Equal bytes, compared in time that depends only on the lengths.
bool SameBytes(const QByteArray& a, const QByteArray& b);

} // namespace kestrel
