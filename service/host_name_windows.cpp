#include "service/host_name.h"

#include "service/windows_text.h"

namespace kestrel {

std::string HostName() {
    // The computer name as Windows shows it (System, Device name).
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &n)) return {};
    return Utf8Text(std::wstring_view(name, n));
}

} // namespace kestrel
