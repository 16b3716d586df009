#pragma once
// Whether users other than the file's owner may read a secret file; a twin
// per system.
#include <QString>

namespace kestrel {

bool OthersMayRead(const QString& path);

} // namespace kestrel
