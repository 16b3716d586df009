/*
 * Defines the log categories, with debug messages off by default, and the layout of every line.
 */
#include "session/log_categories.h"

namespace kestrel {

Q_LOGGING_CATEGORY(lcNet, "kestrel.net", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCore, "kestrel.core", QtInfoMsg)
Q_LOGGING_CATEGORY(lcConsole, "kestrel.console", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGames, "kestrel.games", QtInfoMsg)

void InstallLogFormat() {
    // Qt holds one pattern for the whole process, so lines logged before this call have another
    // layout.
    qSetMessagePattern(
        QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{category} "
                       "%{if-debug}debug%{endif}%{if-info}info%{endif}%{if-warning}warning%{endif}"
                       "%{if-critical}critical%{endif}%{if-fatal}fatal%{endif}: %{message}"));
}

} // namespace kestrel
