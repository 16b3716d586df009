#include "app/game_catalogue.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <algorithm>

#include "app/game_list_schema.h"
#include "core/ini_reader.h"
#include "service/gb18030_text.h"

namespace kestrel {

GameCatalogue ParseGameCatalogue(std::string_view file) {
    const GameListLayout& schema = GameListSchema();
    GameCatalogue c;
    const GameListField& count = schema.Count;
    c.GameSum = std::clamp(GameNumberValue(count, IniLookup(file, schema.ListSection, count.Key)),
                           count.Lowest, count.Highest);
    for (std::int32_t i = 1; i <= c.GameSum; ++i) {
        const std::string section = GameSectionName(i);
        GameEntry& g = c.Games[static_cast<std::size_t>(i - 1)];
        for (const GameListField& f : schema.GameKeys)
            ApplyGameField(f, IniLookup(file, section, f.Key), g);
    }
    return c;
}

namespace {

// Length of the bytes without a trailing UTF-8 sequence that was started but
// not finished (at most three bytes), as the length cut leaves it.
std::size_t WithoutCutSequence(std::string_view b) {
    // Walks back to the byte that starts the last character. For "ab" followed by E4 B8, the
    // second step finds E4, which needs 3 bytes but has 2, so length 2 is returned. A complete
    // last character, or no start byte within three, leaves the length as it was.
    for (std::size_t back = 1; back <= 3 && back <= b.size(); ++back) {
        const auto c = static_cast<unsigned char>(b[b.size() - back]);
        if ((c & 0xC0) == 0x80) continue; // continuation byte: look further back
        const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return need > back ? b.size() - back : b.size();
    }
    return b.size();
}

bool DecodeUtf8(std::string_view bytes, QString& out) {
    // Stateless makes an unfinished character at the end count as an error instead of being held
    // back for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    out = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !utf8.hasError();
}

} // namespace

QString DecodeCatalogueText(std::string_view bytes) {
    QString text;
    if (DecodeUtf8(bytes, text)) return text;
    if (bytes.size() == GameTextCapacity - 1 &&
        DecodeUtf8(bytes.substr(0, WithoutCutSequence(bytes)), text))
        return text;
    // GB18030 holds all of GBK, the code page the catalogues were written
    // in; without a converter the text stays as UTF-8 read it.
    DecodeGb18030(bytes, text);
    return text;
}

QStringList GameCommand(const QString& commandLine, const QString& consoleFolder) {
    QStringList parts = QProcess::splitCommand(commandLine);
    // A path, not a name: on Windows its folders may be set off with backslashes.
    if (parts.isEmpty() || QDir::fromNativeSeparators(parts.front()).contains(u'/')) return parts;
    // Looked for as the system looks for programs, in the console's folder
    // alone: on Windows also with the .exe that a command line leaves out.
    const QString beside = QStandardPaths::findExecutable(parts.front(), {consoleFolder});
    if (!beside.isEmpty()) parts.front() = beside;
    return parts;
}

GameStart ResolveGameStart(const QString& commandLine, const QString& consoleFolder,
                           const QString& workingFolder) {
    GameStart start;
    QStringList command = GameCommand(commandLine, consoleFolder);
    if (command.isEmpty()) {
        start.Problem = QStringLiteral("no command line: choosing it starts nothing");
        return start;
    }
    const QString program = QDir::fromNativeSeparators(command.takeFirst());
    start.Arguments = command;
    if (program.contains(u'/')) {
        // A relative path is started from the working folder.
        const QFileInfo f(QDir(workingFolder), program);
        start.Program = QDir::cleanPath(f.absoluteFilePath());
        if (!f.exists())
            start.Problem = QStringLiteral("%1 does not exist").arg(start.Program);
        else if (!f.isFile())
            start.Problem = QStringLiteral("%1 is not a file").arg(start.Program);
        else if (!f.isExecutable())
            start.Problem = QStringLiteral("%1 is not executable").arg(start.Program);
        return start;
    }
    start.Program = QStandardPaths::findExecutable(program);
    if (start.Program.isEmpty()) {
        start.Program = program;
        start.Problem = QStringLiteral("%1 is found neither beside the console (%2) nor on PATH")
                            .arg(program, QDir::cleanPath(consoleFolder));
    }
    return start;
}

} // namespace kestrel
