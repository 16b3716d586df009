#include "app/game_launcher.h"

#include <QProcess>

#include "core/ini_reader.h"
#include "session/log_categories.h"
#include "ui/console_window.h"

namespace kestrel {

GameLauncher::GameLauncher(QString consoleFolder, QString workingFolder, QObject* parent)
    : QObject(parent), consoleFolder_(std::move(consoleFolder)),
      workingFolder_(std::move(workingFolder)) {}

void GameLauncher::Load(const std::string& cataloguePath) {
    catalogue_ = ParseGameCatalogue(ReadFileBytes(cataloguePath).value_or(std::string()));
}

QStringList GameLauncher::Names() const {
    QStringList names;
    for (std::int32_t i = 0; i < catalogue_.GameSum; ++i)
        names << DecodeCatalogueText(catalogue_.Games[static_cast<std::size_t>(i)].GameName);
    return names;
}

std::vector<std::string> GameLauncher::ForRecordings() const {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < catalogue_.GameSum; ++i) {
        const GameEntry& g = catalogue_.Games[static_cast<std::size_t>(i)];
        out.push_back((DecodeCatalogueText(g.GameName) + u'\t' + DecodeCatalogueText(g.GamePath))
                          .toStdString());
    }
    return out;
}

bool GameLauncher::Launch(int index) {
    if (index < 0 || index >= catalogue_.GameSum) return false;
    const GameEntry& game = catalogue_.Games[static_cast<std::size_t>(index)];
    const QString name = DecodeCatalogueText(game.GameName);
    GameStart start =
        ResolveGameStart(DecodeCatalogueText(game.GamePath), consoleFolder_, workingFolder_);
    QProcess process;
    process.setProgram(start.Program);
    process.setArguments(start.Arguments);
    process.setWorkingDirectory(workingFolder_);
    qint64 pid = 0;
    if (start.Problem.isEmpty() && !process.startDetached(&pid))
        start.Problem =
            start.Program + QStringLiteral(" failed to start: ") + process.errorString();
    if (!start.Problem.isEmpty()) {
        qCWarning(GamesLog, "game %d \"%s\" cannot be started: %s", index + 1, qUtf8Printable(name),
                  qUtf8Printable(start.Problem));
        emit launchFailed(index, start.Problem);
        return false;
    }
    qCInfo(GamesLog, "game %d \"%s\" started: %s (process %lld)", index + 1, qUtf8Printable(name),
           qUtf8Printable(start.Program), static_cast<long long>(pid));
    return true;
}

void ConnectGameList(ConsoleWindow& window, GameLauncher& launcher) {
    window.SetGameNames(launcher.Names());
    QObject::connect(&window, &ConsoleWindow::gameChosen, &launcher, &GameLauncher::Launch);
    QObject::connect(&launcher, &GameLauncher::launchFailed, &window,
                     [&window] { window.ShowGameStartFailed(); });
}

} // namespace kestrel
