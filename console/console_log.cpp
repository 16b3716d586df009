/*
 * Holds the log category's one definition; the header only declares it.
 */
#include "console/console_log.h"

Q_LOGGING_CATEGORY(lcConsole, "kestrel.console")
