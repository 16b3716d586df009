#include "app/parent_console.h"

namespace kestrel {

// A program on Linux inherits its streams whatever kind of program it is.
void AttachParentConsole() noexcept {}

} // namespace kestrel
