#include "session/session_thread.h"

#include <windows.h>

#include "service/log_categories.h"

namespace kestrel {

// Windows' nearest to SCHED_RR: the highest priority of the normal range,
// in a process of high priority. THREAD_PRIORITY_TIME_CRITICAL in
// HIGH_PRIORITY_CLASS is base priority 15, the top below the real-time class
// (which would starve the system's own input and disk threads).
bool RequestRealtimeScheduling() {
    if (!::SetPriorityClass(::GetCurrentProcess(), HIGH_PRIORITY_CLASS) ||
        !::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        qCWarning(ConsoleLog,
                  "real-time scheduling not permitted (Windows error %lu): frames are sent at "
                  "normal priority, and a busy PC can delay them",
                  ::GetLastError());
        return false;
    }
    qCInfo(ConsoleLog, "frames are sent from a real-time thread (THREAD_PRIORITY_TIME_CRITICAL in "
                       "HIGH_PRIORITY_CLASS)");
    return true;
}

// Windows has no mlockall: VirtualLock locks pages only up to the process's
// minimum working set. The working set is raised to hold the session's
// pages (the program, its DLLs and heaps as they stand at the start), and
// the pages of the program itself are locked; a refusal is logged once.
bool LockProcessMemory() {
    const HANDLE self = ::GetCurrentProcess();
    SIZE_T minimum = 0, maximum = 0;
    ::GetProcessWorkingSetSize(self, &minimum, &maximum);
    constexpr SIZE_T Wanted = 256u * 1024 * 1024;
    if (minimum < Wanted &&
        !::SetProcessWorkingSetSize(self, Wanted, maximum > Wanted ? maximum : Wanted * 2)) {
        qCWarning(ConsoleLog,
                  "memory cannot be locked (Windows error %lu): a page fault may delay a frame",
                  ::GetLastError());
        return false;
    }
    // The program's own image: its code and data are what every frame runs.
    const auto* base = reinterpret_cast<const std::uint8_t*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (!::VirtualLock(const_cast<std::uint8_t*>(base), nt->OptionalHeader.SizeOfImage)) {
        qCWarning(ConsoleLog,
                  "memory cannot be locked (Windows error %lu): a page fault may delay a frame",
                  ::GetLastError());
        return false;
    }
    return true;
}

} // namespace kestrel
