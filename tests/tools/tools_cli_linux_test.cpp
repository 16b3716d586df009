// Ctrl-C as a terminal sends it: SIGINT, which only Linux can send another
// process.
#include <QProcess>
#include <gtest/gtest.h>
#include <signal.h>

#include "tools_cli.h"

namespace kestrel::test {
namespace {

TEST(SendListen, EndsCleanlyOnCtrlC) {
    QProcess listener;
    listener.start(KESTREL_SEND, {"listen", "--port=0", "--duration", "60"});
    ASSERT_TRUE(listener.waitForStarted());
    ASSERT_NE(ListeningPort(listener), 0);
    ::kill(static_cast<pid_t>(listener.processId()), SIGINT);
    const Outcome r = Finish(listener);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_TRUE(r.Err.contains("heard 0 datagrams") && r.Err.contains("interrupted"))
        << r.Err.toStdString();
}

} // namespace
} // namespace kestrel::test
