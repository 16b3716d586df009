#pragma once
// Application start: the socket layer, then the console window, modally.
#include "console/kestrel_dlg.h"

namespace kestrel {

inline constexpr const char* SocketStartFailedText = "Windows 套接字初始化失败。";
inline constexpr const char* RegistryKeyText = "应用程序向导生成的本地应用程序";

// Starts the platform's socket layer where it has one to start; POSIX
// sockets need nothing.
bool StartSocketLibrary();

class CKestrelApp {
public:
    // Runs the console until its window closes. The false result ends the
    // application; nothing is kept running after the window.
    bool InitInstance(ConsoleFiles files = ConsoleFiles::Installed());
};

} // namespace kestrel
