#pragma once
// The window is a windowed program on Windows: started from the Start menu
// or the desktop it brings no console of its own. Its command-line uses
// (--help, --version, --check-config) still print where they were typed.

namespace kestrel {

// Where the standard streams lead nowhere (a windowed program started from
// a console), joins them to the console of the program that started it.
void AttachParentConsole() noexcept;

} // namespace kestrel
