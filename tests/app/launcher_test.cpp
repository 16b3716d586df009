#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "support/console_fixture.h"
#include "ui/dialog_template.h"

namespace kestrel::test {
namespace {

class GameLauncher : public ConsoleTest {
  protected:
    QString Record() const { return Path("argv.txt"); }

    // A game that writes its arguments and working folder, one line a start.
    void WriteRecorder() {
        WriteFile(Path("record.sh"),
                  "#!/bin/sh\n{ for a in \"$@\"; do printf '%s|' \"$a\"; done; pwd; } >> \"" +
                      Record().toStdString() + "\"\n");
        QFile::setPermissions(Path("record.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList RecordedLines() const {
        QFile f(Record());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    QListWidget* List() const { return ControlAs<QListWidget>(ctl::GameList); }
    void ClickEntry(int row) {
        QListWidget* list = List();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }
};

TEST_F(GameLauncher, ListShowsTheCountedGamesInOrder) {
    struct Case {
        std::string File;
        QStringList Names;
    };
    const std::string gb = "\xd5\xfd\xcf\xd2"; // "正弦" in GB18030
    std::string many = "[GAME]\nGameSum=9\n";
    for (int i = 1; i <= 8; ++i)
        many += "[GAME" + std::to_string(i) + "]\nGameName=N" + std::to_string(i) + "\n";
    const Case cases[] = {
        {many, {"N1", "N2", "N3", "N4", "N5", "N6"}},
        {"[GAME]\nGameSum=-3\n[GAME1]\nGameName=A\n", {}},
        {"[GAME]\nGameSum=2\n[GAME1]\nGameName=Zeta\n[GAME2]\nGameName=" + gb +
             "\n[GAME3]\nGameName=Third\n",
         {"Zeta", QStringLiteral("正弦")}},
        {"[GAME]\nGameSum=2\n[GAME1]\nGameName=\n", {"", ""}}, // missing keys: empty entries
    };
    for (const Case& k : cases) {
        catalogue_ = k.File;
        Start();
        QStringList shown;
        for (int i = 0; i < List()->count(); ++i)
            shown << List()->item(i)->text();
        EXPECT_EQ(shown, k.Names) << k.File;
        dlg_.reset();
    }
}

TEST_F(GameLauncher, MissingCatalogueListsNothing) {
    Start();
    ASSERT_TRUE(QFile::remove(Path("GameInfo.ini")));
    dlg_ = std::make_unique<ConsoleUnderTest>(Files());
    dlg_->Initialise();
    EXPECT_EQ(List()->count(), 0);
    EXPECT_EQ(dlg_->Games.Catalogue().GameSum, 0);
    EXPECT_TRUE(dlg_->Messages.empty());
}

TEST_F(GameLauncher, EveryChoiceStartsItsGameWithItsArguments) {
    ASSERT_TRUE(folder_.isValid());
    const std::string recorder = Path("record.sh").toStdString();
    catalogue_ = "[GAME]\nGameSum=2\n[GAME1]\nGameName=Zeta\nGamePath=" + recorder +
                 " zeta\n[GAME2]\nGameName=Alpha\nGamePath=" + recorder +
                 " --axis z \"two words\"\n";
    Start();
    WriteRecorder();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));

    ClickEntry(1);
    EXPECT_EQ(dlg_->SelectedGame(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 1, 5000);
    EXPECT_EQ(RecordedLines()[0], QStringLiteral("--axis|z|two words|") + QDir::currentPath());

    // Choosing the selected entry again starts another instance.
    ClickEntry(1);
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 2, 5000);
    ClickEntry(0);
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 3, 5000);
    EXPECT_EQ(RecordedLines()[2], QStringLiteral("zeta|") + QDir::currentPath());
    EXPECT_EQ(dlg_->SelectedGame(), 0);
}

TEST_F(GameLauncher, NothingSelectedOrNothingToStartIsPassedOver) {
    catalogue_ =
        "[GAME]\nGameSum=3\n[GAME1]\nGameName=A\n[GAME2]\nGameName=B\nGamePath=/no/such/game -x\n"
        "[GAME3]\nGameName=C\nGamePath=" +
        Path("record.sh").toStdString() + "\n";
    Start();
    WriteRecorder();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    ClickEntry(0); // empty command line
    ClickEntry(1); // a program that does not exist
    EXPECT_EQ(dlg_->SelectedGame(), 1);
    EXPECT_TRUE(dlg_->Messages.empty());
    List()->clearSelection(); // a selection notification with nothing selected
    EXPECT_EQ(dlg_->SelectedGame(), 0);
    ClickEntry(2);
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 1, 5000); // only the one that exists
    EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(GameLauncher, AGameThatCannotStartSaysSo) {
    ASSERT_TRUE(folder_.isValid());
    WriteFile(Path("plain.sh"), "#!/bin/sh\n");
    QFile::setPermissions(Path("plain.sh"), QFile::ReadOwner | QFile::WriteOwner);
    WriteFile(Path("orphan.sh"), "#!/no/such/interpreter\n");
    QFile::setPermissions(Path("orphan.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string cases[] = {
        "/no/such/game -x",               // missing
        Path("plain.sh").toStdString(),   // not executable
        folder_.path().toStdString(),     // a folder
        Path("orphan.sh").toStdString(),  // executable, but the start fails
        "kestrel-no-such-game --rate 60", // neither beside the console nor on the PATH
        "",                               // nothing to start
    };
    for (const std::string& command : cases) {
        catalogue_ = "[GAME]\nGameSum=1\n[GAME1]\nGameName=G\nGamePath=" + command + "\n";
        Start();
        WriteRecorder();
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        ClickEntry(0);
        EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("游戏无法启动"))
            << command;
        EXPECT_TRUE(dlg_->Messages.empty());
        dlg_.reset();
    }
    // A game that starts leaves the status line alone.
    catalogue_ =
        "[GAME]\nGameSum=1\n[GAME1]\nGameName=G\nGamePath=" + Path("record.sh").toStdString() +
        "\n";
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    ClickEntry(0);
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 1, 5000);
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("未准备好"));
}

} // namespace
} // namespace kestrel::test
