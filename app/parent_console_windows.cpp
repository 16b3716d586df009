#include "app/parent_console.h"

#include <cstdio>
#include <windows.h>

namespace kestrel {

namespace {

// A handle the parent gave (a pipe, a file) is kept: only a stream with no
// handle at all is led to the console.
bool Unset(DWORD which) {
    const HANDLE h = ::GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
}

} // namespace

void AttachParentConsole() noexcept {
    const bool out = Unset(STD_OUTPUT_HANDLE);
    const bool err = Unset(STD_ERROR_HANDLE);
    if (!out && !err) return;
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (out) (void)std::freopen("CONOUT$", "w", stdout);
    if (err) (void)std::freopen("CONOUT$", "w", stderr);
}

} // namespace kestrel
