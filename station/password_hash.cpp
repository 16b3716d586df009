/*
 * Makes, parses and checks salted password lines. HashPassword and CheckPassword share Derive, so
 * the same password, salt and iteration count give the same bytes, while ParsePasswordHash turns a
 * stored line back into those inputs.
 */
#include "station/password_hash.h"

#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace kestrel {

namespace {

constexpr int kHashBytes = 32;

QByteArray Derive(const QString& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

} // namespace

QByteArray HashPassword(const QString& password, int iterations) {
    QByteArray salt(16, '\0');
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return "pbkdf2-sha256:" + QByteArray::number(iterations) + ':' + salt.toHex() + ':' +
           Derive(password, salt, iterations).toHex();
}

std::optional<PasswordHash> ParsePasswordHash(const QByteArray& line) {
    const QList<QByteArray> parts = line.trimmed().split(':');
    // Exactly four parts: a missing or an extra colon rejects the line.
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return std::nullopt;
    bool ok = false;
    PasswordHash h;
    h.Iterations = parts[1].toInt(&ok);
    // Fewer rounds than a thousand would make the hash cheap to guess; more
    // than ten million would keep the login waiting for seconds.
    if (!ok || h.Iterations < 1000 || h.Iterations > 10000000) return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex, so a damaged line would otherwise
    // decode to other bytes instead of being refused.
    const auto hex = [](const QByteArray& b) {
        for (const char c : b)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        return b.size() % 2 == 0 && !b.isEmpty();
    };
    if (!hex(parts[2]) || !hex(parts[3])) return std::nullopt;
    h.Salt = QByteArray::fromHex(parts[2]);
    h.Hash = QByteArray::fromHex(parts[3]);
    if (h.Hash.size() != kHashBytes || h.Salt.size() < 8) return std::nullopt;
    return h;
}

bool CheckPassword(const PasswordHash& stored, const QString& password) {
    // Uses the stored iteration count, so lines made with another count than the present default
    // still verify.
    return SameBytes(Derive(password, stored.Salt, stored.Iterations), stored.Hash);
}

bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences pile up in diff without an early exit: 0x41 against 0x43 leaves 0x02 set
    // whatever follows.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff = static_cast<unsigned char>(
            diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
    return diff == 0;
}

} // namespace kestrel
