#include "service/seat_name.h"

#include "service/gb18030_text.h"
#include "service/host_name.h"

#include <QString>
#include <QStringDecoder>

namespace kestrel {

namespace {

QString Decode(std::string_view raw) {
    const QByteArrayView bytes(raw.data(), static_cast<qsizetype>(raw.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    // Without a GB18030 converter the bytes that are not UTF-8 stay visible
    // as U+FFFD rather than being guessed at.
    DecodeGb18030(raw, text);
    return text;
}

// Characters that steer a terminal or a text's direction: invisible in a
// name, and able to make one seat's name look like another's.
bool Hidden(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF ||
           c == 0x200E || c == 0x200F;
}

QString Clean(const QString& decoded) {
    QString kept;
    kept.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const QChar c = decoded[i];
        if (c.isHighSurrogate() && i + 1 < decoded.size() && decoded[i + 1].isLowSurrogate()) {
            kept += c;
            kept += decoded[++i];
            continue;
        }
        if (c.isSurrogate()) continue; // half a pair: nothing to show
        if (c.isSpace()) {
            kept += u' ';
            continue;
        }
        if (c.category() == QChar::Other_Control || Hidden(c.unicode())) continue;
        kept += c;
    }
    return kept.simplified();
}

std::string Bounded(const QString& name) {
    std::string out;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype n = name[i].isHighSurrogate() ? 2 : 1;
        const QByteArray ch = name.mid(i, n).toUtf8();
        if (out.size() + static_cast<std::size_t>(ch.size()) > SeatNameMaxBytes) break;
        out.append(ch.constData(), static_cast<std::size_t>(ch.size()));
        i += n;
    }
    // A cut may leave a space at the end.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string Made(std::string_view raw) {
    return Bounded(Clean(Decode(raw)));
}

} // namespace

std::string CleanSeatName(std::string_view raw, std::string_view hostName) {
    std::string name = Made(raw);
    if (name.empty()) name = Made(hostName);
    return name.empty() ? std::string("localhost") : name;
}

std::string SeatNameOf(const MotionSettings& settings) {
    return CleanSeatName(settings.SeatName, HostName());
}

} // namespace kestrel
