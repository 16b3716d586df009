// The two programs as a user runs them, talking over loopback only.
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "net/controller_frames.h"
#include "net/motion_message.h"
#include "tools_cli.h"

namespace {

using namespace kestrel;
using namespace kestrel::test;

// The trim removes the final line end; without it the last element of the split would be empty.
// Lines before the last are ignored. Text that is not a JSON object yields an empty object, whose
// missing keys then fail the checks on their type or on non-zero numbers.
QJsonObject LastJsonLine(const QByteArray& out) {
    const auto lines = out.trimmed().split('\n');
    return QJsonDocument::fromJson(lines.back()).object();
}

// Gives a view, not a copy, so the array must outlive the span. A temporary frame passed straight
// into SendTo is fine: it lives until the end of that full expression.
std::span<const std::uint8_t> Bytes(const auto& a) {
    return {a.data(), a.size()};
}
// A string holds char, which does not convert to a span of uint8_t, hence the cast. For strings
// this overload is preferred to the template above.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Eight datagrams go out: five position frames, one cut short, one stop and one release. The same
// run is then checked from four sides: the acknowledgement, the JSON summary, the CSV log and the
// plot.
TEST(ControllerSim, CountsChecksAcknowledgesAndLogs) {
    QTemporaryDir dir;
    const QString csv = dir.filePath("log.csv"), plot = dir.filePath("run.png");
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    // The fifth good frame ends the run; the 20 seconds are only a fallback. Port 0 lets the
    // system pick a free port, so parallel runs do not collide.
    sim.start(KESTREL_SIM, {"--bind", "127.0.0.1", "--port", "0", "--frames", "5", "--duration",
                            "20", "--ack", "--json", "--no-live", "--csv", csv, "--plot", plot});
    ASSERT_TRUE(sim.waitForStarted());
    // A failed ASSERT returns from the test at once, and this guard ends the child on that path
    // too. It is declared after dir, so it runs before the directory with the log and the plot is
    // deleted.
    const auto cleanup = qScopeGuard([&sim] {
        sim.kill();
        sim.waitForFinished();
    });
    const std::uint16_t port = ListeningPort(sim);
    ASSERT_NE(port, 0);

    LoopbackSocket console;
    // Only the first effect flag is set here, which is bit 0 of the effects_seen value checked
    // below.
    const PositionFrame first = BuildPositionFrame({100, 200, 300, 400, 500, 600}, 50, {1});
    console.SendTo(port, Bytes(first));
    // Waiting here also proves that the simulator has handled the first frame before the rest is
    // sent.
    const auto ack = console.Receive();
    ASSERT_TRUE(ack);
    EXPECT_TRUE(IsControllerAck(
        std::span(reinterpret_cast<const std::uint8_t*>(ack->data()), ack->size())));

    // Sent second, so it must become the second data row of the log, rows[2] once the header is
    // counted.
    console.SendTo(port, std::span(first).first(49)); // bad length
    console.SendTo(port, Bytes(EStopFrame));
    console.SendTo(port, Bytes(EStopReleaseFrame));
    // Each round moves three actuators: the first falls to 100 - 4 = 96, the second climbs to 200
    // + 4 = 204 and the sixth reaches 20000 + 4 = 20004, beyond the default stroke maximum of
    // 20000. Flag index 11 is bit 11, 0x800.
    for (std::int32_t i = 1; i <= 4; ++i) {
        EffectFlagArray flags{};
        flags[11] = 1;
        console.SendTo(port, Bytes(BuildPositionFrame({100 - i, 200 + i, 300, 400, 500, 20000 + i},
                                                      50, flags)));
    }
    const Outcome r = Finish(sim);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
    // The process has ended by now, so a second acknowledgement would already be on its way; 200
    // ms is enough to notice it.
    EXPECT_FALSE(console.Receive(200)) << "the acknowledgement goes once";

    const QJsonObject j = LastJsonLine(r.Out);
    EXPECT_EQ(j["frames"].toInt(), 5);
    EXPECT_EQ(j["bad_frames"].toInt(), 1);
    EXPECT_EQ(j["estops"].toInt(), 1);
    EXPECT_EQ(j["releases"].toInt(), 1);
    // The extremes span all five frames. The sixth actuator has its minimum, 600, from the first
    // frame and its maximum, 20004, from the last.
    EXPECT_EQ(j["positions_min"].toArray(), QJsonArray({96, 200, 300, 400, 500, 600}));
    EXPECT_EQ(j["positions_max"].toArray(), QJsonArray({100, 204, 300, 400, 500, 20004}));
    // The flags of all frames are combined: 0x001 from the first and 0x800 from the others give
    // 0x801.
    EXPECT_EQ(j["effects_seen"].toInt(), 0x801);
    // These depend on timing, so only their type is checked. A number shows that there were
    // intervals to measure; a run without frames reports null instead.
    for (const char* key :
         {"interval_p50_ms", "interval_p99_ms", "interval_max_ms", "drift_ms", "fps"})
        EXPECT_TRUE(j[key].isDouble()) << key;

    QFile log(csv);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const auto rows = Lines(log.readAll()).trimmed().split('\n');
    ASSERT_EQ(rows.size(), 9); // header and eight datagrams
    EXPECT_TRUE(rows[2].contains(",bad,") && rows[2].endsWith(",wrong length,49"))
        << rows[2].toStdString();
    EXPECT_TRUE(rows[3].contains(",estop,"));
    // QImage is null when the file is absent or cannot be decoded, so this covers both writing the
    // plot and its format.
    EXPECT_FALSE(QImage(plot).isNull());
}

TEST(ControllerSim, EndsByItsTimeBoundWhenNothingComes) {
    QTemporaryDir dir;
    const Outcome r =
        Start(KESTREL_SIM, {"--bind", "127.0.0.1", "--port", "0", "--frames", "3", "--duration",
                            "0.3", "--json", "--quiet", "--plot", dir.filePath("empty.png")});
    // Three exit codes are told apart in these tests: 0 when the frames came, 1 when the time ran
    // out first, 2 when the arguments cannot be used.
    EXPECT_EQ(r.ExitCode, 1) << "the frames asked for never came";
    EXPECT_TRUE(r.Err.contains("0 of 3 frames"));
    const QJsonObject j = LastJsonLine(r.Out);
    EXPECT_EQ(j["frames"].toInt(), 0);
    // Null keeps "no interval was measured" distinct from an interval of 0 ms.
    EXPECT_TRUE(j["interval_p99_ms"].isNull());
    EXPECT_FALSE(QImage(dir.filePath("empty.png")).isNull());

    EXPECT_EQ(Start(KESTREL_SIM, {"--min", "5", "--max", "5"}).ExitCode, 2);
    EXPECT_EQ(Start(KESTREL_SIM, {"--bind", "nowhere"}).ExitCode, 2);
}

TEST(Send, EveryMessageArrivesAndParses) {
    LoopbackSocket game;
    const QString to = QString("127.0.0.1:%1").arg(game.Port());
    // Messages is the exact number expected. For the sine pattern it follows from rate and
    // duration: 200 per second for 0.05 s makes 10.
    const struct {
        QStringList Args;
        int Messages;
        MessageKind Kind;
    } cases[] = {
        {{"six-pose", "--x", "10", "--y", "-20", "--z", "500", "--u", "-200", "--v", "100", "--w",
          "-30", "--count", "3", "--rate", "200"},
         3,
         MessageKind::SixAxisPose},
        {{"handle", "--front", "512", "--back", "300", "--left", "1024"}, 1, MessageKind::Handle},
        {{"--pattern", "sine", "--axis", "z", "--amplitude", "800", "--period", "0.1", "--rate",
          "200", "--duration", "0.05"},
         10,
         MessageKind::SixAxisPose},
        {{"run"}, 1, MessageKind::Run},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        const Outcome r = Start(KESTREL_SEND, c.Args + QStringList{"--to", to});
        ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();
        // The sender has already exited, so its datagrams wait in the socket's buffer and are read
        // one by one.
        for (int i = 0; i < c.Messages; ++i) {
            const auto m = game.Receive();
            ASSERT_TRUE(m) << i;
            EXPECT_EQ(ParseMotionMessage(
                          std::span(reinterpret_cast<const std::uint8_t*>(m->data()), m->size()))
                          .Kind,
                      c.Kind);
        }
        // The socket is shared by all cases, so a surplus datagram would otherwise be taken for
        // the first one of the next case.
        EXPECT_FALSE(game.Receive(100)) << "more than asked for";
    }
}

TEST(Send, RefusesBeforeSendingAnything) {
    LoopbackSocket game;
    const QString to = QString("127.0.0.1:%1").arg(game.Port());
    // 2000 is one above the highest accepted value, 1999.
    const Outcome r = Start(KESTREL_SEND, {"handle", "--front", "2000", "--to", to});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err.trimmed().toStdString(), "kestrel-send: handle --front 2000: must be 0..1999");
    EXPECT_EQ(Start(KESTREL_SEND, {"--csv", "/nonexistent/x.csv", "--to", to}).ExitCode, 2);
    // One wait covers both refused runs above, since either would have sent to this socket.
    EXPECT_FALSE(game.Receive(100));

