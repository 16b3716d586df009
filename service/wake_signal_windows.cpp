#include "service/wake_signal.h"

#include <windows.h>

namespace kestrel {

// An auto-reset event: set stays set until one wait takes it.
WakeSignal::WakeSignal()
    : native_(reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, FALSE, FALSE, nullptr))) {}

WakeSignal::~WakeSignal() {
    if (native_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void WakeSignal::Raise() noexcept {
    ::SetEvent(reinterpret_cast<HANDLE>(native_));
}

void WakeSignal::Wait(int timeoutMs) noexcept {
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), static_cast<DWORD>(timeoutMs));
}

} // namespace kestrel
