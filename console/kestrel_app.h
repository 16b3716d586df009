#pragma once
// Application start: the socket layer, the console session, then its window,
// modally.
#include "console/console_window.h"

namespace kestrel {

inline constexpr const char* SocketStartFailedText = "Windows 套接字初始化失败。";
inline constexpr const char* RegistryKeyText = "应用程序向导生成的本地应用程序";

// Starts the platform's socket layer where it has one to start; POSIX
// sockets need nothing.
bool StartSocketLibrary();

class ConsoleApp {
  public:
    // Runs the console until its window closes (by the operator, or by
    // SIGTERM, SIGINT or SIGHUP, which close it the same way). The false
    // result ends the application; nothing is kept running after the window.
    // With serviceMode the diagnostics window shows the service tools.
    bool InitInstance(ConsoleFiles files = ConsoleFiles::Installed(), bool serviceMode = false);
};

} // namespace kestrel
