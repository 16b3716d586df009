#pragma once
// How the dialog's Song face is drawn, which differs per system.
#include <QFont>

namespace kestrel {

QFont::StyleStrategy DialogFaceStrategy();

} // namespace kestrel
