/*
 * Checks the console's configuration report and the warnings logged at start, using real files in
 * a temporary folder. Each test writes a game list, a settings file or both, runs the checker or
 * the whole report on them, and compares texts, line numbers and exit code. Many expected line
 * numbers follow from the layout the Game helper produces, so a line added there shifts them.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "app/config_report.h"
#include "support/console_fixture.h"
#include "ui/console_window.h"

namespace kestrel::test {
namespace {

// The console and working folders are separate, and the ini files lie above both. A path resolved
// against the wrong folder therefore shows up as a different path or a missing file.
class ConfigReport : public ::testing::Test {
  protected:
    QTemporaryDir root_;
    QString consoleFolder_, workFolder_;

    void SetUp() override {
        // A fatal check: without the folder, the test body is not run.
        ASSERT_TRUE(root_.isValid());
        consoleFolder_ = root_.filePath("app");
        workFolder_ = root_.filePath("work");
        QDir().mkpath(consoleFolder_);
        QDir().mkpath(workFolder_);
        MakeFile(consoleFolder_ + "/beside-game", true);
        MakeFile(workFolder_ + "/run.sh", true);
        MakeFile(workFolder_ + "/notes.txt", false);
    }
    // Permissions come after the writing, because they leave the file without write permission.
    // The text is the same either way, so only the execute bit tells a program from a plain file.
    static void MakeFile(const QString& path, bool executable) {
        WriteFile(path, "#!/bin/sh\n");
        QFile::setPermissions(path,
                              executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
    }
    // Tests call this repeatedly with the same name and count on the new text replacing the old.
    std::string Write(const char* name, const std::string& text) {
        const QString path = root_.filePath(name);
        WriteFile(path, text);
        return path.toStdString();
    }
    CatalogueCheck Games(const std::string& text) {
        return CheckGameCatalogue(Write("GameInfo.ini", text), consoleFolder_, workFolder_);
    }
    // Runs the report into a string; the exit code goes to *code.
    std::string Report(const std::string& settings, const std::string& games, int* code) {
        // Black.bmp is only named here and not created, so the report has a missing picture to
        // mention.
        const ConsoleFiles files{Write("GameInfo.ini", games),
                                 Write("NetandMotorconfig.ini", settings),
                                 QStringLiteral("Black.bmp")};
        // The temporary file vanishes when closed. The rewind is needed twice over: it goes back
        // to the start, and C requires a repositioning between writing and reading one stream.
        std::FILE* out = std::tmpfile();
        *code = PrintConfigReport(files, consoleFolder_, workFolder_, out);
        std::rewind(out);
        std::string text;
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, out))
            text.append(buffer, n);
        std::fclose(out);
        return text;
    }
};

std::string Game(int n, const std::string& path) {
    return "[GAME" + std::to_string(n) + "]\nGameName=G" + std::to_string(n) +
           "\nGamePath=" + path + "\n";
}

TEST_F(ConfigReport, ResolvesEachGameAsChoosingItWould) {
    // A bare name is looked for beside the console, while "./" starts from the working folder. The
    // path of `sh` differs between machines, so that row only asks for no problem. The quoted row
    // shows that the quotes end the program's name and are not part of it.
    const struct {
        std::string Path;
        QString Program; // "" when not checked
        QString Problem; // start of it, "" when none
    } cases[] = {
        {"beside-game --rate 60", consoleFolder_ + "/beside-game", ""},
        {"sh -c true", "", ""},
        {"./run.sh", workFolder_ + "/run.sh", ""},
        {"\"" + workFolder_.toStdString() + "/run.sh\" a", workFolder_ + "/run.sh", ""},
        {"./notes.txt", "", workFolder_ + "/notes.txt is not executable"},
        {"./gone.sh", "", workFolder_ + "/gone.sh does not exist"},
        {"./", "", workFolder_ + " is not a file"},
        {"no-such-game-anywhere", "", "no-such-game-anywhere is found neither beside the console"},
        {"", "", "no command line"},
    };
    for (const auto& c : cases) {
        const CatalogueCheck check = Games("[GAME]\nGameSum=1\n" + Game(1, c.Path));
        ASSERT_EQ(check.Games.size(), 1u);
        const GameCheck& g = check.Games[0];
        if (!c.Program.isEmpty()) {
            EXPECT_EQ(g.Program, QDir::cleanPath(c.Program)) << c.Path;
        }
        // Only the start is compared, which leaves the rest of the wording free.
        if (!c.Problem.isEmpty()) {
            EXPECT_TRUE(g.Problem.startsWith(c.Problem))
                << c.Path << ": " << g.Problem.toStdString();
        }
        // Works in both directions: it also fails when a row that expects no problem gets one,
        // which the check above skips.
        EXPECT_EQ(g.Problem.isEmpty(), c.Problem.isEmpty())
            << c.Path << ": " << g.Problem.toStdString();
        // A problem with a game must also turn up once in the list of warnings.
        EXPECT_EQ(check.Warnings.size(), c.Problem.isEmpty() ? 0u : 1u) << c.Path;
    }
}

TEST_F(ConfigReport, CatalogueLayoutMistakes) {
    const struct {
        std::string File;
        std::vector<std::string> Warnings;
    } cases[] = {
        {"[GAME]\nGameSum=1\n" + Game(1, "sh") + Game(2, "sh"),
         {"6: [GAME2] is not listed: GameSum is 1"}},
        {"[GAME]\nGameSum=9\n" + Game(1, "sh"),
         {"2: GameSum 9: only GAME1 to GAME6", "0: GAME2 \"\": [GAME2] is missing",
          "0: GAME3 \"\": [GAME3] is missing", "0: GAME4", "0: GAME5", "0: GAME6"}},
        {"[GAME]\nGameSum=-1\n", {"2: GameSum -1: no game is listed"}},
        {Game(1, "sh"), {"1: [GAME1] is not listed: GameSum is 0", "0: [GAME] has no GameSum"}},
        {"[GAME]\nGameSum=1\n" + Game(1, "sh") + Game(7, "sh"), {"6: [GAME7] is never read"}},
    };
    for (const auto& c : cases) {
        const CatalogueCheck check = Games(c.File);
        // Fatal, because the loop below indexes both lists by the expected count.
        ASSERT_EQ(check.Warnings.size(), c.Warnings.size()) << c.File;
        for (std::size_t i = 0; i < c.Warnings.size(); ++i) {
            const std::string got =
                std::to_string(check.Warnings[i].Line) + ": " + check.Warnings[i].Text;
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test.
            EXPECT_EQ(got.rfind(c.Warnings[i], 0), 0u) << got;
        }
    }
    // This file is not created. A missing list must give one warning, not one for each absent
    // section or key.
    const CatalogueCheck missing =
        CheckGameCatalogue(root_.filePath("none.ini").toStdString(), consoleFolder_, workFolder_);
    ASSERT_EQ(missing.Warnings.size(), 1u);
    EXPECT_EQ(missing.Warnings[0].Text, "the game list is missing: no game is listed");
}

TEST_F(ConfigReport, PrintsValuesWithTheirSourceAndExitsByTheProblems) {
    int code = -1;
    const std::string clean =
        Report("[PULSES]\nMaxSum=30000\n", "[GAME]\nGameSum=1\n" + Game(1, "beside-game"), &code);
    EXPECT_EQ(code, 0) << clean;
    EXPECT_NE(clean.find("[PULSES] MaxSum"), std::string::npos) << clean;
    EXPECT_NE(clean.find("= 30000  (file, line 2)"), std::string::npos) << clean;
    EXPECT_NE(clean.find("= 0  (default)"), std::string::npos) << clean;
    EXPECT_NE(clean.find("program: " + consoleFolder_.toStdString() + "/beside-game"),
              std::string::npos)
        << clean;
    // The missing picture is mentioned without counting as a problem: the exit code is still 0.
    EXPECT_NE(clean.find("no Black.bmp in the working folder"), std::string::npos) << clean;
    EXPECT_NE(clean.find("No problems found."), std::string::npos) << clean;

    const std::string bad =
        Report("[PULSES]\nMaxSun=30000\n", "[GAME]\nGameSum=1\n" + Game(1, "./gone.sh"), &code);
    EXPECT_EQ(code, 1) << bad;
    EXPECT_NE(bad.find("NetandMotorconfig.ini:2: unknown key MaxSun in [PULSES]"),
              std::string::npos)
        << bad;
    EXPECT_NE(bad.find("GameInfo.ini:3: GAME1 \"G1\": "), std::string::npos) << bad;
    EXPECT_NE(bad.find("2 problems found."), std::string::npos) << bad;
}

// The token file is read as the seat's API reads it, beside the settings.
TEST_F(ConfigReport, TheSeatApisTokenFileIsChecked) {
    // TokenFile is the third line, hence the 3 in the expected message. The certificate and key
    // files are not created, yet the last report here exits with 0, so their absence does not
    // count as a problem.
    const std::string api = "[REMOTE]\nListenAddress=127.0.0.1\nTokenFile=venue.token\n"
                            "CertificateFile=c.pem\nKeyFile=k.pem\n";
    const std::string games = "[GAME]\nGameSum=1\n" + Game(1, "beside-game");
    int code = -1;
    const std::string missing = Report(api, games, &code);
    EXPECT_EQ(code, 1);
    EXPECT_NE(missing.find("NetandMotorconfig.ini:3: the token file " +
                           root_.filePath("venue.token").toStdString() + " does not exist"),
              std::string::npos)
        << missing;
    Write("venue.token", "0123456789abcdef0123\n");
    // Set explicitly, so the result does not depend on the permissions new files get by default.
    QFile::setPermissions(root_.filePath("venue.token"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    EXPECT_NE(Report(api, games, &code).find("is readable by its group"), std::string::npos);
    // Only the group's read permission is taken away, so the clean result below shows that it
    // alone was the complaint.
    QFile::setPermissions(root_.filePath("venue.token"), QFile::ReadOwner | QFile::WriteOwner);
    const std::string clean = Report(api, games, &code);
    EXPECT_EQ(code, 0) << clean;
}

// Each game's profile as the console applies it, and what in it the
// console cannot use, at the key's line; the stroke and the global limit
// come from the settings file.
TEST_F(ConfigReport, ProfilesAreListedAndTheirProblemsSaid) {
    int code = -1;
    const std::string games = "[GAME]\nGameSum=3\n" + Game(1, "sh") +
                              "MotionPercent=50\nLowPulses=4000\nHighPulses=26000\n" +
                              Game(2, "sh") + "MotionPercent=5\nMaxStepPulses=900\n" +
                              Game(3, "sh") +
                              "LowPulses=9000\nHighPulses=8000\nMaxStepPulses=200\n";
    const std::string report =
        Report("[PULSES]\nMaxSum=30000\n[SAFETY]\nMaxStepPulses=500\n", games, &code);
    EXPECT_EQ(code, 1) << report;
    // A value that cannot be used falls back alone and the rest of the profile stays. GAME2 asks
    // for 5 % and 900 pulses and gets 100 % and 0, which leaves the global limit in force. GAME3
    // loses its window from 9000 to 8000 and gets the whole stroke of 30000, but keeps its 200,
    // which is below the limit of 500.
    for (const char* expected :
         {"profile: MotionPercent=50 LowPulses=4000 HighPulses=26000 MaxStepPulses=0",
          "profile: MotionPercent=100 LowPulses=0 HighPulses=30000 MaxStepPulses=0",
          "profile: MotionPercent=100 LowPulses=0 HighPulses=30000 MaxStepPulses=200",
          "GameInfo.ini:12: GAME2 \"G2\": MotionPercent=5 is outside 10..100: the game "
          "moves at 100 %",
          "GameInfo.ini:13: GAME2 \"G2\": MaxStepPulses=900 is above the global limit of 500 "
          "pulses: it is ignored, the global one holds",
          "GameInfo.ini:17: GAME3 \"G3\": LowPulses=9000 HighPulses=8000 is an empty travel "
          "window: the game uses the whole stroke",
          "3 problems found."})
        EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
    // Without settings the stroke is the default 20000, so the 26000 that fitted into 30000 above
    // now reaches outside.
    EXPECT_NE(Report("", "[GAME]\nGameSum=1\n" + Game(1, "sh") + "HighPulses=26000\n", &code)
                  .find("LowPulses=0 HighPulses=26000 reaches outside the stroke 0..20000"),
              std::string::npos);
    EXPECT_NE(Report("", "[GAME]\nGameSum=1\n" + Game(1, "sh"), &code).find("profile: none"),
              std::string::npos);
}

// A command line in one pair of double quotes from end to end loses both to
// the settings reader; one more pair keeps it whole.
TEST_F(ConfigReport, AGamePathInOnePairOfQuotesIsAProblem) {
    // The first and last quotes belong to different pairs, one around the program and one around
    // the last argument, but the reader sees only a value that starts and ends with a quote.
    const std::string quoted = "\"" + workFolder_.toStdString() + "/run.sh\" first \"second arg\"";
    const CatalogueCheck check = Games("[GAME]\nGameSum=1\n" + Game(1, quoted));
    // Both are expected: the broken command line names no program that exists, and the second
    // warning, at the GamePath line, explains the cause.
    ASSERT_EQ(check.Warnings.size(), 2u) << "the program is not found, and why";
    EXPECT_EQ(check.Warnings[1].Line, 5u);
    EXPECT_NE(check.Warnings[1].Text.find("GAME1 GamePath starts and ends with a double quote: "
                                          "the reader drops both, and the command line becomes " +
                                          workFolder_.toStdString() +
                                          "/run.sh\" first \"second arg; write one more pair"),
              std::string::npos)
        << check.Warnings[1].Text;
    // The reader now takes off the added pair, and the command line inside keeps its own quotes.
    const CatalogueCheck fixed = Games("[GAME]\nGameSum=1\n" + Game(1, "\"" + quoted + "\""));
    // The message after << is evaluated only when the check fails, and then there is a first
    // warning to read.
    EXPECT_TRUE(fixed.Warnings.empty()) << fixed.Warnings[0].Text;
    ASSERT_EQ(fixed.Games.size(), 1u);
    EXPECT_EQ(fixed.Games[0].Program, workFolder_ + "/run.sh");
}

// Bytes from the files reach the terminal only as printable text: an
// ESC [2J in a game name would clear the screen, a CR would hide a problem.
TEST_F(ConfigReport, ControlCharactersArePrintedEscaped) {
    int code = -1;
    // Control characters are placed in a value, a key, a line without '=', a game name and a
    // command. The bytes c2 9b are UTF-8 for U+009B, which some terminals take as ESC [. The
    // literal is split after them because a hex escape would swallow the digits 31 as well.
    const std::string report =
        Report("[RemoteNET]\nRemoteIP=1\x1b[2J2\n[PULSES]\nMax\rSum=1\n\x07[X\x7f]\n",
               "[GAME]\nGameSum=1\n[GAME1]\nGameName=Game\x1b[2J\xc2\x9b"
               "31m\nGamePath=sh\t-c true\n",
               &code);
    EXPECT_EQ(code, 1) << report;
    EXPECT_TRUE(std::none_of(report.begin(), report.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
        // control characters.
        return c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f);
    })) << report;
    // The test above looks at single bytes and both of these are above 0x7f, so the pair needs a
    // search of its own.
    EXPECT_EQ(report.find("\xc2\x9b"), std::string::npos) << report;
    EXPECT_NE(report.find("= 1\\x1b[2J2  (file, line 2)"), std::string::npos) << report;
    EXPECT_NE(report.find("GAME1  Game\\x1b[2J\\u009b31m"), std::string::npos) << report;
    EXPECT_NE(report.find("command: sh\\x09-c true"), std::string::npos) << report;
    EXPECT_NE(report.find("'\\x07[X\\x7f]' has no '='"), std::string::npos) << report;
}

// What the catalogue and the settings keep of a long text, and the refusal
// of a file that is no settings file, are said, not done silently.
TEST_F(ConfigReport, CutValuesAndOversizedFilesAreProblems) {
    // The path is "sh " and 255 letters, 258 bytes in all, so the limit covers the whole command
    // line and not just its argument.
    const CatalogueCheck long255 =
        Games("[GAME]\nGameSum=1\n[GAME1]\nGameName=" + std::string(300, 'n') + "\nGamePath=sh " +
              std::string(255, 'p') + "\n");
    ASSERT_EQ(long255.Warnings.size(), 2u);
    EXPECT_EQ(long255.Warnings[0].Line, 4u);
    EXPECT_EQ(long255.Warnings[0].Text,
              "GAME1 GameName is 300 bytes long: only its first 255 are used");
    EXPECT_EQ(long255.Warnings[1].Line, 5u);
    EXPECT_EQ(long255.Warnings[1].Text,
              "GAME1 GamePath is 258 bytes long: only its first 255 are used");
    EXPECT_EQ(long255.Games[0].Name.size(), 255);
    // Exactly 255 bytes still fit, so there must be no warning at the limit itself.
    EXPECT_TRUE(
        Games("[GAME]\nGameSum=1\n[GAME1]\nGameName=" + std::string(255, 'n') + "\nGamePath=sh\n")
            .Warnings.empty());

    const std::string settings = Write("NetandMotorconfig.ini", "[PULSES]\nMaxSum=1\n");
    // One byte over the limit. The start of the file still says MaxSum=1, so the default of 20000
    // in the report proves that nothing of it was used.
    ASSERT_TRUE(QFile::resize(QString::fromStdString(settings), qint64{64} * 1024 * 1024 + 1));
    const ConsoleFiles files{Write("GameInfo.ini", "[GAME]\nGameSum=0\n"), settings,
                             QStringLiteral("Black.bmp")};
    // Done by hand because the Report helper would write the settings file anew and undo the
    // resize.
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(PrintConfigReport(files, consoleFolder_, workFolder_, out), 1);
    std::rewind(out);
    std::string text(1 << 16, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), out));
    std::fclose(out);
    EXPECT_NE(text.find("NetandMotorconfig.ini: the file is larger than 64 MiB: none of it is "
                        "read and every value is its default"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("= 20000  (default)"), std::string::npos) << text;
}

// A Qt message handler is a plain function without state, so what it catches has to go into a
// global.
QStringList logged;
void Capture(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg) logged << QString::fromUtf8(context.category) + u'|' + text;
}

TEST_F(ConfigReport, StartLogsEachWarningOnItsCategory) {
    const std::string settings = Write("NetandMotorconfig.ini", "[RUNTIME]\nFULLTIME=0\n[PULSE]\n");
    const std::string games = Write("GameInfo.ini", "[GAME]\nGameSum=1\n" + Game(1, "./gone.sh"));
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Capture);
    LogSettingsWarnings(settings);
    LogCatalogueWarnings(games, consoleFolder_, workFolder_);
    // The old handler comes back before the first check, so a fatal failure cannot leave Capture
    // installed for later tests.
    qInstallMessageHandler(previous);
    ASSERT_EQ(logged.size(), 3) << logged.join(u'\n').toStdString();
    EXPECT_EQ(logged[0], QString::fromStdString("kestrel.config|" + settings +
                                                ":2: FULLTIME 0 ms: every ramp is a single jump"));
    EXPECT_TRUE(logged[1].startsWith(
        QString::fromStdString("kestrel.config|" + settings + ":3: unknown section [PULSE]")));
    EXPECT_TRUE(
        logged[2].startsWith(QString::fromStdString("kestrel.config|" + games + ":3: GAME1")));
}

} // namespace
} // namespace kestrel::test
