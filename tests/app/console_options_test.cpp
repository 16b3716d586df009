/*
 * Checks the command line at two levels. The parser is first called directly on a table of
 * argument lists; then the built program is started as a child process and judged by its exit code
 * and its two output streams. Run gives every child the same environment without a display and
 * hands back what it answered as a Ran. The configuration checks read files that the test writes
 * into the fixture's temporary folder just before the run.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/console_options.h"
#include "support/console_fixture.h"

namespace kestrel::test {
namespace {

using Action = ConsoleOptions::Action;

TEST(ConsoleOptions, ParsesBeforeAnyWindow) {
    const struct {
        QStringList Args;
        Action Expected;
        QString Folder;
        // Empty where no message is expected. The error rows expect an empty folder too, even
        // where the option itself was recognised.
        QString Error;
    } cases[] = {
        {{}, Action::RunConsole, "", ""},
        {{"--help"}, Action::Help, "", ""},
        {{"-h"}, Action::Help, "", ""},
        {{"--version"}, Action::Version, "", ""},
        {{"--parameters", "/srv/seat"}, Action::RunConsole, "/srv/seat", ""},
        {{"--parameters=/srv/seat", "--check-config"}, Action::CheckConfig, "/srv/seat", ""},
        {{"--check-config"}, Action::CheckConfig, "", ""},
        {{"--parameters"}, Action::Error, "", "Missing value after '--parameters'."},
        {{"--parameters="}, Action::Error, "", "--parameters needs a folder."},
        {{"--bogus"}, Action::Error, "", "Unknown option 'bogus'."},
        {{"--help-all"}, Action::Error, "", "Unknown option 'help-all'."},
        {{"extra"}, Action::Error, "", "Unexpected argument 'extra'."},
    };
    for (const auto& c : cases) {
        // The program name goes in front because the parser takes a list shaped like argv: for the
        // last row it gets "kestrel" and "extra", and reports "extra" alone.
        const ConsoleOptions o = ParseConsoleArgs(QStringList{"kestrel"} + c.Args);
        const std::string line = c.Args.join(u' ').toStdString();
        EXPECT_EQ(o.Requested, c.Expected) << line;
        EXPECT_EQ(o.ParametersFolder, c.Folder) << line;
        EXPECT_EQ(o.Error, c.Error) << line;
    }
    EXPECT_TRUE(ConsoleHelpText().contains("--check-config"));
}

// The real program, with a display plugin that cannot start here: anything
// that made a window would abort instead of answering.
struct Ran {
    // Differs from the codes 0, 1 and 2 expected below, so a result that was not filled in cannot
    // pass for an answer.
    int ExitCode = -1;
    QByteArray Out, Err;
};

class ConsoleCommandLine : public ::testing::Test {
  protected:
    QTemporaryDir folder_;
    Ran Run(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without DISPLAY the xcb plugin has no server to connect to, even when the tests run on a
        // desktop.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(folder_.path());
        p.start(KESTREL_CONSOLE_PROGRAM, args);
        // An EXPECT, since ASSERT does not compile in a function that returns a value; after a
        // timeout the failure is recorded and a result still comes back.
        EXPECT_TRUE(p.waitForFinished(20000)) << args.join(u' ').toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << args.join(u' ').toStdString();
        // Windows' text streams end their lines with CR LF.
        const auto lines = [](QByteArray text) { return text.replace("\r\n", "\n"); };
        return {p.exitCode(), lines(p.readAllStandardOutput()), lines(p.readAllStandardError())};
    }
};

TEST_F(ConsoleCommandLine, AnswersWithoutADisplay) {
    const Ran version = Run({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, QByteArray("kestrel " KESTREL_VERSION "\n"));

    const Ran help = Run({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains("--parameters <dir>")) << help.Out.toStdString();

    const Ran bad = Run({"--frobnicate"});
    // A wrong command line gives 2, which keeps it apart from the 1 of a configuration with
    // findings.
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_TRUE(bad.Err.contains("Unknown option 'frobnicate'")) << bad.Err.toStdString();

    WriteFile(folder_.filePath("NetandMotorconfig.ini"), "[LocalNET]\nLocalPort=8410\n");
    WriteFile(folder_.filePath("GameInfo.ini"), "[GAME]\nGameSum=0\n");
    const Ran check = Run({"--check-config", "--parameters", folder_.path()});
    EXPECT_EQ(check.ExitCode, 1) << check.Out.toStdString();
    EXPECT_TRUE(check.Out.contains("LocalPort 8410 is the controller link's port"))
        << check.Out.toStdString();

    // Changing the port from 8410 to 4000 turns exit code 1 into 0, which shows that the port
    // caused the failure and not the short GameInfo.ini beside it.
    WriteFile(folder_.filePath("NetandMotorconfig.ini"), "[LocalNET]\nLocalPort=4000\n");
    const Ran clean = Run({"--check-config", "--parameters=" + folder_.path()});
    EXPECT_EQ(clean.ExitCode, 0) << clean.Out.toStdString();
}

} // namespace
} // namespace kestrel::test
