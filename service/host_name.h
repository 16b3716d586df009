#pragma once
// The PC's own name, in UTF-8: the seat's name when its settings give none.
#include <string>

namespace kestrel {

// Empty when the system gives none.
std::string HostName();

} // namespace kestrel
