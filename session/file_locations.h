#pragma once
// Where the programs find their files: the settings and the game list in
// Parameters/ beside the executable, wherever it was started from.
#include <string>
#include <string_view>

namespace kestrel {

// The folder of the running executable, ending with the separator.
std::string ExecutableFolder();
// ExecutableFolder() + "Parameters/" + name.
std::string ParametersFile(std::string_view name);

} // namespace kestrel
