/*
 * Drives the launcher through the console dialog, with shell scripts playing the games. A test
 * sets catalogue_ before Start, which builds the dialog from it, then chooses a game by mouse or
 * calls Launch. Results are read from files the scripts write, the gameEnded signal, the status
 * line and the profile held by the dialog's controller. Scripts and test keep in step through flag
 * files and bounded waits, so the order of events does not hang on the speed of the machine.
 */
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "support/console_fixture.h"
#include "ui/dialog_template.h"

namespace kestrel::test {
namespace {

// The fixture has the same name as the class under test and hides it in this namespace, which is
// why the signal below is written as kestrel::GameLauncher::gameEnded.
class GameLauncher : public ConsoleTest {
  protected:
    QString Record() const { return Path("argv.txt"); }

    // A game that writes its arguments and working folder, one line a start.
    void WriteRecorder() {
        // A bar after each argument shows where it ends, which a space would not: --axis z "two
        // words" is recorded as --axis|z|two words| and then the folder. The script appends, so
        // the number of lines is the number of starts.
        WriteFile(Path("record.sh"),
                  "#!/bin/sh\n{ for a in \"$@\"; do printf '%s|' \"$a\"; done; pwd; } >> \"" +
                      Record().toStdString() + "\"\n");
        QFile::setPermissions(Path("record.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QStringList RecordedLines() const {
        QFile f(Record());
        // No file yet means no start yet. The empty list lets callers poll this while a game is
        // starting.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Looked up at each call instead of kept, since several tests replace or reset the dialog.
    QListWidget* List() const { return ControlAs<QListWidget>(ctl::GameList); }
    // The click goes to the viewport, because that is the widget of an item view that receives the
    // mouse and visualItemRect is in its coordinates. The tests show the dialog first, so that the
    // rows are laid out.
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
    // The rows cover a count above the limit, a negative count, a section beyond the count, and
    // counted games without a name, which still take one entry each.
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
        // The dialog is ended before the next Start builds one from the next catalogue.
        dlg_.reset();
    }
}

TEST_F(GameLauncher, MissingCatalogueListsNothing) {
    Start();
    // Start has put a catalogue in the folder, so it is removed and a second dialog is built by
    // hand on the same files.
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
    // The catalogue already names the script, but the script has to exist only by the time an
    // entry is clicked.
    WriteRecorder();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));

    ClickEntry(1);
    EXPECT_EQ(dlg_->SelectedGame(), 1);
    // The script runs in a process of its own, so its line is waited for. Waiting before the next
    // click also fixes the order: the third line can only come from the third click.
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 1, 5000);
    // The folder is the one the console runs in, not the one the script lies in.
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
    // The selection moves to the clicked entry even though its program cannot be started.
    EXPECT_EQ(dlg_->SelectedGame(), 1);
    EXPECT_TRUE(dlg_->Messages.empty());
    List()->clearSelection(); // a selection notification with nothing selected
    // 0 is also the index of the first entry, so SelectedGame alone does not tell "none" from
    // "first".
    EXPECT_EQ(dlg_->SelectedGame(), 0);
    ClickEntry(2);
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 1, 5000); // only the one that exists
    EXPECT_TRUE(dlg_->isVisible());
}

TEST_F(GameLauncher, AGameThatCannotStartSaysSo) {
    ASSERT_TRUE(folder_.isValid());
    WriteFile(Path("plain.sh"), "#!/bin/sh\n");
    QFile::setPermissions(Path("plain.sh"), QFile::ReadOwner | QFile::WriteOwner);
    // The execute bit is set, so looking at the file finds nothing wrong; it is the start that
    // fails, when the system does not find the interpreter.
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
    // Each command gets a new dialog, so a status text left by the case before cannot satisfy the
    // check.
    for (const std::string& command : cases) {
        catalogue_ = "[GAME]\nGameSum=1\n[GAME1]\nGameName=G\nGamePath=" + command + "\n";
        Start();
        WriteRecorder();
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        ClickEntry(0);
        // Read without waiting: the failure has to be on the status line by the time the click
        // returns.
        EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("游戏无法启动"))
            << command;
        EXPECT_TRUE(dlg_->Messages.empty());
        dlg_.reset();
    }
    // A game that starts leaves the status line alone.
    catalogue_ =
        "[GAME]\nGameSum=1\n[GAME1]\nGameName=G\nGamePath=" + Path("record.sh").toStdString() +
        "\n";
    // The recorder script written in the loop is still in the folder, which outlives the dialogs.
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    ClickEntry(0);
    // Waits for the script's line first, so that the status is read after the game has really run.
    QTRY_COMPARE_WITH_TIMEOUT(RecordedLines().size(), 1, 5000);
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("未准备好"));
}

