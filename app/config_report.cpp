#include "app/config_report.h"

#include "service/log_categories.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "app/console_files.h"
#include "app/game_catalogue.h"
#include "app/game_list_schema.h"
#include "core/ini_reader.h"
#include "service/token_file.h"

namespace kestrel {

Q_LOGGING_CATEGORY(ConfigLog, "kestrel.config")

namespace {

// fputs adds no newline, so each text brings its own.
void Print(std::FILE* out, const QString& text) {
    std::fputs(text.toUtf8().constData(), out);
}

QString Printable(const QString& text) {
    return PrintableText(text);
}

// Bytes that are not valid UTF-8 become replacement characters here, so a damaged file can still
// be reported on.
QString Printable(std::string_view bytes) {
    return PrintableText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QString Where(const std::string& path, std::size_t line) {
    const QString file = Printable(path);
    return line == 0 ? file : file + u':' + QString::number(line);
}

// The line of a key in the section that opens at sectionLine, the one the
// reader takes: its first occurrence there.
std::size_t KeyLine(const std::vector<IniLine>& lines, std::size_t sectionLine,
                    std::string_view key) {
    // The section is recognised by its line number, not its name, so a later section of the same
    // name is not searched. The scan stops at the next section header. A sectionLine of 0, a
    // missing section, matches no header and gives 0, as does a key that is not there.
    bool inside = false;
    for (const IniLine& l : lines) {
        if (l.Kind == IniLine::Kind::Section) {
            if (inside) break;
            inside = l.Number == sectionLine;
        } else if (inside && l.Kind == IniLine::Kind::Key && IniSameName(l.Key, key)) {
            return l.Number;
        }
    }
    return 0;
}

// The number of a "GAMEn" section name, or -1 for any other name.
int GameSectionNumber(std::string_view name) {
    const std::string_view prefix = GameListSchema().GameSectionPrefix;
    // The bare prefix has no number and is refused here, before the loop could return 0 for it.
    if (name.size() <= prefix.size() || !IniSameName(name.substr(0, prefix.size()), prefix))
        return -1;
    int n = 0;
    for (const char c : name.substr(prefix.size())) {
        // The bound is tested before the multiplication, so n cannot overflow: 1000 followed by a
        // 9 gives 10009, the largest result, and one more digit returns -1. A name with such a
        // long number therefore counts as no game section at all, while GAME7 or GAME999 still
        // gets its number.
        if (c < '0' || c > '9' || n > 1000) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

using Findings = std::vector<ConfigFinding>;

// The text is stored as UTF-8 without being made printable; that happens where the finding is
// shown, through the byte overload of Printable.
void Warn(Findings& out, std::size_t line, const QString& text) {
    out.push_back({line, text.toStdString()});
}

// Latin-1 turns each byte into one character and cannot fail; the keys passed in are the schema's
// own.
QString KeyName(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

void CheckFileState(const IniFile& file, Findings& out) {
    switch (file.State) {
    case IniFile::State::Read:
        return;
    case IniFile::State::Missing:
        Warn(out, 0, QStringLiteral("the game list is missing: no game is listed"));
        return;
    case IniFile::State::Unreadable:
        Warn(out, 0, QStringLiteral("the game list cannot be read: no game is listed"));
        return;
    case IniFile::State::TooLarge:
        // Shifting right by 20 divides by 1048576, so a limit of 4194304 bytes would print as 4
        // MiB.
        Warn(out, 0,
             QStringLiteral("the game list is larger than %1 MiB: none of it is read and no "
                            "game is listed")
                 .arg(MaxIniFileBytes >> 20));
        return;
    }
}

// Where the reader finds the count and each game's section: the first of
// each name; 0 when there is none.
struct ListLines {
    std::size_t Count = 0;
    // One slot more than there are games, so that the game number itself is the index; slot 0
    // stays unused.
    std::array<std::size_t, MaxGames + 1> Section{}; // by game number
};

// Also says which game sections the reader passes over.
ListLines FindListLines(const std::vector<IniLine>& lines, std::int32_t listed, Findings& out) {
    // One pass over the lines finds both the count and the sections. The parsed GameSum must
    // already be known, since it decides which sections count as not listed.
    const GameListLayout& schema = GameListSchema();
    ListLines at;
    for (const IniLine& l : lines) {
        // The test for 0 keeps the first GameSum; later ones do not move the line.
        if (l.Kind == IniLine::Kind::Key && at.Count == 0 &&
            IniSameSection(l.Section, schema.ListSection) && IniSameName(l.Key, schema.Count.Key))
            at.Count = l.Number;
        if (l.Kind != IniLine::Kind::Section) continue;
        const std::string written = IniSectionName(l.Section);
        const int n = GameSectionNumber(written);
        if (n < 0) continue;
        const QString name = QString::fromStdString(written);
        // This must come before the indexing below: Section has no slot for numbers above
        // MaxGames. GAME0 and GAME7 end here, and a repeated one is reported each time.
        if (n == 0 || n > MaxGames) {
            Warn(out, l.Number,
                 QStringLiteral("[%1] is never read: the list holds GAME1 to GAME6").arg(name));
            continue;
        }
        std::size_t& first = at.Section[static_cast<std::size_t>(n)];
        // A repeated section is skipped without a finding, so the line stays that of the first one
        // and "not listed" is said once for each number.
        if (first != 0) continue;
        if (n > listed)
            Warn(out, l.Number,
                 QStringLiteral("[%1] is not listed: GameSum is %2").arg(name).arg(listed));
        // An unlisted section is recorded too, which is what keeps a second copy of it from being
        // reported again.
        first = l.Number;
    }
    return at;
}

// The value is read again from the bytes because the warnings have to quote the number as written,
// for example GameSum 9, and to tell a missing key from a low number.
void CheckGameSum(const IniFile& file, std::size_t line, Findings& out) {
    const GameListLayout& schema = GameListSchema();
    const std::optional<std::string_view> written =
        IniLookup(file.Bytes, schema.ListSection, schema.Count.Key);
    const std::int32_t sum = GameNumberValue(schema.Count, written);
    // The missing key is reported just for a file that was read; for the other states
    // CheckFileState has already said why there is no list. There is no line to name, hence 0.
    if (file.State == IniFile::State::Read && !written)
        Warn(out, 0, QStringLiteral("[GAME] has no GameSum: no game is listed"));
    else if (sum < schema.Count.Lowest)
        Warn(out, line, QStringLiteral("GameSum %1: no game is listed").arg(sum));
    else if (sum > schema.Count.Highest)
        Warn(out, line, QStringLiteral("GameSum %1: only GAME1 to GAME6 are listed").arg(sum));
}

// One game's section as the check reads it.
struct GameText {
    int Number = 0;
    std::string Section;
    std::size_t Line = 0; // of the section; 0 when it is missing
    // File and Lines are references to locals of CheckGameCatalogue, so a GameText must not
    // outlive that call.
    const std::string& File;
    const std::vector<IniLine>& Lines;

    std::size_t KeyLineOf(std::string_view key) const { return KeyLine(Lines, Line, key); }
};

// The game's program as choosing it would start it.
void ResolveGame(const GameText& game, const QString& consoleFolder, const QString& workingFolder,
                 GameCheck& g, Findings& out) {
    if (game.Line == 0) {
        g.Problem =
            QStringLiteral("[GAME%1] is missing: the list shows an empty entry").arg(game.Number);
    } else {
        GameStart start = ResolveGameStart(g.CommandLine, consoleFolder, workingFolder);
        g.Program = start.Program;
        g.Problem = start.Problem;
    }
    // The name and the problem go into one arg call, which replaces both places at once. With two
    // chained calls, a "%3" inside a game's name would be taken for the place of the problem.
    if (!g.Problem.isEmpty())
        Warn(out, game.Line,
             QStringLiteral("GAME%1 \"%2\": %3").arg(game.Number).arg(g.Name, g.Problem));
}

void CheckProfile(const GameText& game, const GameEntry& entry, const MotionSettings& settings,
                  GameCheck& g, Findings& out) {
    // ResolveGameProfile reports through this list and is called even for a game that sets no
    // profile key; such a game is then shown as "none".
    std::vector<std::string> problems;
    const MotionProfile profile = ResolveGameProfile(entry.Profile, settings, &problems);
    g.Profile = entry.Profile.Any() ? QString::fromStdString(DescribeProfile(profile))
                                    : QStringLiteral("none");
    for (const std::string& p : problems) {
        // Each problem names its key first: point at that key's line.
        const std::size_t line = game.KeyLineOf(p.substr(0, p.find('=')));
        Warn(out, line != 0 ? line : game.Line,
             QStringLiteral("GAME%1 \"%2\": %3")
                 .arg(game.Number)
                 .arg(g.Name, QString::fromStdString(p)));
    }
}

// A value in one pair of double quotes from end to end loses that pair to
// the reader, so a quoted program with a quoted last argument comes apart;
// one more pair around it all keeps it.
void CheckQuotedCommand(const GameText& game, Findings& out) {
    const std::string_view key = GameFieldFor(&GameEntry::GamePath).Key;
    const std::size_t line = game.KeyLineOf(key);
    if (line == 0) return;
    const auto quotedBothEnds = [](std::string_view v) {
        // The length test keeps a single quote character from counting as both the opening and the
        // closing one.
        return v.size() >= 2 && v.front() == '"' && v.back() == '"';
    };
    for (const IniLine& l : game.Lines) {
        const std::string_view kept = IniUnquote(l.Value);
        // Three examples: "a.exe" loses its quotes to no harm and is passed over, as no quote is
        // left inside. "a.exe" "b c" is left as a.exe" "b c and is reported. ""a.exe" "b c"" is
        // left as "a.exe" "b c", still quoted at both ends, and is passed over.
        if (l.Number != line || !quotedBothEnds(l.Value) ||
            kept.find('"') == std::string_view::npos || quotedBothEnds(kept))
            continue;
        Warn(out, line,
             QStringLiteral("GAME%1 %2 starts and ends with a double quote: the reader drops "
                            "both, and the command line becomes %3; write one more pair of "
                            "double quotes around the whole value")
                 .arg(game.Number)
                 .arg(KeyName(key), Printable(kept)));
    }
}

// The list keeps what the platform's reader kept; say when that is less
// than was written of a text the console uses.
void CheckCutTexts(const GameText& game, Findings& out) {
    for (const GameListField& f : GameListSchema().GameKeys) {
        if (f.Kind != GameKeyKind::Text || !f.Used) continue;
        const std::optional<std::string_view> written = IniLookup(game.File, game.Section, f.Key);
        // One byte of the capacity is not available for text: with a Capacity of 64, a value of 63
        // bytes passes and one of 64 is reported as cut to 63. The length is in bytes, so a
        // Chinese character counts for more than one.
        if (!written || written->size() < f.Capacity) continue;
        Warn(out, game.KeyLineOf(f.Key),
             QStringLiteral("GAME%1 %2 is %3 bytes long: only its first %4 are used")
                 .arg(game.Number)
                 .arg(KeyName(f.Key))
                 .arg(written->size())
                 .arg(f.Capacity - 1));
    }
}

} // namespace

// The findings come in a fixed order: the state of the file, its sections, GameSum, then game by
// game. A file that could not be read still passes through all the steps, and FileRead tells the
// caller about it.
CatalogueCheck CheckGameCatalogue(const std::string& path, const QString& consoleFolder,
                                  const QString& workingFolder, const MotionSettings& settings) {
    CatalogueCheck out;
    const IniFile file = ReadIniFile(path);
    out.FileRead = file.State == IniFile::State::Read;
    CheckFileState(file, out.Warnings);
    const GameCatalogue catalogue = ParseGameCatalogue(file.Bytes);
    const std::vector<IniLine> lines = IniScanLines(file.Bytes);
    const ListLines at = FindListLines(lines, catalogue.GameSum, out.Warnings);
    CheckGameSum(file, at.Count, out.Warnings);

    // GameSum must not exceed MaxGames here, because i indexes Section and i - 1 indexes Games.
    // Sections beyond GameSum get no entry; FindListLines has dealt with them.
    for (int i = 1; i <= catalogue.GameSum; ++i) {
        const GameEntry& entry = catalogue.Games[static_cast<std::size_t>(i - 1)];
        const GameText game{i, GameSectionName(i), at.Section[static_cast<std::size_t>(i)],
                            file.Bytes, lines};
        GameCheck g;
        g.Number = i;
        // Name and CommandLine are set before the checks run: ResolveGame starts from the command
        // line, and the warnings of ResolveGame and CheckProfile quote the name.
        g.Name = DecodeCatalogueText(entry.GameName);
        g.CommandLine = DecodeCatalogueText(entry.GamePath);
        ResolveGame(game, consoleFolder, workingFolder, g, out.Warnings);
        CheckProfile(game, entry, settings, g, out.Warnings);
        CheckQuotedCommand(game, out.Warnings);
        CheckCutTexts(game, out.Warnings);
        out.Games.push_back(std::move(g));
    }
    return out;
}

namespace {

// The interlocks as the console will watch them, and what they do.
void PrintInterlocks(const MotionSettings& s, std::FILE* out) {
    const InterlockSettings& il = s.Interlocks;
    if (!il.Enabled) {
        Print(out, QStringLiteral("\nInterlocks: none ([INTERLOCKS] is absent): the console "
                                  "does not know whether the restraint, the gate or a stop "
                                  "is closed\n"));
        return;
    }
    // The 20 ms here and the 100 ms below are fixed words of the text, not values taken from the
    // settings, so a change of the timing has to be made here as well.
    Print(out, QStringLiteral("\nInterlocks: Modbus TCP module %1:%2, unit %3, discrete inputs "
                              "read every 20 ms (normally closed: 1 closed, 0 open)\n")
                   .arg(Printable(il.ModbusHost))
                   .arg(il.ModbusPort)
                   .arg(il.UnitId));
    // The names must stand in the order of il.Address, since i indexes both, and there must be one
    // for each of the InterlockInputCount inputs.
    static constexpr const char* names[] = {"Restraint", "Gate", "Occupancy", "LocalStop"};
    for (std::size_t i = 0; i < InterlockInputCount; ++i) {
        // An address that is not set means the input is not watched. One that is set but lies
        // outside 0 to MaxInterlockAddress, such as -1, is shown as always open, which is a
        // different thing: it holds the motion back.
        const auto& a = il.Address[i];
        Print(out, QStringLiteral("  %1 %2\n")
                       .arg(QString::fromLatin1(names[i]), -10)
                       .arg(!a ? QStringLiteral("not watched")
                            : *a < 0 || *a > MaxInterlockAddress
                                ? QStringLiteral("no readable address: always open")
                                : QStringLiteral("input %1").arg(*a)));
    }
    Print(out,
          QStringLiteral(
              "  While any watched input is open, or the module does not answer within 100 ms:\n"
              "    prepare, rise, the self-test, the six-axis test and the jog are refused, and "
              "games' motion is held out.\n"
              "  Restraint, Gate, or the module lost, with the seat up: the seat lowers at once "
              "through the fall ramp.\n"
              "  Occupancy: required before prepare and rise; during a ride only an empty seat "
              "for more than %1 ms lowers it.\n"
              "  LocalStop: the emergency-stop frame leaves at once and with every tick while it "
              "is open; the seat stays where it stands until the operator releases the stop "
              "(取消急停 or a new prepare) with it closed again.\n"
              "  An opening counts at the first reading that shows it; a closing once the input "
              "has read closed for %2 ms. Closing never moves the seat: the operator prepares "
              "again.\n"
              "  A monitored second layer beside the hard-wired emergency stop, never a "
              "replacement for it.\n")
              .arg(il.OccupancyLossMs)
              .arg(il.DebounceMs));
}

} // namespace

// Everything printed that comes from the files or the file system passes
// through Printable.
namespace {

// The seat's API reads its token at start; the check reads it as the API
// would, from the same folder.
void CheckTokenFile(const std::string& settingsPath, SettingsCheck& settings) {
    const MotionSettings& s = settings.Settings;
    if (!s.Remote || s.RemoteTokenFile.empty()) return;
    // "Parameters/NetandMotorconfig.ini" gives "Parameters"; a bare file name gives ".", the
    // working folder.
    const std::size_t slash = settingsPath.find_last_of("/\\");
    const std::string folder =
        slash == std::string::npos ? std::string(".") : settingsPath.substr(0, slash);
    const TokenFile token = ReadTokenFile(s.RemoteTokenFile, folder);
    if (token.Ok) return;
    std::size_t line = 0;
    for (const SettingValue& v : settings.Values)
        if (v.Section == RemoteSection && v.Key == "TokenFile") line = v.Line;
    // Added to the settings' own warnings, so it is printed among the problems and makes the exit
    // code 1. The line stays 0 when TokenFile is not among the listed values.
    settings.Warnings.push_back({line, token.Problem + ": the seat's API does not start"});
}

} // namespace

int PrintConfigReport(const ConsoleFiles& files, const QString& consoleFolder,
                      const QString& workingFolder, std::FILE* out) {
    SettingsCheck settings = CheckSettingsFile(files.Settings);
    // Has to run before the problems are counted and printed, as it may add one.
    CheckTokenFile(files.Settings, settings);
    Print(out, QStringLiteral("Settings: %1\n").arg(Printable(files.Settings)));
    std::size_t width = 0;
    // The 3 stands for the two brackets and the space: a section of 10 letters and a key of 7 take
    // 20 columns. The negative width below aligns the names to the left.
    for (const SettingValue& v : settings.Values)
        width = std::max(width, v.Section.size() + v.Key.size() + 3);
    for (const SettingValue& v : settings.Values) {
        const QString name = QStringLiteral("[%1] %2").arg(Printable(v.Section), Printable(v.Key));
        const QString source =
            v.FromFile ? QStringLiteral("file, line %1").arg(v.Line) : QStringLiteral("default");
        Print(out, QStringLiteral("  %1 = %2  (%3)\n")
                       .arg(name, -static_cast<int>(width))
                       .arg(Printable(v.Value), source));
    }

    PrintInterlocks(settings.Settings, out);

    const CatalogueCheck games = CheckGameCatalogue(files.Catalogue, consoleFolder, workingFolder,
                                                    ReadMotionSettings(files.Settings));
    Print(out, QStringLiteral("\nGame list: %1 (%2 listed)\n")
                   .arg(Printable(files.Catalogue))
                   .arg(games.Games.size()));
    for (const GameCheck& g : games.Games) {
        Print(out, QStringLiteral("  GAME%1  %2\n").arg(g.Number).arg(Printable(g.Name)));
        Print(out, QStringLiteral("         command: %1\n").arg(Printable(g.CommandLine)));
        // A game with a problem gets no program line; its problem follows in the list at the end.
        if (g.Problem.isEmpty())
            Print(out, QStringLiteral("         program: %1\n").arg(Printable(g.Program)));
        Print(out, QStringLiteral("         profile: %1\n").arg(g.Profile));
    }

    // A relative background name is looked up in the working folder. A missing file is stated here
    // but is not counted as a problem, so it leaves the exit code alone.
    const QFileInfo background(QDir(workingFolder), files.Background);
    Print(out,
          background.isFile()
              ? QStringLiteral("\nBackground: %1\n").arg(Printable(background.absoluteFilePath()))
              : QStringLiteral("\nBackground: no %1 in the working folder %2: the window "
                               "will be plain black\n")
                    .arg(Printable(files.Background), Printable(workingFolder)));

    // Notes are for reading and do not count towards the exit code either.
    if (!settings.Notes.empty()) {
        Print(out, QStringLiteral("\nNotes:\n"));
        for (const ConfigFinding& n : settings.Notes)
            Print(
                out,
                QStringLiteral("  %1: %2\n").arg(Where(files.Settings, n.Line), Printable(n.Text)));
    }

    const std::size_t problems = settings.Warnings.size() + games.Warnings.size();
    if (problems == 0) {
        Print(out, QStringLiteral("\nNo problems found.\n"));
        return 0;
    }
    Print(out, QStringLiteral("\nProblems:\n"));
    for (const ConfigFinding& w : settings.Warnings)
        Print(out,
              QStringLiteral("  %1: %2\n").arg(Where(files.Settings, w.Line), Printable(w.Text)));
    for (const ConfigFinding& w : games.Warnings)
        Print(out,
              QStringLiteral("  %1: %2\n").arg(Where(files.Catalogue, w.Line), Printable(w.Text)));
    Print(out, QStringLiteral("%1 problem%2 found.\n").arg(problems).arg(problems == 1 ? "" : "s"));
    return 1;
}

// The log may be a terminal too.
void LogSettingsWarnings(const std::string& settingsPath) {
    // The loop runs over a member of the returned temporary, which keeps the whole result alive
    // until the loop ends. noquote stops the stream from putting the text in quotes and escaping
    // it.
    for (const ConfigFinding& w : CheckSettingsFile(settingsPath).Warnings)
        qCWarning(ConfigLog).noquote()
            << Where(settingsPath, w.Line) + QStringLiteral(": ") + Printable(w.Text);
}

void LogCatalogueWarnings(const std::string& cataloguePath, const QString& consoleFolder,
                          const QString& workingFolder, const std::string& settingsPath) {
    std::string settings = settingsPath;
    if (settings.empty()) {
        // "Parameters/GameInfo.ini" gives the settings file in "Parameters/"; a catalogue path
        // without a slash gives the bare settings name, looked up in the working folder.
        const std::size_t slash = cataloguePath.rfind('/');
        settings =
            (slash == std::string::npos ? std::string() : cataloguePath.substr(0, slash + 1)) +
            SettingsFileName;
    }
    for (const ConfigFinding& w : CheckGameCatalogue(cataloguePath, consoleFolder, workingFolder,
                                                     ReadMotionSettings(settings))
                                      .Warnings)
        qCWarning(ConfigLog).noquote()
            << Where(cataloguePath, w.Line) + QStringLiteral(": ") + Printable(w.Text);
}

} // namespace kestrel
