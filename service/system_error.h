#pragma once
// The system's words for an errno that a seam reported. On Windows the C
// library knows only the first few dozen; the socket errors the endpoint
// maps to errno values are said in Winsock's own words instead.
#include <QString>

namespace kestrel {

QString SystemErrorText(int error);

} // namespace kestrel
