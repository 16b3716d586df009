/*
 * Puts together the paths of the files the console reads; the background stays a bare name in both
 * cases.
 */
#include "app/console_files.h"

#include "core/settings.h"
#include "service/file_locations.h"

namespace kestrel {

ConsoleFiles ConsoleFiles::Installed() {
    return {ParametersFile(CatalogueFileName), ParametersFile(SettingsFileName),
            QStringLiteral("Black.bmp")};
}

ConsoleFiles ConsoleFiles::InFolder(const std::string& folder) {
    // "x" and "x/" both become "x/", so the names can simply follow.
    const std::string base = folder.ends_with('/') ? folder : folder + '/';
    return {base + std::string(CatalogueFileName), base + std::string(SettingsFileName),
            QStringLiteral("Black.bmp")};
}

} // namespace kestrel