// The launcher follows each game to its end: an error or a signal within
// three seconds is a game that could not start; the game's profile holds
// from the choice to the end.
TEST_F(GameLauncher, EachGameIsFollowedToItsEnd) {
    // How is the beginning of the description that gameEnded carries as its third argument. The
    // same "exit 1" is a failed start after 0 ms but not after GameEarlyEndMs, so the limit itself
    // is already outside the early span. Exit code 0 is no failure, however soon it comes.
    struct Case {
        const char* Name;
        const char* Script;
        qint64 RunsMs; // on the launcher's clock
        const char* How;
        bool CannotStart;
    } cases[] = {
        {"exit code 1 at once", "exit 1", 0, "exit code 1", true},
        {"a signal at once", "kill -TERM $$", 100, "killed by signal 15", true},
        {"exit code 0 at once", "exit 0", 0, "exit code 0", false},
        {"exit code 1 after three seconds", "exit 1", GameEarlyEndMs, "exit code 1", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        ASSERT_TRUE(folder_.isValid());
        // The game waits (a bounded while) for the test to let it end, so
        // that the clock can be set between its start and its end.
        const std::string go = Path("go").toStdString();
        // A flag left by the case before would let this game end at once.
        QFile::remove(Path("go"));
        // 400 rounds of 0.05 s make about 20 s, after which the script goes on by itself, so a
        // failed test leaves no game waiting for ever.
        WriteFile(Path("game.sh"), "#!/bin/sh\ni=0\nwhile [ ! -e '" + go +
                                       "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n" +
                                       k.Script + "\n");
        QFile::setPermissions(Path("game.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        catalogue_ =
            "[GAME]\nGameSum=1\n[GAME1]\nGameName=G\nGamePath=" + Path("game.sh").toStdString() +
            "\nMotionPercent=50\n";
        Start();
        qint64 now = 1000;
        // The launcher reads now through this reference, so adding to now passes the three seconds
        // without waiting. It is set before the click because the start time is taken from it, and
        // the dialog is reset at the end of the round, while now still exists.
        dlg_->Games.SetClock([&now] { return now; });
        QSignalSpy ended(&dlg_->Games, &kestrel::GameLauncher::gameEnded);
        dlg_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
        ClickEntry(0);
        // Checked right after the click: the game counts as running, and its profile holds,
        // without a turn of the event loop in between.
        ASSERT_EQ(dlg_->Games.Running(), 1u);
        ASSERT_TRUE(dlg_->Ctl().GameProfile()) << "the profile holds before the first message";
        EXPECT_EQ(dlg_->Ctl().GameProfile()->MotionPercent, 50);
        // The clock moves before the flag is written. The other way round, the game could end
        // while the clock still showed its start time.
        now += k.RunsMs;
        WriteFile(Path("go"), "");
        ASSERT_TRUE(ended.wait(10000));
        EXPECT_TRUE(ended.at(0).at(2).toString().startsWith(QString::fromUtf8(k.How)))
            << ended.at(0).at(2).toString().toStdString();
        EXPECT_EQ(dlg_->Games.Running(), 0u);
        EXPECT_FALSE(dlg_->Ctl().GameProfile()) << "released at the end";
        EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(),
                  k.CannotStart ? QStringLiteral("游戏无法启动") : QStringLiteral("未准备好"));
        dlg_.reset();
    }
}

TEST_F(GameLauncher, AnEarlierGameEndingLeavesTheLaterGamesProfile) {
    ASSERT_TRUE(folder_.isValid());
    // Writes a script that waits for a flag file of its own and returns the flag's path. Writing
    // that file ends just this game, so the test decides which of the two ends first.
    const auto waiter = [this](const char* name) {
        const std::string flag = Path(name).toStdString() + ".go";
        WriteFile(Path(name), "#!/bin/sh\ni=0\nwhile [ ! -e '" + flag +
                                  "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n");
        QFile::setPermissions(Path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return QString::fromStdString(flag);
    };
    const QString endA = waiter("a.sh");
    const QString endB = waiter("b.sh");
    catalogue_ = "[GAME]\nGameSum=2\n[GAME1]\nGameName=A\nGamePath=" + Path("a.sh").toStdString() +
                 "\nMotionPercent=50\n[GAME2]\nGameName=B\nGamePath=" + Path("b.sh").toStdString() +
                 "\nMotionPercent=80\nLowPulses=2000\n";
    Start();
    QSignalSpy ended(&dlg_->Games, &kestrel::GameLauncher::gameEnded);
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    ClickEntry(0);
    ClickEntry(1);
    ASSERT_TRUE(dlg_->Ctl().GameProfile());
    // The later choice replaces the profile of the earlier one while both games run: 80 from B, no
    // longer 50 from A.
    EXPECT_EQ(dlg_->Ctl().GameProfile()->MotionPercent, 80);
    WriteFile(endA, "");
    ASSERT_TRUE(ended.wait(10000));
    ASSERT_TRUE(dlg_->Ctl().GameProfile()) << "A's end is not B's";
    // LowPulses stands in B's section only, so this shows that B's own profile is still held after
    // A has ended.
    EXPECT_EQ(dlg_->Ctl().GameProfile()->LowPulses, 2000);
    WriteFile(endB, "");
    // wait returns on a new signal, so A's end, already received, does not count for B.
    ASSERT_TRUE(ended.wait(10000));
    EXPECT_FALSE(dlg_->Ctl().GameProfile());
}

// What a game's processes are to the console once the launcher is gone: a
// store's launcher starts the real game and exits, and the game runs, its
// profile holding, until the last of its processes ends; every one of them
// is reaped.
TEST_F(GameLauncher, AGameRunsUntilTheLastOfItsProcessesEnds) {
    ASSERT_TRUE(folder_.isValid());
    const std::string go = Path("go").toStdString();
    const std::string child = Path("child.sh").toStdString();
    // Both scripts write their process number to a file, so that the test can look for them under
    // /proc.
    const std::string childPid = Path("child.pid").toStdString();
    const std::string leaderPid = Path("leader.pid").toStdString();
    // The real game: it waits (a bounded while) for the test to let it end.
    WriteFile(Path("child.sh"), "#!/bin/sh\necho $$ > '" + childPid + "'\ni=0\nwhile [ ! -e '" +
                                    go +
                                    "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n");
    QFile::setPermissions(Path("child.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The cases differ in what still ties the child to the launcher. setsid takes it out of the
    // launcher's session and process group, and a helper that has ended is no longer there as its
    // parent, so neither tie is enough to follow the game.
    struct Case {
        const char* Name;
        std::string Starts; // how the launcher starts the child
        const char* Exit;
    } cases[] = {
        {"started in the background", "'" + child + "' &", "exit 0"},
        {"in a session of its own", "setsid '" + child + "' &", "exit 0"},
        {"by a helper that ended before the launcher", "sh -c \"'" + child + "' & exit 0\"",
         "exit 0"},
        {"by a launcher that then fails", "'" + child + "' &", "exit 1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        // Process numbers left by the case before would end the waits below too early, and an old
        // flag would end the new child at once.
        for (const std::string& f : {go, childPid, leaderPid})
            QFile::remove(QString::fromStdString(f));
        // The launcher writes its own number only after the child's file has content, waiting at
        // most about 10 s for it. Once leader.pid is filled, both numbers can be read.
        WriteFile(Path("launcher.sh"), "#!/bin/sh\n" + k.Starts + "\ni=0\nwhile [ ! -s '" +
                                           childPid +
                                           "' ] && [ $i -lt 200 ]; do sleep 0.05; "
                                           "i=$((i+1)); done\necho $$ > '" +
                                           leaderPid + "'\n" + k.Exit + "\n");
        QFile::setPermissions(Path("launcher.sh"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        catalogue_ = "[GAME]\nGameSum=1\n[GAME1]\nGameName=G\nGamePath=" +
                     Path("launcher.sh").toStdString() + "\nMotionPercent=50\n";
        Start();
        QSignalSpy ended(&dlg_->Games, &kestrel::GameLauncher::gameEnded);
        // Launched by index, without a click, so the dialog need not be shown.
        ASSERT_TRUE(dlg_->Games.Launch(0));
        // Gives nothing for a file that is missing or still empty, so that it can be polled.
        const auto pidIn = [](const std::string& file) {
            QFile f(QString::fromStdString(file));
            return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!pidIn(leaderPid).isEmpty(), 10000);
        const QByteArray leader = pidIn(leaderPid), game = pidIn(childPid);
        // The launcher is reaped; its child, handed to the console, is followed.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists("/proc/" + leader), 10000);
        ASSERT_TRUE(QFile::exists("/proc/" + game));
        EXPECT_EQ(ended.count(), 0) << "the game ended with its launcher";
        EXPECT_EQ(dlg_->Games.Running(), 1u);
        // The launcher no longer counts; the one process left is the child.
        EXPECT_EQ(dlg_->Games.Processes(1), 1u);
        ASSERT_TRUE(dlg_->Ctl().GameProfile()) << "the profile left with the launcher";
        EXPECT_EQ(dlg_->Ctl().GameProfile()->MotionPercent, 50);

        WriteFile(Path("go"), "");
        ASSERT_TRUE(ended.wait(10000));
        const QString how = ended.at(0).at(2).toString();
        // Exit[5] is the digit after "exit ", so "exit 1" expects "exit code 1". The code reported
        // is the launcher's, although the child ended later.
        EXPECT_TRUE(how.startsWith(QStringLiteral("exit code ") + QChar(k.Exit[5])) &&
                    how.contains(QStringLiteral("its last process ended after")))
            << how.toStdString();
        // A process that has ended but was not reaped keeps its entry under /proc, so a missing
        // entry shows both.
        EXPECT_FALSE(QFile::exists("/proc/" + game)) << "the game's process is left a zombie";
        EXPECT_FALSE(dlg_->Ctl().GameProfile()) << "released at the end";
        EXPECT_EQ(dlg_->Games.Running(), 0u);
        // A launcher that leaves its game running did start it.
        EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("未准备好"));
        dlg_.reset();
    }
}

// A station's stop-game: every process of the game is asked to end, the
// one a launcher left behind included, and the end comes as any other.
TEST_F(GameLauncher, StopAllEndsEveryProcessOfTheGame) {
    ASSERT_TRUE(folder_.isValid());
    const std::string childPid = Path("child.pid").toStdString();
    // No flag file here: both scripts just count to 400, about 20 s, so launcher and child are
    // both running when StopAll is called.
    WriteFile(Path("child.sh"),
              "#!/bin/sh\necho $$ > '" + childPid +
                  "'\ni=0\nwhile [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n");
    WriteFile(Path("launcher.sh"), "#!/bin/sh\n'" + Path("child.sh").toStdString() +
                                       "' &\ni=0\nwhile [ $i -lt 400 ]; do sleep 0.05; "
                                       "i=$((i+1)); done\n");
    for (const char* f : {"child.sh", "launcher.sh"})
        QFile::setPermissions(Path(f), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    catalogue_ =
        "[GAME]\nGameSum=1\n[GAME1]\nGameName=G\nGamePath=" + Path("launcher.sh").toStdString() +
        "\n";
    Start();
    QSignalSpy ended(&dlg_->Games, &kestrel::GameLauncher::gameEnded);
    EXPECT_EQ(dlg_->Games.StopAll(), 0u) << "nothing runs yet";
    ASSERT_TRUE(dlg_->Games.Launch(0));
    // The shell creates the file before echo fills it, so the size is checked as well as the
    // existence.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(childPid)) &&
                                 QFile(QString::fromStdString(childPid)).size() > 0,
                             10000);
    const QByteArray child = [&] {
        QFile f(QString::fromStdString(childPid));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
    }();
    ASSERT_TRUE(QFile::exists("/proc/" + child));
    EXPECT_GE(dlg_->Games.StopAll(), 1u);
    // Well before the child's own end, 20 s after its start.
    ASSERT_TRUE(ended.wait(5000));
    // No further wait is needed, since gameEnded comes only when the last process of the game is
    // gone.
    EXPECT_FALSE(QFile::exists("/proc/" + child)) << "the launcher's child runs on";
    // Signal 15 is SIGTERM, which asks a process to end and can be handled by it, unlike SIGKILL.
    EXPECT_TRUE(ended.at(0).at(2).toString().contains(QStringLiteral("signal 15")))
        << ended.at(0).at(2).toString().toStdString();
    EXPECT_EQ(dlg_->Games.Running(), 0u);
}

// A game must not speak for the console's service: what the service
// manager gave the console for its notifications, its watchdog and its
// sockets is not handed on; the rest of the environment is.
TEST_F(GameLauncher, AGameDoesNotInheritTheConsolesServiceVariables) {
    ASSERT_TRUE(folder_.isValid());
    const char* serviceOnly[] = {"NOTIFY_SOCKET", "WATCHDOG_PID", "WATCHDOG_USEC",
                                 "LISTEN_PID",    "LISTEN_FDS",   "LISTEN_FDNAMES"};
    // Set in the test's own process, which is the console here and whose environment a game would
    // inherit.
    for (const char* name : serviceOnly)
        qputenv(name, "/run/kestrel-console-only");
    // The value holds an equals sign and spaces, so it arrives whole only if the entry is not
    // split at the wrong place.
    qputenv("KESTREL_TEST_KEPT", "kept=as it stands");
    const std::string env = Path("env.txt").toStdString();
    // Written under another name and then renamed, so that env.txt is complete as soon as it
    // exists.
    WriteFile(Path("env.sh"),
              "#!/bin/sh\nenv > '" + env + ".part' && mv '" + env + ".part' '" + env + "'\n");
    QFile::setPermissions(Path("env.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    catalogue_ =
        "[GAME]\nGameSum=1\n[GAME1]\nGameName=E\nGamePath=" + Path("env.sh").toStdString() + "\n";
    Start();
    // The result is kept and asserted later: a failing ASSERT here would leave the function before
    // the variables are unset, and later tests in this process would see them.
    const bool started = dlg_->Games.Launch(0);
    for (const char* name : serviceOnly)
        qunsetenv(name);
    qunsetenv("KESTREL_TEST_KEPT");
    ASSERT_TRUE(started);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(env)), 10000);
    QFile f(QString::fromStdString(env));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    // The pattern is tied to the start of the line and to the equals sign, so a longer name or a
    // value containing the name does not match.
    for (const char* name : serviceOnly)
        EXPECT_FALSE(lines.filter(QRegularExpression(QStringLiteral("^%1=").arg(name))).size())
            << name << " reached the game";
    EXPECT_TRUE(lines.contains(QStringLiteral("KESTREL_TEST_KEPT=kept=as it stands")));
    // The game gets exactly one such variable, two numbers joined by a dot, which this test does
    // not set itself.
    EXPECT_EQ(
        lines.filter(QRegularExpression(QStringLiteral("^KESTREL_GAME_TREE=\\d+\\.\\d+$"))).size(),
        1);
}

} // namespace
} // namespace kestrel::test
