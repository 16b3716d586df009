#pragma once
// The games the console can start: up to six, read once from
// Parameters/GameInfo.ini. Section [GAME] holds GameSum; sections GAME1 to
// GAME6 hold one game each. Texts keep the file's bytes, cut to 255.
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/motion_profile.h"

namespace kestrel {

constexpr int MaxGames = 6;
constexpr std::size_t GameTextCapacity = 256; // 255 bytes and the terminator

struct GameEntry {
    std::string GameName;
    std::string GamePath;    // the command line started when the game is chosen
    std::string DynamicPath; // kept for the catalogue's authors; unused
    std::string EffectsPath; // kept for the catalogue's authors; unused
    std::int32_t StartRelay = 0;
    std::int32_t EndRelay = 0;
    // MotionPercent, LowPulses, HighPulses, MaxStepPulses: optional keys
    // that consoles without profiles ignore.
    GameProfileKeys Profile;
};

struct GameCatalogue {
    std::array<GameEntry, MaxGames> Games{};
    std::int32_t GameSum = 0; // 0..6; records from here on are never read
};

// The catalogue from the file's bytes; an empty text (missing file) gives
// no games.
GameCatalogue ParseGameCatalogue(std::string_view file);

// Catalogue text as shown and started: UTF-8 when the bytes are valid UTF-8
// (a character cut off by the 255-byte limit is dropped), else GB18030, the
// code page the catalogues were written in.
QString DecodeCatalogueText(std::string_view bytes);

// Program and arguments of a command line, split the way QProcess does it
// (blanks separate, double quotes group, tripled quotes give a literal one).
// A bare program name is looked up first in the console's own folder, so the
// tools installed beside it are found, and then along PATH.
QStringList GameCommand(const QString& commandLine, const QString& consoleFolder);

// How choosing a game starts its command line: the program with its path
// as it will be started, its arguments, and why it cannot start (empty when
// it looks startable). A bare name is looked up beside the console, then
// along PATH; a path with a slash is taken from the working folder, where
// games start. The launcher and --check-config both go through here, so the
// check says what the launch will do.
struct GameStart {
    QString Program;
    QStringList Arguments;
    QString Problem;
};
GameStart ResolveGameStart(const QString& commandLine, const QString& consoleFolder,
                           const QString& workingFolder);

} // namespace kestrel
