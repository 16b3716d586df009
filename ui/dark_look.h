#pragma once
// The console's dark look for its secondary windows and menus: the
// diagnostics, the about box and the context menu sit beside the black main
// window in a dim room and must not glare at the operator.
#include <QPalette>

namespace kestrel {

QPalette DarkPalette();

} // namespace kestrel
