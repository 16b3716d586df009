#include "service/gb18030_text.h"

#include <windows.h>

namespace kestrel {

namespace {
// GB18030 itself; where the system lacks it (wine 8 has no 54936), GBK,
// its two-byte part, which is what the editors write for Chinese text.
constexpr UINT CodePages[] = {54936, 936};
} // namespace

bool DecodeGb18030(std::string_view bytes, QString& out) {
    if (bytes.empty()) {
        out.clear();
        return true;
    }
    const int size = static_cast<int>(bytes.size());
    for (const UINT page : CodePages) {
        const int n = ::MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
        if (n <= 0) continue;
        std::wstring wide(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(page, 0, bytes.data(), size, wide.data(), n);
        out = QString::fromWCharArray(wide.data(), static_cast<qsizetype>(wide.size()));
        // Code page 936 gives bytes GB18030 leaves undefined (a lone 0xFF)
        // characters of the private use area; they read as U+FFFD, as they
        // do through GB18030 itself.
        if (page != CodePages[0])
            for (QChar& c : out)
                if (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF) c = QChar::ReplacementCharacter;
        return true;
    }
    return false;
}

} // namespace kestrel
