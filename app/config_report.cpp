#include "app/config_report.h"

#include "service/log_categories.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "app/console_files.h"
#include "app/game_catalogue.h"
#include "core/ini_reader.h"

namespace kestrel {

Q_LOGGING_CATEGORY(ConfigLog, "kestrel.config")

namespace {

void Print(std::FILE* out, const QString& text) {
    std::fputs(text.toUtf8().constData(), out);
}

QString Printable(const QString& text) {
    return PrintableText(text);
}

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
    if (name.size() < 5 || !IniSameName(name.substr(0, 4), "GAME")) return -1;
    int n = 0;
    for (const char c : name.substr(4)) {
        if (c < '0' || c > '9' || n > 1000) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

CatalogueCheck CheckGameCatalogue(const std::string& path, const QString& consoleFolder,
                                  const QString& workingFolder, const MotionSettings& settings) {
    CatalogueCheck out;
    const auto warn = [&out](std::size_t line, const QString& text) {
        out.Warnings.push_back({line, text.toStdString()});
    };
    const IniFile file = ReadIniFile(path);
    out.FileRead = file.State == IniFile::State::Read;
    switch (file.State) {
    case IniFile::State::Read:
        break;
    case IniFile::State::Missing:
        warn(0, QStringLiteral("the game list is missing: no game is listed"));
        break;
    case IniFile::State::Unreadable:
        warn(0, QStringLiteral("the game list cannot be read: no game is listed"));
        break;
    case IniFile::State::TooLarge:
        warn(0, QStringLiteral("the game list is larger than %1 MiB: none of it is read and no "
                               "game is listed")
                    .arg(MaxIniFileBytes >> 20));
        break;
    }
    const std::string& text = file.Bytes;
    const GameCatalogue catalogue = ParseGameCatalogue(text);
    const std::vector<IniLine> lines = IniScanLines(text);

    std::size_t sumLine = 0;
    std::array<std::size_t, MaxGames + 1> sectionLine{};
    for (const IniLine& l : lines) {
        if (l.Kind == IniLine::Kind::Key && sumLine == 0 && IniSameSection(l.Section, "GAME") &&
            IniSameName(l.Key, "GameSum"))
            sumLine = l.Number;
        if (l.Kind != IniLine::Kind::Section) continue;
        const std::string written = IniSectionName(l.Section);
        const int n = GameSectionNumber(written);
        if (n < 0) continue;
        const QString name = QString::fromStdString(written);
        if (n == 0 || n > MaxGames)
            warn(l.Number,
                 QStringLiteral("[%1] is never read: the list holds GAME1 to GAME6").arg(name));
        else if (n > catalogue.GameSum && sectionLine[static_cast<std::size_t>(n)] == 0)
            warn(l.Number, QStringLiteral("[%1] is not listed: GameSum is %2")
                               .arg(name)
                               .arg(catalogue.GameSum));
        if (n >= 1 && n <= MaxGames && sectionLine[static_cast<std::size_t>(n)] == 0)
            sectionLine[static_cast<std::size_t>(n)] = l.Number;
    }
    const std::int32_t sum = IniReadInt(text, "GAME", "GameSum", 0);
    if (out.FileRead && !IniLookup(text, "GAME", "GameSum"))
        warn(0, QStringLiteral("[GAME] has no GameSum: no game is listed"));
    else if (sum < 0)
        warn(sumLine, QStringLiteral("GameSum %1: no game is listed").arg(sum));
    else if (sum > MaxGames)
        warn(sumLine, QStringLiteral("GameSum %1: only GAME1 to GAME6 are listed").arg(sum));

    for (int i = 1; i <= catalogue.GameSum; ++i) {
        const GameEntry& entry = catalogue.Games[static_cast<std::size_t>(i - 1)];
        GameCheck g;
        g.Number = i;
        g.Name = DecodeCatalogueText(entry.GameName);
        g.CommandLine = DecodeCatalogueText(entry.GamePath);
        if (sectionLine[static_cast<std::size_t>(i)] == 0)
            g.Problem = QStringLiteral("[GAME%1] is missing: the list shows an empty entry").arg(i);
        else {
            GameStart start = ResolveGameStart(g.CommandLine, consoleFolder, workingFolder);
            g.Program = start.Program;
            g.Problem = start.Problem;
        }
        if (!g.Problem.isEmpty())
            warn(sectionLine[static_cast<std::size_t>(i)],
                 QStringLiteral("GAME%1 \"%2\": %3").arg(i).arg(g.Name, g.Problem));
        // The list keeps what the platform's reader kept; say when that is
        // less than was written.
        const std::string section = "GAME" + std::to_string(i);
        const std::size_t gameLine = sectionLine[static_cast<std::size_t>(i)];
        std::vector<std::string> problems;
        const MotionProfile profile = ResolveGameProfile(entry.Profile, settings, &problems);
        g.Profile = entry.Profile.Any() ? QString::fromStdString(DescribeProfile(profile))
                                        : QStringLiteral("none");
        for (const std::string& p : problems) {
            // Each problem names its key first: point at that key's line.
            const std::string key = p.substr(0, p.find('='));
            const std::size_t line = KeyLine(lines, gameLine, key);
            warn(line != 0 ? line : gameLine,
                 QStringLiteral("GAME%1 \"%2\": %3").arg(i).arg(g.Name, QString::fromStdString(p)));
        }
        // A value in one pair of double quotes from end to end loses that
        // pair to the reader, so a quoted program with a quoted last
        // argument comes apart; one more pair around it all keeps it.
        const auto quotedBothEnds = [](std::string_view v) {
            return v.size() >= 2 && v.front() == '"' && v.back() == '"';
        };
        if (const std::size_t line = KeyLine(lines, gameLine, "GamePath"); line != 0) {
            for (const IniLine& l : lines) {
                const std::string_view kept = IniUnquote(l.Value);
                if (l.Number != line || !quotedBothEnds(l.Value) ||
                    kept.find('"') == std::string_view::npos || quotedBothEnds(kept))
                    continue;
                warn(line, QStringLiteral("GAME%1 GamePath starts and ends with a double quote: "
                                          "the reader drops both, and the command line becomes "
                                          "%2; write one more pair of double quotes around the "
                                          "whole value")
                               .arg(i)
                               .arg(Printable(IniUnquote(l.Value))));
            }
        }
        for (const char* key : {"GameName", "GamePath"}) {
            const std::optional<std::string_view> written = IniLookup(text, section, key);
            if (written && written->size() >= GameTextCapacity)
                warn(KeyLine(lines, sectionLine[static_cast<std::size_t>(i)], key),
                     QStringLiteral("GAME%1 %2 is %3 bytes long: only its first %4 are used")
                         .arg(i)
                         .arg(QLatin1String(key))
                         .arg(written->size())
                         .arg(GameTextCapacity - 1));
        }
        out.Games.push_back(std::move(g));
    }
    return out;
}

// Everything printed that comes from the files or the file system passes
// through Printable.
int PrintConfigReport(const ConsoleFiles& files, const QString& consoleFolder,
                      const QString& workingFolder, std::FILE* out) {
    const SettingsCheck settings = CheckSettingsFile(files.Settings);
    Print(out, QStringLiteral("Settings: %1\n").arg(Printable(files.Settings)));
    std::size_t width = 0;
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

    const CatalogueCheck games = CheckGameCatalogue(files.Catalogue, consoleFolder, workingFolder,
                                                    ReadMotionSettings(files.Settings));
    Print(out, QStringLiteral("\nGame list: %1 (%2 listed)\n")
                   .arg(Printable(files.Catalogue))
                   .arg(games.Games.size()));
    for (const GameCheck& g : games.Games) {
        Print(out, QStringLiteral("  GAME%1  %2\n").arg(g.Number).arg(Printable(g.Name)));
        Print(out, QStringLiteral("         command: %1\n").arg(Printable(g.CommandLine)));
        if (g.Problem.isEmpty())
            Print(out, QStringLiteral("         program: %1\n").arg(Printable(g.Program)));
        Print(out, QStringLiteral("         profile: %1\n").arg(g.Profile));
    }

    const QFileInfo background(QDir(workingFolder), files.Background);
    Print(out,
          background.isFile()
              ? QStringLiteral("\nBackground: %1\n").arg(Printable(background.absoluteFilePath()))
              : QStringLiteral("\nBackground: no %1 in the working folder %2: the window "
                               "will be plain black\n")
                    .arg(Printable(files.Background), Printable(workingFolder)));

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
    for (const ConfigFinding& w : CheckSettingsFile(settingsPath).Warnings)
        qCWarning(ConfigLog).noquote()
            << Where(settingsPath, w.Line) + QStringLiteral(": ") + Printable(w.Text);
}

void LogCatalogueWarnings(const std::string& cataloguePath, const QString& consoleFolder,
                          const QString& workingFolder, const std::string& settingsPath) {
    std::string settings = settingsPath;
    if (settings.empty()) {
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
