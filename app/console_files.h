#pragma once
// The files the console reads at start. The settings and the catalogue sit in
// Parameters/ beside the executable; the background tile is looked up in the
// working folder, so an installation can dress the window without touching
// the program's folder.
#include <QString>
#include <string>

namespace kestrel {

struct ConsoleFiles {
    std::string Catalogue;
    std::string Settings;
    QString Background;
    static ConsoleFiles Installed();
    // Both settings files from another folder; the background as above.
    static ConsoleFiles InFolder(const std::string& folder);
};

} // namespace kestrel
