#pragma once
// Text in GB18030, which the venues' Chinese editors write unless told
// otherwise (code page 936, GBK, is its two-byte part). Qt reads it through
// ICU on Linux; on Windows Qt has no ICU, and Windows' own converter (code
// page 54936) reads it.
#include <QString>
#include <string_view>

namespace kestrel {

// The bytes read as GB18030 into out; a sequence that is not GB18030 comes
// out as U+FFFD. False, out untouched, where the system has no converter.
bool DecodeGb18030(std::string_view bytes, QString& out);

} // namespace kestrel
