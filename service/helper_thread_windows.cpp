#include "service/helper_thread.h"

#include "service/windows_text.h"

namespace kestrel {

void BecomeHelperThread(const char* name) noexcept {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    // SetThreadDescription came with Windows 10 1607: looked up, so that an
    // older system only goes without the names in its debugger.
    using Describe = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto describe = reinterpret_cast<Describe>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (describe == nullptr) return;
    try {
        describe(::GetCurrentThread(), WideText(name).c_str());
    } catch (...) {
        // No memory for a name: the thread goes without one.
    }
}

} // namespace kestrel
