#pragma once
// The console's log category: one line to stderr for each event an operator
// or installer should know about.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcConsole)
