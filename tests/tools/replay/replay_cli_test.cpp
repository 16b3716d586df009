// kestrel-replay as a user runs it: its exit codes and what it says, on
// recordings written into a temporary folder; send talks to loopback only.
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "support/recording_builder.h"

namespace kestrel {
namespace {

using test::RecordedRun;
using test::RecordingBuilder;

constexpr int WaitMs = 20'000; // generous: the machine is shared

// ExitCode stays -1 unless the process ended normally, so a crash or a kill cannot pass for one of
// the tool's own codes.
struct Outcome {
    int ExitCode = -1;
    std::string Out, Err;
};

Outcome Replay(const QStringList& args) {
    QProcess p;
    p.start(KESTREL_REPLAY, args);
    EXPECT_TRUE(p.waitForStarted());
    EXPECT_TRUE(p.waitForFinished(WaitMs)) << "did not end by itself";
    // A process that hangs is killed and waited for, so it does not outlive its QProcess. Qt then
    // reports a crash exit, which becomes -1 below.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    // Windows' text streams end their lines with CR LF.
    const auto lines = [](QByteArray text) { return text.replace("\r\n", "\n").toStdString(); };
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            lines(p.readAllStandardOutput()), lines(p.readAllStandardError())};
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A prepared platform, a second of a game, then fall and the ramp down.
RecordedRun Ride() {
    // Virtual times matter to the tests below: the 40 datagrams run from 2.7 s to 3.675 s, fall
    // comes at 3.7 s and the recording ends at 8.8 s.
    RecordingBuilder b;
    b.Command(rec::Command::Start);
    b.Advance(100'000);
    b.Command(rec::Command::Prepare);
    b.Advance(2'600'000);
    for (int i = 0; i < 40; ++i) {
        b.Datagram(i % 2 == 0 ? "x+0000y+0000z+0400u+0000v+0000w+0000"
                              : "x+0000y+0000z-0400u+0000v+0000w+0000");
        // This one is recorded but never handed to the controller. It makes 41 datagrams in the
        // file, of which 40 can be sent again.
        if (i == 10) b.Refused("run", 0x0A000009);
        b.Advance(25'000);
    }
    b.Command(rec::Command::Fall);
    b.Advance(5'100'000);
    b.End(rec::Command::Close);
    return b.Result();
}

// Byte 4 of a sealed record holds its kind. The count is the number of frames that check and the
// CSV export have to report.
std::size_t Frames(const RecordedRun& r) {
    return static_cast<std::size_t>(
        std::count_if(r.Records.begin(), r.Records.end(), [](const std::vector<std::uint8_t>& x) {
            return x[4] == static_cast<std::uint8_t>(rec::RecordKind::Frame);
        }));
}

// GoogleTest makes a new fixture for each test, so each has its own folder, removed when the
// fixture is destroyed.
class ReplayCli : public testing::Test {
  protected:
    // The QFile closes as this returns, so the contents are written out before a child process
    // opens the path.
    QString Write(const QString& name, const std::vector<std::uint8_t>& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    // Only forms the path: used for files the tool is to create and for ones that must not exist.
    QString Path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(ReplayCli, ABadCommandLineExitsWith2) {
    const QString file = Write("r.krec", Ride().File());
    // In order: no command, an unknown one, no file, an export with no output named, one file too
    // many, a target without a port together with speed 0, and a picture size that is too small.
    for (const QStringList& args :
         {QStringList{}, QStringList{"show", file}, QStringList{"info"},
          QStringList{"export", file}, QStringList{"check", file, file},
          QStringList{"send", file, "--to", "127.0.0.1", "--speed", "0"},
          QStringList{"plot", file, "--png", Path("p.png"), "--size", "10x10"}}) {
        const Outcome r = Replay(args);
        EXPECT_EQ(r.ExitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(Has(r.Err, "(see --help)")) << r.Err;
        // Errors go to stderr alone, so a script that reads the output gets nothing to mistake for
        // a result.
        EXPECT_EQ(r.Out, "");
    }
    const Outcome help = Replay({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(Has(help.Out, "Commands:"));
    const Outcome version = Replay({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(version.Out.rfind("kestrel-replay ", 0), 0u);
}

TEST_F(ReplayCli, AFileWithAProblemExitsWith1AndSaysWhy) {
    const std::vector<std::uint8_t> good = Ride().File();
    rec::Header newer;
    newer.Format = rec::FormatVersion + 1;
    std::vector<std::uint8_t> torn = good;
    // The last record is the End record, and three bytes less cut into its four-byte checksum. The
    // frames are all whole, which is why check below still finds 0 differ while exiting with 1.
    torn.resize(torn.size() - 3);
    struct Case {
        QString File;
        const char* Says;
    };
    for (const Case& c :
         {Case{Path("missing.krec"), "No such file or directory"},
          Case{Write("notes.krec", {'h', 'e', 'l', 'l', 'o', '\n', 0, 0, 0}),
               "not a Kestrel recording"},
          Case{Write("newer.krec", rec::EncodeHeaderFile(newer)), "newer Kestrel"}}) {
        // Both commands must fail alike, since neither can go on without a readable header.
        for (const char* command : {"info", "check"}) {
            const Outcome r = Replay({command, c.File});
            EXPECT_EQ(r.ExitCode, 1) << command << " " << c.Says;
            EXPECT_TRUE(Has(r.Err, c.File.toStdString() + ": ")) << r.Err;
            EXPECT_TRUE(Has(r.Err, c.Says)) << r.Err;
            EXPECT_EQ(r.Out, "");
        }
    }

    // A torn tail is reported, and everything before it is used.
    const QString tornFile = Write("torn.krec", torn);
    const Outcome info = Replay({"info", tornFile});
    EXPECT_EQ(info.ExitCode, 1);
    EXPECT_TRUE(
        Has(info.Err, "warning: " + tornFile.toStdString() + ": the last record is cut short"))
        << info.Err;
    EXPECT_TRUE(Has(info.Out, "rides       1")) << info.Out;
    const Outcome check = Replay({"check", tornFile});
    EXPECT_EQ(check.ExitCode, 1);
    EXPECT_TRUE(Has(check.Out, " frames, 0 differ")) << check.Out;
}

TEST_F(ReplayCli, ChecksExportsAndPlotsARecording) {
    const RecordedRun ride = Ride();
    const QString file = Write("ride.krec", ride.File());
    const Outcome check = Replay({"check", file});
    EXPECT_EQ(check.ExitCode, 0) << check.Err;
    EXPECT_EQ(check.Out, std::to_string(Frames(ride)) + " frames, 0 differ\n");

    RecordedRun changed = ride;
    for (auto& r : changed.Records)
        if (r[4] == static_cast<std::uint8_t>(rec::RecordKind::Frame)) {
            // The record ends with a 50-byte frame and a 4-byte checksum, so in a record of L
            // bytes the frame starts at L - 54 and this byte is at L - 31. Only the copy is
            // changed; ride stays as it was.
            r[r.size() - 4 - 50 + 23] ^= 1; // actuator 1's lowest byte of the first frame
            // The checksum covers all but its own four bytes and is stored lowest byte first.
            // Without a new one the record would no longer match its checksum, and the test would
            // not reach the comparison of frames.
            const std::uint32_t crc = rec::Crc32(std::span(r).first(r.size() - 4));
            for (std::size_t i = 0; i < 4; ++i)
                r[r.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
            break;
        }
    const Outcome differ = Replay({"check", Write("changed.krec", changed.File())});
    EXPECT_EQ(differ.ExitCode, 1);
    // The count is 1 although the recording has many more frames: check stops at the first
    // difference, here the frame of the first 50 ms tick.
    EXPECT_EQ(differ.Out.rfind("1 frame, 1 differs: the first at 0.050000 s", 0), 0u) << differ.Out;

    const Outcome exported =
        Replay({"export", file, "--csv", Path("f.csv"), "--events", Path("e.csv")});
    EXPECT_EQ(exported.ExitCode, 0) << exported.Err;
    QFile frames(Path("f.csv")), events(Path("e.csv"));
    ASSERT_TRUE(frames.open(QIODevice::ReadOnly));
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    // One line for each frame and one for the column names.
    EXPECT_EQ(frames.readAll().count('\n'), static_cast<qsizetype>(Frames(ride) + 1));
    // The 41 datagrams, 3 commands, the ramp events, the end: at least that.
    EXPECT_GT(events.readAll().count('\n'), 46);
    // A dash sends the CSV to standard output, where the column names must come first, with no
    // other text before them.
    const Outcome toStdout = Replay({"export", file, "--csv", "-"});
    EXPECT_EQ(toStdout.ExitCode, 0);
    EXPECT_EQ(toStdout.Out.rfind("t,p1,p2,p3,p4,p5,p6,c1,", 0), 0u);
    const Outcome unwritable = Replay({"export", file, "--csv", Path("no/such/folder.csv")});
    // The command line was well formed and the writing failed, so the code is 1 and not 2.
    EXPECT_EQ(unwritable.ExitCode, 1);
    EXPECT_TRUE(Has(unwritable.Err, "No such file or directory")) << unwritable.Err;

    // Without --size the picture is 1600 by 1000. The second case also cuts the span to the part
    // with the game in it.
    for (const auto& [extra, size] :
         {std::pair{QStringList{}, QSize(1600, 1000)},
          std::pair{QStringList{"--size", "800x600", "--from", "2.5", "--to", "4"},
                    QSize(800, 600)}}) {
        // The width in the name keeps the two pictures apart, so the second check cannot read the
        // first one's file.
        const QString png = Path(QStringLiteral("p%1.png").arg(size.width()));
        const Outcome plot = Replay(QStringList{"plot", file, "--png", png} + extra);
        EXPECT_EQ(plot.ExitCode, 0) << plot.Err;
        // An image that cannot be loaded has size 0 by 0, so this also proves that the file was
        // written.
        EXPECT_EQ(QImage(png).size(), size);
    }
    // Beyond the recording: its span, in seconds and on the wall clock.
    const Outcome beyond = Replay({"plot", file, "--png", Path("x.png"), "--from", "1e9"});
    // The file is good and the request is not, so this counts as a command line error.
    EXPECT_EQ(beyond.ExitCode, 2);
    EXPECT_TRUE(Has(beyond.Err, "--from 1e9 s is after the recording's end: it spans 0.000 s to "))
        << beyond.Err;
    // The builder's header starts at 10:00:00 on the wall clock, so this asks for seconds 2 to 4
    // of the 8.8.
    const Outcome wall =
        Replay({"plot", file, "--png", Path("w.png"), "--from", "10:00:02", "--to", "10:00:04"});
    EXPECT_EQ(wall.ExitCode, 0) << wall.Err;
}

TEST_F(ReplayCli, ReadsTheWholeRunFromAnyOfItsParts) {
    const RecordedRun ride = Ride();
    // The cut falls between two records. Each part gets the same header with its own part number,
    // and the file names differ only in the three digits at the end.
    const std::size_t half = ride.Records.size() / 2;
    const QString base = "kestrel-20261216T101500-4242-";
    Write(base + "000.krec", ride.File(0, 0, half));
    const QString second = Write(base + "001.krec", ride.File(1, half));
    const Outcome info = Replay({"info", second});
    EXPECT_EQ(info.ExitCode, 0) << info.Err;
    EXPECT_TRUE(Has(info.Out, base.toStdString() + "000.krec and 1 more part,")) << info.Out;
    const Outcome check = Replay({"check", second});
    EXPECT_EQ(check.ExitCode, 0) << check.Err;
    // The total is that of the whole ride, so the replay went through both parts although only the
    // second was named.
    EXPECT_EQ(check.Out, std::to_string(Frames(ride)) + " frames, 0 differ\n");

    // The first part removed: what is left is shown, but not replayed.
    ASSERT_TRUE(QFile::remove(Path(base + "000.krec")));
    const Outcome rest = Replay({"info", second});
    EXPECT_EQ(rest.ExitCode, 1);
    EXPECT_TRUE(Has(rest.Err, "earlier parts are not there")) << rest.Err;
    EXPECT_TRUE(Has(rest.Out, "rides")) << rest.Out;
    // The frames in part 1 depend on the commands and ticks before them, so without part 0 the
    // controller cannot be brought to the state they came from.
    const Outcome cannot = Replay({"check", second});
    EXPECT_EQ(cannot.ExitCode, 1);
    EXPECT_TRUE(
        Has(cannot.Err, "part 0 is missing and part 1 does not begin with the controller's memory"))
        << cannot.Err;
}

TEST_F(ReplayCli, SendsTheRecordedDatagramsAgainToLoopbackOnly) {
    QUdpSocket game;
    // Port 0 lets the system pick a free port. Binding before the tool runs means its datagrams
    // wait in the socket until they are read below.
    ASSERT_TRUE(game.bind(QHostAddress::LocalHost, 0));
    const QString to = QStringLiteral("127.0.0.1:%1").arg(game.localPort());

    const QString file = Write("ride.krec", Ride().File());
    // Second 2 lies before the first datagram at 2.7 s, so none is skipped. At speed 20 the 0.975
    // s of game takes about 49 ms.
    const Outcome sent = Replay({"send", file, "--to", to, "--speed", "20", "--from", "2"});
    EXPECT_EQ(sent.ExitCode, 0) << sent.Err;
    EXPECT_TRUE(Has(sent.Err, "sent 40 of 40 datagrams")) << sent.Err;
    EXPECT_TRUE(Has(sent.Err, "not sent: 1 refused by the seat")) << sent.Err;
    std::vector<std::string> heard;
    // Reads up to one more than the 40 expected, so that an extra datagram is noticed, and stops
    // after 200 ms of silence.
    while (heard.size() < 41 && (game.hasPendingDatagrams() || game.waitForReadyRead(200))) {
        char buf[512];
        const qint64 n = game.readDatagram(buf, sizeof buf);
        if (n > 0) heard.emplace_back(buf, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(heard.size(), 40u);
    // The texts alternate, so a datagram lost, repeated or out of place shows by its index.
    for (std::size_t i = 0; i < heard.size(); ++i)
        EXPECT_EQ(heard[i], i % 2 == 0 ? "x+0000y+0000z+0400u+0000v+0000w+0000"
                                       : "x+0000y+0000z-0400u+0000v+0000w+0000")
            << i;

    // The general broadcast address and the one of the loopback network itself: both are refused
    // as command line errors, before any sending.
    for (const char* broadcast : {"255.255.255.255:1030", "127.255.255.255:1030"}) {
        const Outcome refused = Replay({"send", file, "--to", broadcast});
        EXPECT_EQ(refused.ExitCode, 2) << broadcast;
        EXPECT_TRUE(Has(refused.Err, "broadcast")) << refused.Err;
    }
}

} // namespace
} // namespace kestrel

// No Qt application object is made: the tests use blocking waits such as waitForFinished and
// waitForReadyRead, which need no running event loop.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
