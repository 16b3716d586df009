#pragma once
// The console program: the session on its real-time thread, the window, and
// the game list, tied together until the window closes.
#include "app/console_files.h"

namespace kestrel {

// Runs the console until its window closes (by the operator, or by SIGTERM,
// SIGINT or SIGHUP, which close it the same way). With serviceMode the
// diagnostics window shows the service tools.
void RunConsole(const ConsoleFiles& files, bool serviceMode);

} // namespace kestrel
