#pragma once
// One logging category per layer. QT_LOGGING_RULES switches them, e.g.
// "kestrel.net.debug=true" for the per-datagram lines.
#include <QLoggingCategory>

namespace kestrel {

Q_DECLARE_LOGGING_CATEGORY(NetLog)     // endpoints, sends, the controller link
Q_DECLARE_LOGGING_CATEGORY(CoreLog)    // settings, operator commands, ramps, safety
Q_DECLARE_LOGGING_CATEGORY(ConsoleLog) // the session and the window
Q_DECLARE_LOGGING_CATEGORY(GamesLog)   // the game list and its launches
Q_DECLARE_LOGGING_CATEGORY(StationLog) // kestrel-station: its seats, its page

// One line per event on stderr: time, category, level, text. Journald takes
// it as it is when the console runs as a service. QT_MESSAGE_PATTERN still
// overrides it.
void InstallLogFormat();

// Text from files and the network, fit for a terminal and a log: a control
// character (ESC [2J clears a screen) is shown as its code instead of
// acting. C1 controls count too, since a terminal may take U+009B for ESC [.
QString PrintableText(const QString& text);

} // namespace kestrel
