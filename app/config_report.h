#pragma once
// What an installer needs to see before the platform moves: the settings in
// force with their source, the game list with each game's program found or
// not, and every problem; the console logs the same problems at each start.
#include <QLoggingCategory>
#include <QString>
#include <cstdio>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/settings_check.h"

namespace kestrel {

struct ConsoleFiles;

Q_DECLARE_LOGGING_CATEGORY(ConfigLog) // "kestrel.config"

struct GameCheck {
    int Number = 0; // GAME1 is 1
    QString Name;
    QString CommandLine;
    QString Program; // the program as it would be started, found or not
    QString Problem; // empty when the game can be started
    // The motion profile as the console applies it ("none": the game sets
    // no key of one).
    QString Profile;
};

struct CatalogueCheck {
    bool FileRead = false;
    std::vector<GameCheck> Games;
    std::vector<ConfigFinding> Warnings; // including each game's problem
};

// The games as the console lists them. A game's program is resolved the way
// choosing it would: beside the console, then along PATH; a path with a
// slash is taken from the working folder, where games start.
// Each game's motion profile is checked against the stroke and speed limit
// of `settings`.
CatalogueCheck CheckGameCatalogue(const std::string& path, const QString& consoleFolder,
                                  const QString& workingFolder,
                                  const MotionSettings& settings = MotionSettings{});

// --check-config: prints the report and returns 0 when nothing is wrong, 1
// otherwise.
int PrintConfigReport(const ConsoleFiles& files, const QString& consoleFolder,
                      const QString& workingFolder, std::FILE* out);

// One warning line each on "kestrel.config"; the console then runs on with
// exactly the values it would have used anyway.
void LogSettingsWarnings(const std::string& settingsPath);
// The profiles are checked against the settings file beside the catalogue
// unless another is named.
void LogCatalogueWarnings(const std::string& cataloguePath, const QString& consoleFolder,
                          const QString& workingFolder, const std::string& settingsPath = {});

} // namespace kestrel