    // Help for the listener is the listener's.
    const Outcome help = Start(KESTREL_SEND, {"listen", "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.startsWith("usage: kestrel-send listen [--port N]")) << help.Out.data();

    // A dry run shows the schedule and sends nothing.
    const Outcome dry = Start(KESTREL_SEND, {"three-pose", "--z", "5", "--count", "2", "--rate",
                                             "4", "--dry-run", "--to", to});
    EXPECT_EQ(dry.ExitCode, 0);
    // At 4 messages per second the second is due after 1 / 4 = 0.25 s. Axes not given are written
    // as zero, and 5 is padded to a sign and four digits.
    EXPECT_EQ(dry.Out.toStdString(), "0.0000 z+0005u+0000v+0000\n0.2500 z+0005u+0000v+0000\n");
    EXPECT_FALSE(game.Receive(100));
}

TEST(SendListen, SaysWhatTheConsoleMakesOfEachDatagram) {
    QProcess listener;
    listener.setProcessChannelMode(QProcess::SeparateChannels);
    listener.start(KESTREL_SEND, {"listen", "--port", "0", "--count", "6", "--duration", "20"});
    ASSERT_TRUE(listener.waitForStarted());
    const auto cleanup = qScopeGuard([&listener] {
        listener.kill();
        listener.waitForFinished();
    });
    const std::uint16_t port = ListeningPort(listener);
    ASSERT_NE(port, 0);

    // Six fields of a letter, a sign and four digits make 36 bytes.
    const std::string pose = "x+0010y-0020z+0500u-0200v+0100w-0030";
    // One datagram for each verdict. The second has every tag one letter on from u, d, l and r:
    // accepted, but remarked on. Capital U lies below 'u' and is refused. The fourth lacks one
    // digit, which leaves 17 bytes. The pose with a line end is 38 bytes, inside the 30 to 256 of
    // the raw form, so it is judged as that. The last is one byte over the limit.
    const struct {
        std::string Datagram;
        const char* Heard;
    } cases[] = {
        {pose, "36 bytes: six-axis pose x=10 y=-20 z=500 u=-200 v=100 w=-30"},
        {"v0512e0300m1024s0000",
         "20 bytes: handle front=512 back=300 left=1024 right=0; not in the documented form: "
         "byte 0 is 'v' (0x76) where the documented form has tag 'u'"},
        {"U0512d0300l1024r0000", "20 bytes: dropped as handle (20 bytes): byte 0 is 'U' (0x55), "
                                 "expected tag 'u' or a byte above it"},
        {"z+050u-0200v+0100",
         "17 bytes: dropped: no kind is 17 bytes long (run 3, stop 4, three-axis raw 15, "
         "three-axis pose 18, handle 20, six-axis pose 36, six-axis raw 30 to 256)"},
        {pose + "\r\n",
         "38 bytes: dropped as six-axis raw (38 bytes): byte 1 is '+' (0x2B), expected 0 or 1 "
         "(values run to 1999); its first 36 bytes are a six-axis pose message and the rest is "
         "line end, blank or NUL: send the message alone"},
        {std::string(257, 'a'),
         "257 bytes: dropped: 257 bytes, longer than the 256 the console reads"},
    };
    // All datagrams leave from one socket, so the sender's port in each output line is known and
    // can go into the pattern below.
    LoopbackSocket game;
    for (const auto& c : cases)
        game.SendTo(port, Bytes(c.Datagram));
    const Outcome r = Finish(listener);
    ASSERT_EQ(r.ExitCode, 0) << r.Err.toStdString();

    const auto lines = r.Out.trimmed().split('\n');
    // Lines and cases are compared by index, so there must be exactly one line for each datagram,
    // in the order sent.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases))) << r.Out.toStdString();
    const QRegularExpression line(
        QString("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} 127\\.0\\.0\\.1:%1 (.*)$").arg(game.Port()));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto m = line.match(QString::fromUtf8(lines[static_cast<qsizetype>(i)]));
        ASSERT_TRUE(m.hasMatch()) << lines[static_cast<qsizetype>(i)].toStdString();
        EXPECT_EQ(m.captured(1).toStdString(), cases[i].Heard);
    }
    // The four dropped ones are the 257 bytes (too long), the 17 bytes (length), the capital U
    // (tag) and the pose with a line end (digit).
    EXPECT_TRUE(r.Err.contains("heard 6 datagrams: 1 accepted, 1 not in the documented form, 4 "
                               "dropped (too long 1, length 1, tag 1, digit 1)"))
        << r.Err.toStdString();
}

TEST(SendListen, EndsByItsTimeBound) {
    const Outcome timed = Start(KESTREL_SEND, {"listen", "--port", "0", "--duration", "0.2"});
    // Hearing nothing is no failure here, unlike in the simulator run that was asked for a number
    // of frames.
    EXPECT_EQ(timed.ExitCode, 0);
    EXPECT_TRUE(timed.Err.contains("heard 0 datagrams")) << timed.Err.toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // The tests use Qt's processes and sockets, so the application object is created before any of
    // them runs. InitGoogleTest then takes its own flags out of argv.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
