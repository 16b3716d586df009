#pragma once
// Starts the games of the catalogue when the operator chooses them, each as
// a process of its own, never through a shell, in the console's working
// folder.
#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "app/game_catalogue.h"

namespace kestrel {

class ConsoleWindow;

class GameLauncher : public QObject {
    Q_OBJECT
  public:
    // Bare program names are looked up in consoleFolder first; games start
    // in workingFolder.
    GameLauncher(QString consoleFolder, QString workingFolder, QObject* parent = nullptr);

    // Reads the catalogue; a missing file lists no game.
    void Load(const std::string& cataloguePath);
    const GameCatalogue& Catalogue() const { return catalogue_; }
    // The names as the list shows them, in catalogue order.
    QStringList Names() const;
    // "name<TAB>command line" for each game, for the recordings' header.
    std::vector<std::string> ForRecordings() const;

    // Starts game `index` (0 for GAME1); false, logged and reported through
    // launchFailed, when it cannot start.
    bool Launch(int index);

  signals:
    void launchFailed(int index, const QString& problem);

  private:
    QString consoleFolder_;
    QString workingFolder_;
    GameCatalogue catalogue_;
};

// The window's list shows the launcher's games, a choice starts one, and a
// game that cannot start shows on the status line.
void ConnectGameList(ConsoleWindow& window, GameLauncher& launcher);

} // namespace kestrel
