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

// What outlives a run (the last frame, the recordings, the ride
// intensity): $XDG_STATE_HOME/kestrel, else ~/.local/state/kestrel; no
// trailing separator.
std::string DefaultStateFolder();

// Makes a folder and those above it; true when it is there afterwards.
bool MakeFolders(const std::string& path);

} // namespace kestrel
