#include "app/catalogue_code_page.h"

#include <windows.h>

namespace kestrel {

namespace {
// Simplified Chinese (GBK): the ANSI code page of the PCs the catalogues
// come from, the one a command line started from such a file was read in.
constexpr UINT ChineseCodePage = 936;
} // namespace

QString DecodeCatalogueCodePage(std::string_view bytes) {
    // Qt for Windows is built without ICU and knows no GB18030; the system
    // converts the code page itself.
    if (bytes.empty()) return {};
    const int size = static_cast<int>(bytes.size());
    const int n = ::MultiByteToWideChar(ChineseCodePage, 0, bytes.data(), size, nullptr, 0);
    if (n <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(ChineseCodePage, 0, bytes.data(), size, wide.data(), n);
    return QString::fromStdWString(wide);
}

} // namespace kestrel
