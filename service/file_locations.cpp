/*
 * Joins Parameters/ paths without adding a slash, because ExecutableFolder() already ends in one.
 */
#include "service/file_locations.h"

namespace kestrel {

std::string ParametersFile(std::string_view name) {
    return ExecutableFolder() + "Parameters/" + std::string(name);
}

} // namespace kestrel
