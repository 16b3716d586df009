/*
 * Defines the logging categories, with debug messages off by default, and the layout of a log line
 * as text. PrintableText makes strings fit to stand in such a line.
 */
#include "service/log_categories.h"

namespace kestrel {

Q_LOGGING_CATEGORY(NetLog, "kestrel.net", QtInfoMsg)
Q_LOGGING_CATEGORY(CoreLog, "kestrel.core", QtInfoMsg)
Q_LOGGING_CATEGORY(ConsoleLog, "kestrel.console", QtInfoMsg)
Q_LOGGING_CATEGORY(GamesLog, "kestrel.games", QtInfoMsg)
Q_LOGGING_CATEGORY(StationLog, "kestrel.station", QtInfoMsg)

QString PrintableText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F)
            out += QStringLiteral("\\x%1").arg(static_cast<int>(u), 2, 16, QLatin1Char('0'));
        else if (u >= 0x80 && u <= 0x9F)
            out += QStringLiteral("\\u%1").arg(static_cast<int>(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void InstallLogFormat() {
    // Applies where qFormatLogMessage builds the line; journal records carry the bare message.
    qSetMessagePattern(
        QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category} "
                       "%{if-debug}debug%{endif}%{if-info}info%{endif}%{if-warning}warning%{endif}"
                       "%{if-critical}critical%{endif}%{if-fatal}fatal%{endif}: %{message}"));
}

} // namespace kestrel
