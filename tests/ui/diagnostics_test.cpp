// What the diagnostics show: the session's statistics in virtual time, the
// controller link on the status line, and the window that renders them.
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "net/controller_frames.h"
#include "session/session_statistics.h"
#include "support/console_fixture.h"
#include "ui/about_dialog.h"
#include "ui/diagnostics_window.h"
#include "ui/dialog_template.h"
#include "ui/operator_texts.h"
#include "ui/position_trace.h"

namespace kestrel::test {
namespace {

// The span borrows the characters without copying them, so the text must outlive it. Here it is
// built inside a call and covers string literals.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Six tagged fields of six characters, 36 in all. The length is part of the format: the first
// field alone, "x+0000", is dropped for its length further down.
constexpr std::string_view Pose = "x+0000y+0000z+0500u+0000v+0000w+0000";

// A started session off the network on virtual timers; its sends return
// sendError when failing sends are asked for.
struct OfflineRun {
    // Borrowed: the session owns the timers, so this pointer is valid just as long as Session is.
    VirtualSessionTimers* Timers = nullptr;
    std::unique_ptr<ConsoleSession> Session;
    std::vector<QString> Statuses;
    // Read anew at each overridden send, so a test can break and mend the link in mid-run. 0 means
    // the send succeeded; without overrideSends the value has no effect.
    int SendError = 0;

    // The send override and the status handler both capture this, so the object must stay where it
    // was constructed. Moving one would leave the session calling into the old address.
    explicit OfflineRun(ConsoleSession::Options options = {{}, false, MotionSettings{}},
                        bool overrideSends = false) {
        if (overrideSends)
            options.SendOverride = [this](std::span<const std::uint8_t>) { return SendError; };
        auto owned = std::make_unique<VirtualSessionTimers>();
        // The raw pointer has to be taken before the move below, which leaves owned empty.
        Timers = owned.get();
        Session = std::make_unique<ConsoleSession>(std::move(options), std::move(owned));
        // Connected before Start, so that a status emitted while starting would be recorded too.
        QObject::connect(Session.get(), &ConsoleSession::statusChanged,
                         [this](OperatorStatus status) {
                             Statuses.push_back(QString::fromUtf8(StatusText(status)));
                         });
        Session->Start();
    }
    // Returning a prvalue builds the run directly in the caller's variable, so the captured this
    // stays right. Storing it in a named local first could break that.
    static OfflineRun WithSettings(const MotionSettings& s) { return OfflineRun({{}, false, s}); }

    void Advance(std::int64_t ms) { Timers->Advance(ms); }
    void Feed(std::string_view text, std::uint32_t ip = 0x7F000001, std::uint16_t port = 50123) {
        Session->OnCommandDatagram(Bytes(text), {ip, port});
    }
    // Counts on RequestSnapshot answering before it returns, because the connection is cut right
    // after. Without an answer the test is marked failed and goes on with an empty snapshot.
    // traceSince is the number of the first frame wanted in the trace; 0 asks for all that is
    // kept.
    DiagnosticsSnapshot Snapshot(std::uint64_t traceSince = 0) {
        std::optional<DiagnosticsSnapshot> got;
        const auto c = QObject::connect(Session.get(), &ConsoleSession::snapshotReady,
                                        [&](const DiagnosticsSnapshot& s) { got = s; });
        Session->RequestSnapshot(traceSince);
        QObject::disconnect(c);
        EXPECT_TRUE(got.has_value());
        return got.value_or(DiagnosticsSnapshot{});
    }
};

// A scoped enumeration does not convert to an index by itself; the snapshot's arrays are laid out
// in the order of its values.
std::size_t Index(MessageKind k) {
    return static_cast<std::size_t>(k);
}
std::size_t Index(DatagramReason r) {
    return static_cast<std::size_t>(r);
}

TEST(SessionDiagnostics, CountsRatesAndLastSender) {
    OfflineRun s;
    // Three poses and a run message every 50 ms for two seconds.
    for (int i = 0; i < 40; ++i) {
        // Forty rounds of 50 ms make 2000 ms: 40 * 3 = 120 poses, or 60 a second, and 40 run
        // messages, or 20 a second.
        for (int k = 0; k < 3; ++k)
            s.Feed(Pose);
        // A new port in each round shows that the newest sender is kept and not the first: the
        // last one is 4000 + 39 = 4039.
        s.Feed("run", 0x0A000005, static_cast<std::uint16_t>(4000 + i));
        s.Advance(50);
    }
    const DiagnosticsSnapshot d = s.Snapshot();
    EXPECT_EQ(d.AtMs, 2000);
    EXPECT_EQ(d.Messages[Index(MessageKind::SixAxisPose)], 120u);
    EXPECT_EQ(d.Messages[Index(MessageKind::Run)], 40u);
    EXPECT_DOUBLE_EQ(d.MessagesPerSecond[Index(MessageKind::SixAxisPose)], 60.0);
    EXPECT_DOUBLE_EQ(d.MessagesPerSecond[Index(MessageKind::Run)], 20.0);
    EXPECT_DOUBLE_EQ(d.MessagesPerSecond[Index(MessageKind::Handle)], 0.0);
    EXPECT_DOUBLE_EQ(d.FramesPerSecond, 20.0);
    // The cycle's first frame leaves at 50 ms and the last at 2000 ms, which makes 40 frames and
    // 39 gaps between them.
    EXPECT_EQ(d.FramesLeft, 40u);
    EXPECT_EQ(d.FramesFailed, 0u);
    EXPECT_EQ(d.Intervals.Count, 39u);
    EXPECT_EQ(d.Intervals.MaxMs, 0.0); // the virtual clock keeps the grid exactly
    ASSERT_TRUE(d.HaveSender);
    EXPECT_EQ(d.SenderAddress, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(d.SenderPort, 4039);
    EXPECT_FALSE(d.SenderRefused);
    // Poses before prepare move nothing but light the motion-data output.
    EXPECT_FALSE(d.Prepared);
    EXPECT_EQ(d.EffectWord & 1u, 1u);
    EXPECT_EQ(d.SentPulses, (ActuatorPulses{}));

    // Messages stop: their rates fall to nothing within a second, and so
    // does the frame rate once the cycle stops.
    s.Advance(1100);
    EXPECT_DOUBLE_EQ(s.Snapshot().MessagesPerSecond[Index(MessageKind::SixAxisPose)], 0.0);
    // The cycle sends whether messages arrive or not, so it has to be stopped by hand before the
    // frame rate can fall.
    s.Session->StopOutputCycle();
    s.Advance(1100);
    EXPECT_DOUBLE_EQ(s.Snapshot().FramesPerSecond, 0.0);
}

TEST(SessionDiagnostics, DropsByReasonAndRefusedSenders) {
    MotionSettings settings;
    settings.AllowedSenders = "192.168.15.0/24";
    OfflineRun s = OfflineRun::WithSettings(settings);
    // One datagram for each way of failing. The line end makes 22 characters of a 20-character
    // handle message, the capital U is not the tag u, and 2512 differs from the accepted form just
    // in its first digit.
    const struct {
        std::string_view Datagram;
        DatagramReason Reason;
    } drops[] = {
        {"x+0000", DatagramReason::Length},
        {"u0512d0300l1024r0000\r\n", DatagramReason::Length}, // a line end after a handle
        {"U0512d0300l1024r0000", DatagramReason::Tag},
        {"u2512d0300l1024r0000", DatagramReason::Digit},
    };
    const std::uint32_t allowed = 0xC0A80F14; // 192.168.15.20
    // These come from an allowed address, so that they reach the parser and are counted by reason
    // instead of as refused.
    for (const auto& d : drops)
        s.Feed(d.Datagram, allowed, 5000);
    s.Feed(Pose, 0x0A000005, 4000); // 10.0.0.5: not allowed
    DiagnosticsSnapshot d = s.Snapshot();
    // The total is the sum of the reasons, 2 + 1 + 1. The refused datagram is counted apart and is
    // not part of it.
    EXPECT_EQ(d.Messages[Index(MessageKind::Dropped)], 4u);
    EXPECT_EQ(d.Dropped[Index(DatagramReason::Length)], 2u);
    EXPECT_EQ(d.Dropped[Index(DatagramReason::Tag)], 1u);
    EXPECT_EQ(d.Dropped[Index(DatagramReason::Digit)], 1u);
    EXPECT_EQ(d.Refused, 1u);
    EXPECT_EQ(d.Messages[Index(MessageKind::SixAxisPose)],
              0u); // the refused one never reached the parser
    // A refused sender still becomes the last one shown, with the flag set, so an operator can see
    // who is being turned away.
    EXPECT_EQ(d.SenderAddress, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(d.SenderPort, 4000);
    EXPECT_TRUE(d.SenderRefused);

    // The next allowed datagram replaces the address and clears the flag; the refusal does not
    // stick.
    s.Feed(Pose, allowed, 5001);
    d = s.Snapshot();
    EXPECT_EQ(d.SenderAddress, QStringLiteral("192.168.15.20"));
    EXPECT_EQ(d.SenderPort, 5001);
    EXPECT_FALSE(d.SenderRefused);
}

TEST(SessionDiagnostics, ControllerStateAckAndSpeedLimit) {
    MotionSettings settings;
    settings.MaxStepPulses = 1000;
    settings.MotionTimeoutMs = 40; // raised to the shortest there is
    OfflineRun s = OfflineRun::WithSettings(settings);
    DiagnosticsSnapshot d = s.Snapshot();
    EXPECT_EQ(d.Link, ControllerLink::Unknown); // offline: nothing is really sent
    EXPECT_EQ(d.Acks, 0u);
    EXPECT_EQ(d.MotionTimeoutMs, MinMotionTimeoutMs);
    EXPECT_EQ(d.Watch, MotionWatch::Off);

    s.Advance(300);
    // Sent from the controller's own address, so what keeps it from counting as an acknowledgement
    // is its content.
    const std::vector<std::uint8_t> notAck(ShortFrameSize, 0x55);
    const SenderAddress controller{0xC0A80F02, 7408};
    s.Session->OnControllerDatagram(notAck, controller);
    s.Session->OnControllerDatagram(ControllerAckFrame, controller);
    s.Advance(200);
    s.Session->OnControllerDatagram(ControllerAckFrame, controller);
    // Not the controller: an acknowledgement from outside its subnet.
    s.Session->OnControllerDatagram(ControllerAckFrame, {0x0A000005, 7408});
    s.Session->OnControllerDatagram(ControllerAckFrame, {0xC0A81002, 7408});
    // The jog asks for the top at once; the limit lets the frame carry one step.
    s.Session->Jog(0, {true, false, false, false, false, false});
    s.Session->Prepare();
    d = s.Snapshot();
    // Five datagrams went in: two count as acknowledgements, two as refused, and the one filled
    // with 0x55 raises neither number.
    EXPECT_EQ(d.Acks, 2u);
    EXPECT_EQ(d.ControllerDatagramsRefused, 2u);
    // Virtual times of the two acknowledgements: 300 ms, then 200 ms more.
    EXPECT_EQ(d.FirstAckMs, 300);
    EXPECT_EQ(d.LastAckMs, 500);
    // The command keeps the full target while the frame gets at most MaxStepPulses from 0, so the
    // two differ by 19000 here.
    EXPECT_EQ(d.CommandedPulses[0], 20000);
    EXPECT_EQ(d.SentPulses[0], 1000);
    EXPECT_EQ(d.SentPulses[1], 0);
    EXPECT_TRUE(d.Prepared);
    EXPECT_TRUE(d.RampActive);
    // Preparing takes the watch from Off to Idle.
    EXPECT_EQ(d.Watch, MotionWatch::Idle);
    EXPECT_EQ(d.StrokeTop, 20000);
    EXPECT_EQ(d.MaxStepPulses, 1000);
}

TEST(SessionDiagnostics, SettingsCarryWhereTheyCameFrom) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("NetandMotorconfig.ini"));
    // Each line tries one rule: a key in other case, a number left empty, a timeout below the
    // minimum, and a text left empty.
    WriteFile(path, "[PULSES]\nmaxsum=30000\nMinSum=\n[SAFETY]\nLinkTimeoutMs=50\n"
                    "[LocalNET]\nAllowedSenders=\n");
    // A path with no motion settings makes the session read the file; the default options of the
    // other run hand the settings over directly.
    OfflineRun fromFile({path.toStdString(), false, {}});
    OfflineRun given;
    // An unknown key marks the test failed and yields an empty entry, so the remaining cases are
    // still checked.
    const auto find = [](const DiagnosticsSnapshot& d, const char* key) {
        for (const SettingInForce& e : d.Settings)
            if (e.Key == QLatin1String(key)) return e;
        ADD_FAILURE() << key;
        return SettingInForce{};
    };
    const DiagnosticsSnapshot d = fromFile.Snapshot();
    EXPECT_TRUE(d.SettingsFileRead);
    EXPECT_EQ(d.SettingsPath, path);
    // The list covers all settings in force and not just those written down: the file names four
    // of them.
    EXPECT_EQ(d.Settings.size(), 21u);
    const struct {
        const char* Key;
        const char* Value;
        SettingSource Source;
    } cases[] = {
        {"MaxSum", "30000", SettingSource::File}, // names match regardless of case
        {"MinSum", "0", SettingSource::Default},  // an empty number takes the default
        {"FULLTIME", "5000", SettingSource::Default}, {"LinkTimeoutMs", "50", SettingSource::File},
        {"AllowedSenders", "", SettingSource::File}, // an empty text is the file's
    };
    for (const auto& c : cases) {
        const SettingInForce e = find(d, c.Key);
        EXPECT_EQ(e.Value, QString::fromUtf8(c.Value)) << c.Key;
        EXPECT_EQ(e.Source, c.Source) << c.Key;
    }
    // The value stays as the file has it, 50, and the note tells what is really used, 100 ms. An
    // operator can so see both.
    EXPECT_EQ(find(d, "LinkTimeoutMs").Note, QStringLiteral("实际 100 ms"));

    // Settings handed over directly are marked Given throughout, even those that equal the
    // defaults.
    const DiagnosticsSnapshot g = given.Snapshot();
    EXPECT_TRUE(g.SettingsPath.isEmpty());
    for (const SettingInForce& e : g.Settings)
        EXPECT_EQ(e.Source, SettingSource::Given);

    // A path to a file that does not exist is no error: the session starts on defaults and reports
    // that nothing was read.
    OfflineRun missing({folder.filePath(QStringLiteral("none.ini")).toStdString(), false, {}});
    const DiagnosticsSnapshot m = missing.Snapshot();
    EXPECT_FALSE(m.SettingsFileRead);
    for (const SettingInForce& e : m.Settings)
        EXPECT_EQ(e.Source, SettingSource::Default);
}

// Frames on an uneven clock: the statistics class alone.
// The last 20 s of the positions the frames carried, oldest first, drawn in
// the actuators' colours.
TEST(SessionDiagnostics, TraceOfTheLastTwentySeconds) {
    OfflineRun s;
    s.Session->Prepare();
    s.Advance(30'000);
    const DiagnosticsSnapshot d = s.Snapshot();
    ASSERT_EQ(d.Trace.size(), 400u) << "20 frames a second for 20 s";
    // Strictly newer than 20 s: the frame exactly 20 s old, at 10.00 s, is out. Those from 10.05 s
    // to 30.00 s remain, which is 400; counting both ends would give 401.
    EXPECT_GT(d.Trace.front().AtUs, d.AtUs - 20'000'000);
    EXPECT_TRUE(
        std::is_sorted(d.Trace.begin(), d.Trace.end(),
                       [](const TracePoint& a, const TracePoint& b) { return a.AtUs < b.AtUs; }));
    // The trace ends with the newest frame, so the curve and the numbers beside it agree.
    EXPECT_EQ(d.Trace.back().Sent, d.SentPulses);

    PositionTrace view;
    view.resize(400, 120);
    view.Add(d.TraceFrom, d.Trace, d.AtUs, d.StrokeBottom, d.StrokeTop);
    const QImage image = view.grab().toImage();
    // Halfway across, the line at the middle of the stroke is actuator 6's,
    // drawn last, in its teal (smoothed over two rows of pixels).
    int teal = 0;
    // Searches the whole column by colour, so the test does not depend on the exact row. The
    // bounds are loose because smoothing mixes the line with its background.
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(200, y);
        teal += c.red() < 110 && c.green() > 120 && c.blue() > 130;
    }
    EXPECT_GE(teal, 1);
}

// After the first snapshot only the frames since cross to the window, which
// keeps the rest: a trace built from pieces, one of them handed twice and
// one after a pause longer than the session keeps, draws what one whole
// snapshot draws.
TEST(SessionDiagnostics, TheTraceCrossesInPiecesAndDrawsTheSame) {
    OfflineRun s;
    s.Session->Prepare();
    PositionTrace pieces;
    pieces.resize(400, 120);
    // Fetches the frames from number since on and hands them to the view, as the window does. Next
    // gives the number of the first frame the view still lacks.
    const auto take = [&](std::uint64_t since) {
        const DiagnosticsSnapshot d = s.Snapshot(since);
        pieces.Add(d.TraceFrom, d.Trace, d.AtUs, d.StrokeBottom, d.StrokeTop);
        return d;
    };
    s.Advance(5'000);
    const DiagnosticsSnapshot first = take(pieces.Next());
    EXPECT_EQ(first.TraceFrom, 0u);
    EXPECT_EQ(first.Trace.size(), 101u) << "a frame at 0 and every 50 ms";
    for (int i = 0; i < 8; ++i) {
        s.Advance(250);
        const std::uint64_t since = pieces.Next();
        const DiagnosticsSnapshot d = take(since);
        EXPECT_EQ(d.TraceFrom, since);
        EXPECT_EQ(d.Trace.size(), 5u) << "a quarter of a second of frames";
        // No time has passed, so the same five frames come again under the same numbers. The view
        // must recognise them by TraceFrom and not append them twice.
        if (i == 3) take(since); // an answer that came twice
    }
    // 40 s are 800 frames and the session keeps 400, so this piece starts beyond the number asked
    // for. The view has to accept the hole.
    s.Advance(40'000); // longer than the trace: only the last 20 s come
    EXPECT_EQ(take(pieces.Next()).Trace.size(), 400u);
    // Six different positions pull the lines apart, so that a mix-up of actuators or times would
    // show in the pictures.
    s.Feed("a1999b0200c1300d0400e0500f1600");
    for (int i = 0; i < 12; ++i) {
        s.Advance(250);
        take(pieces.Next());
    }

    const DiagnosticsSnapshot whole = s.Snapshot();
    ASSERT_EQ(whole.Trace.size(), 400u);
    // Frames are numbered from 0 without gaps. After 50 s there are 1001 of them, the trace begins
    // at 601, and 601 + 400 = 1001 is the next number.
    EXPECT_EQ(pieces.Next(), whole.TraceFrom + whole.Trace.size());
    PositionTrace once;
    once.resize(400, 120);
    once.Add(whole.TraceFrom, whole.Trace, whole.AtUs, whole.StrokeBottom, whole.StrokeTop);
    // Compared pixel by pixel, which needs both views at the same size.
    EXPECT_EQ(pieces.grab().toImage(), once.grab().toImage());
}

TEST(SessionStatisticsUnit, IntervalsOfTheLastMinute) {
    FakePort port;
    Controller controller(port);
    SessionStatistics stats;
    // One frame serves for all sends; the statistics here depend on the times, not on the
    // positions.
    const PositionFrame frame = BuildPositionFrame({}, 50, {});
    std::int64_t t = 0;
    // Moves the clock first and then notes the frame, so gapUs is the distance from the previous
    // t. A non-zero error makes it a failed send.
    const auto send = [&](std::int64_t gapUs, int error = 0) {
        t += gapUs;
        stats.NoteFrame(MakeSentFrame(frame, error, controller, t, t));
    };
    // The first frame has nothing before it and so gives no gap.
    send(0);
    // |gap - 50 ms|: 0, 1, 1, 0 and 10 ms; the failed send and the emergency
    // stop between them are not frames that reached the controller.
    for (const std::int64_t gap : {50'000, 51'000, 49'000, 50'000})
        send(gap);
    // The last good frame left at 200 ms. The stop and the failed send fall at 230 ms and the next
    // good one at 260 ms, so the gap is 60 ms, 10 ms off the grid. Had either of them counted, it
    // would have been split in two.
    t += 30'000;
    stats.NoteFrame(MakeSentFrame(EStopFrame, 0, controller, t, t));
    send(0, ENETUNREACH);
    send(30'000);
    DiagnosticsSnapshot d;
    stats.Fill(d, t, controller);
    EXPECT_EQ(d.FramesLeft, 6u);
    EXPECT_EQ(d.FramesFailed, 1u);
    EXPECT_EQ(d.Intervals.Count, 5u);
    // Sorted, the deviations are 0, 0, 1, 1 and 10 ms; the middle one is 1.
    EXPECT_DOUBLE_EQ(d.Intervals.MedianMs, 1.0);
    EXPECT_DOUBLE_EQ(d.Intervals.P99Ms, 10.0);
    EXPECT_DOUBLE_EQ(d.Intervals.MaxMs, 10.0);
    // Six frames over 260 ms.
    EXPECT_NEAR(d.FramesPerSecond, 5 / 0.26, 1e-9);

    // A minute of steady frames later only the newer gaps count.
    for (int i = 0; i < 1200; ++i)
        send(50'000);
    // Adds 3 µs, which must show as the 0.003 ms maximum. It also pushes out the first of the 1201
    // new gaps: that one ended 60.000003 s before the last frame, which leaves 1200.
    send(50'003);
    stats.Fill(d, t, controller);
    EXPECT_EQ(d.Intervals.Count, 1200u);
    EXPECT_DOUBLE_EQ(d.Intervals.MaxMs, 0.003);
    EXPECT_DOUBLE_EQ(d.Intervals.MedianMs, 0.0);
}

// The profile and the intensity in force, and a game's positions before
// and after them, from the session to the window.
TEST(SessionDiagnostics, TheProfileTheIntensityAndThePositionsBeforeAndAfterThem) {
    OfflineRun s;
    s.Session->Prepare();
    s.Advance(2600);
    DiagnosticsSnapshot d = s.Snapshot();
    EXPECT_TRUE(d.GameName.isEmpty());
    EXPECT_FALSE(d.HasProfile);
    EXPECT_EQ(d.IntensityPercent, 100);
    EXPECT_FALSE(d.GamePositionsInForce) << "the prepare ramp's positions";
    // The two empty fields are the stroke's ends. Left unset they take the full stroke, 0 and
    // 20000, as the snapshot below shows.
    s.Session->GameStarted(1, QStringLiteral("正弦"), {50, {}, {}, 300});
    s.Session->SetIntensity(50);
    s.Feed("a1024b1024c1024d1024e1024f1024");
    s.Advance(50);
    d = s.Snapshot();
    EXPECT_EQ(d.GameName, QStringLiteral("正弦"));
    ASSERT_TRUE(d.HasProfile);
    EXPECT_EQ(d.Profile, (MotionProfile{50, 0, 20000, 300}));
    EXPECT_EQ(d.IntensityPercent, 50);
    // Hundredths of a percent: the profile's 50% times the intensity's 50% is 25.00%.
    EXPECT_EQ(d.ProfileScale, 2500);
    EXPECT_EQ(d.StepLimit, 300);
    EXPECT_TRUE(d.GamePositionsInForce);
    // 1024 is the top of the range and maps to 20000. Scaling works about the middle of the
    // stroke: 10000 + (20000 - 10000) * 0.25 = 12500. Scaling from zero would give 5000 and pull
    // the platform down.
    EXPECT_EQ(d.GamePulses[0], 20000);
    EXPECT_EQ(d.CommandedPulses[0], 12500);

    DiagnosticsWindow window(*s.Session);
    window.Render(d);
    // Finds the labels by object name, so these names must stay in step with the window. An
    // unknown name gives a null pointer here.
    const auto text = [&window](const char* name) {
        return window.findChild<QLabel*>(QString::fromUtf8(name))->text().toStdString();
    };
    EXPECT_NE(text("profile").find("正弦"), std::string::npos) << text("profile");
    EXPECT_NE(text("profile").find("MotionPercent 50%"), std::string::npos) << text("profile");
    EXPECT_NE(text("intensity").find("运动强度 50%"), std::string::npos) << text("intensity");
    EXPECT_NE(text("intensity").find("25.00%"), std::string::npos) << text("intensity");
    EXPECT_NE(text("scaling").find("缩放前： 20000 20000"), std::string::npos) << text("scaling");
    EXPECT_NE(text("scaling").find("缩放后： 12500 12500"), std::string::npos) << text("scaling");

    // Ends the game under the number it was started with; its name, profile and step limit go
    // together.
    s.Session->GameEnded(1, QStringLiteral("exit code 0"));
    d = s.Snapshot();
    EXPECT_TRUE(d.GameName.isEmpty());
    EXPECT_FALSE(d.HasProfile);
    EXPECT_EQ(d.StepLimit, 0);
}

// The status line's link indicator, in virtual time.
TEST(ControllerLinkStatus, DownAfterASecondOfFailedSendsAndUpWhenFramesLeave) {
    OfflineRun s({{}, false, MotionSettings{}}, true);
    s.SendError = ENETUNREACH;
    s.Advance(50); // the first frame fails
    // The first failure was at 50 ms and it is now 1000 ms, so 950 ms have passed. The link
    // already reads Failing, but the operator is told nothing until the full second at 1050 ms.
    s.Advance(950);
    EXPECT_TRUE(s.Statuses.empty());
    EXPECT_EQ(s.Session->Link(), ControllerLink::Failing);
    s.Advance(50); // a second of failures
    EXPECT_EQ(s.Statuses, std::vector<QString>{QStringLiteral("控制器未连接")});
    DiagnosticsSnapshot d = s.Snapshot();
    EXPECT_TRUE(d.LinkReportedDown);
    EXPECT_FALSE(d.LinkError.isEmpty());
    EXPECT_EQ(d.FramesLeft, 0u);
    // One frame every 50 ms up to 1050 ms makes 21, and none of them left.
    EXPECT_EQ(d.FramesFailed, 21u);
    s.Advance(500);
    EXPECT_EQ(s.Statuses.size(), 1u); // said once

    s.SendError = 0;
    // A single frame that leaves is enough to report the controller back.
    s.Advance(50);
    EXPECT_EQ(s.Statuses.back(), QStringLiteral("控制器已连接"));
    EXPECT_EQ(s.Statuses.size(), 2u);
    EXPECT_FALSE(s.Snapshot().LinkReportedDown);

    // Failures shorter than a second say nothing, and the count starts
    // afresh after each frame that leaves.
    for (int i = 0; i < 3; ++i) {
        s.SendError = EPERM;
        // Nineteen failures and then one success. The three rounds hold 2.85 s of failures in all,
        // but no unbroken second.
        s.Advance(950);
        s.SendError = 0;
        s.Advance(50);
    }
    EXPECT_EQ(s.Statuses.size(), 2u);
}

class DiagnosticsView : public ConsoleTest {
  protected:
    DiagnosticsWindow* Open() {
        dlg_->OpenDiagnostics();
        return dlg_->Diagnostics();
    }
    // Collects labels at every depth, so a test can look for a text without knowing which label
    // holds it.
    static QStringList Texts(QWidget* w) {
        QStringList out;
        for (auto* l : w->findChildren<QLabel*>())
            out << l->text();
        return out;
    }
};

TEST_F(DiagnosticsView, RendersASnapshot) {
    Start();
    // A window of the test's own, never shown, fed with snapshots made by hand; no refresh
    // replaces them.
    DiagnosticsWindow view(dlg_->Session());
    DiagnosticsSnapshot s;
    s.FramesPerSecond = 19.96;
    s.StrokeTop = 20000;
    s.SentPulses = {1000, 2000, 3000, 4000, 5000, 6000};
    // Differs from the sent positions in the sixth actuator alone, so the speed-limit mark has one
    // place to appear.
    s.CommandedPulses = {1000, 2000, 3000, 4000, 5000, 9000};
    s.Messages[Index(MessageKind::Handle)] = 12;
    s.MessagesPerSecond[Index(MessageKind::Handle)] = 59.5;
    s.Dropped[Index(DatagramReason::Tag)] = 3;
    s.Refused = 2;
    s.HaveSender = true;
    s.SenderAddress = QStringLiteral("192.168.15.20");
    s.SenderPort = 5000;
    s.Link = ControllerLink::Failing;
    s.LinkError = QStringLiteral("Network is unreachable");
    // In order: count, median, 99th percentile and maximum. The third is what appears as "p99
    // 1.320 ms".
    s.Intervals = {1200, 0.048, 1.32, 39.6};
    s.Settings = {{QStringLiteral("PULSES"),
                   QStringLiteral("MaxSum"),
                   QStringLiteral("20000"),
                   SettingSource::File,
                   {}}};
    view.Render(s);
    // 19.96 is rounded to one decimal, and without a seat name the title leaves that part out.
    EXPECT_EQ(view.windowTitle(), QStringLiteral("诊断信息 — 20.0 帧/秒"));
    // The escape character must come out as the four visible characters \x1b instead of reaching
    // the title raw.
    s.Seat = QStringLiteral("座位-07\x1b");
    view.Render(s);
    EXPECT_EQ(view.windowTitle(), QStringLiteral("诊断信息 — 座位-07\\x1b — 20.0 帧/秒"));
    const QStringList texts = Texts(&view);
    const QString all = texts.join(u'\n');
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return t.startsWith(QStringLiteral("20.0 帧/秒"));
    })) << all.toStdString();
    for (const char* expected : {"6000", "→ 9000（限速）", "59.5 /s", "192.168.15.20:5000",
                                 "发送失败：Network is unreachable", "p99 1.320 ms"})
        EXPECT_TRUE(all.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                               << all.toStdString();
    // The bars come in actuator order. The sixth shows what was sent, 6000, and not the 9000
    // commanded.
    EXPECT_EQ(view.findChildren<QProgressBar*>()[5]->value(), 6000);
    auto* table = view.findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("PULSES/MaxSum"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("文件"));
}

TEST_F(DiagnosticsView, SaysWhetherTheBlackBoxRecords) {
    Start();
    DiagnosticsWindow view(dlg_->Session());
    DiagnosticsSnapshot s;
    // Reads the labels afresh at each call, so it follows every Render.
    const auto shown = [&] { return Texts(&view).join(u'\n').toStdString(); };
    view.Render(s);
    EXPECT_NE(shown().find("黑匣子：未开启"), std::string::npos) << shown();
    s.Recorder.On = true;
    s.Recorder.Writing = true;
    s.Recorder.Part = 3;
    // The window counts 1048576 bytes as one MB, so this reads 5.0 MB.
    s.Recorder.BytesWritten = 5 * 1048576;
    view.Render(s);
    EXPECT_NE(shown().find("黑匣子：正在记录，第 3 部分，已写 5.0 MB"), std::string::npos)
        << shown();
    // On stays true: a recorder that is switched on but cannot write is a state of its own, shown
    // with the reason and the records lost.
    s.Recorder.Writing = false;
    s.Recorder.WhyNotWriting = QStringLiteral("No space left on device");
    s.Recorder.LostWriteFailed = 12;
    view.Render(s);
    EXPECT_NE(shown().find("黑匣子：未在记录：No space left on device；丢失 12 条记录"),
              std::string::npos)
        << shown();
}

TEST_F(DiagnosticsView, ContextMenuEntryOpensItBesideTheMainWindow) {
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    // Clicks the entry once the menu is up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        // Stopped before the click, as handling it may run events and let the timer fire again.
        poll.stop();
        for (QAction* a : menu->actions())
            if (a->text() == QStringLiteral("诊断信息"))
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
    });
    poll.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            dlg_->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dlg_.get(), &event);
    ASSERT_NE(dlg_->Diagnostics(), nullptr);
    EXPECT_TRUE(dlg_->Diagnostics()->isVisible());
    EXPECT_TRUE(dlg_->isVisible());
    // The console closes it with itself.
    dlg_->reject();
    // Closing hides the window and stops its refresh, but the object remains, so the pointer may
    // still be used.
    EXPECT_FALSE(dlg_->Diagnostics()->isVisible());
    EXPECT_FALSE(dlg_->Diagnostics()->RefreshTimerActive());
}

TEST_F(DiagnosticsView, RefreshesOnlyWhileShown) {
    Start();
    // Two seconds of virtual time fill the rate window, which gives the 20.0 in the title below.
    dlg_->Advance(2000);
    int snapshots = 0;
    QObject::connect(&dlg_->Session(), &ConsoleSession::snapshotReady, dlg_.get(),
                     [&] { ++snapshots; });
    DiagnosticsWindow* view = Open();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_FALSE(view->isModal());
    // The first snapshot at once; the seat is the host name, the settings
    // naming none.
    EXPECT_EQ(view->windowTitle(), QStringLiteral("诊断信息 — ") +
                                       QString::fromStdString(dlg_->Session().SeatName()) +
                                       QStringLiteral(" — 20.0 帧/秒"));
    EXPECT_TRUE(view->RefreshTimerActive());
    // The window refreshes on real time while the session runs on virtual time, so the test has to
    // wait here instead of calling Advance.
    QTRY_VERIFY_WITH_TIMEOUT(snapshots >= 3, 2000);
    view->close();
    EXPECT_FALSE(view->RefreshTimerActive());
    const int closedAt = snapshots;
    QTest::qWait(250);
    EXPECT_EQ(snapshots, closedAt);
    // Opened again, the same window.
    EXPECT_EQ(Open(), view);
    EXPECT_TRUE(view->RefreshTimerActive());
}

TEST_F(DiagnosticsView, ServiceToolsOnlyInServiceMode) {
    Start();
    DiagnosticsWindow* view = Open();
    // A control's object name is its numeric id written as text.
    const auto button = [&](int id) { return view->findChild<QPushButton*>(QString::number(id)); };
    // The tools do not exist before service mode is first switched on; null here means not built,
    // as opposed to hidden.
    EXPECT_EQ(button(ctl::EStop), nullptr);
    EXPECT_EQ(view->findChild<QSlider*>(), nullptr);

    dlg_->SetServiceMode(true);
    ASSERT_NE(button(ctl::EStop), nullptr);
    EXPECT_TRUE(button(ctl::EStop)->isVisible());
    // Returns a copy of the newest frame's bytes. At least one frame must have been sent, since
    // back() on an empty list is undefined.
    const auto last = [&] { return dlg_->Sent.back().Bytes; };
    // With both ends given, std::equal compares the lengths too, so a longer frame with the same
    // beginning does not pass.
    const auto is = [](const std::vector<std::uint8_t>& b, const EStopFrameBytes& f) {
        return std::equal(f.begin(), f.end(), b.begin(), b.end());
    };
    button(ctl::SelfTest)->click();
    EXPECT_TRUE(dlg_->Ctl().SelfTestRunning());
    button(ctl::EStop)->click();
    EXPECT_FALSE(dlg_->Ctl().SelfTestRunning()); // the emergency stop ends it
    EXPECT_TRUE(is(last(), EStopFrame));
    button(ctl::EStopRelease)->click();
    EXPECT_TRUE(is(last(), EStopReleaseFrame));
    ControlAs<QAbstractButton>(ctl::Rise)->click(); // rise closes the gate
    button(ctl::SixAxisTest)->click();              // the six-axis test meets it
    EXPECT_EQ(ControlAs<QLabel>(ctl::Status)->text(), QStringLiteral("未准备好"));

    // Jog: boxes 1 and 3 ticked, slider at 30: (100 - 30) * (20000 / 100).
    const std::size_t before = dlg_->Sent.size();
    view->findChild<QCheckBox*>(QString::number(ctl::Jog1))->setChecked(true);
    view->findChild<QCheckBox*>(QString::number(ctl::Jog3))->setChecked(true);
    view->findChild<QSlider*>(QString::number(ctl::JogSlider))->setValue(30);
    EXPECT_EQ(dlg_->Ctl().CommandedPulses(), (ActuatorPulses{14000, 0, 14000, 0, 0, 0}));
    ASSERT_EQ(dlg_->Sent.size(), before + 1);
    EXPECT_EQ(FramePosition(last(), 0), 14000);

    dlg_->SetServiceMode(false);
    // Switching service mode off hides the tools and keeps them; the button can still be found.
    EXPECT_FALSE(button(ctl::EStop)->isVisible());
}

TEST_F(DiagnosticsView, FitsALaptopScreenScrollingWhatDoesNotFit) {
    Start();
    dlg_->SetServiceMode(true);
    DiagnosticsWindow* view = Open();
    DiagnosticsSnapshot s;
    s.StrokeTop = 20000;
    // Thirty rows make the content taller than a 720-pixel screen, so there is something to
    // scroll.
    for (int i = 0; i < 30; ++i)
        s.Settings.push_back({QStringLiteral("PULSES"),
                              QStringLiteral("Key%1").arg(i),
                              QStringLiteral("1"),
                              SettingSource::File,
                              {}});
    view->Render(s);
    const QRect screen(0, 0, 1280, 720);
    view->FitInto(screen);
    // Layout and scroll ranges are settled while events are processed; read earlier, they could
    // still be the old ones.
    QApplication::processEvents();
    // The window with its frame stays on the screen.
    EXPECT_TRUE(screen.contains(view->frameGeometry()))
        << view->frameGeometry().width() << "x" << view->frameGeometry().height();
    EXPECT_GT(view->height(), 600) << "as much as fits, not a peephole";
    // What does not fit is reached by scrolling: the six actuators among it.
    QScrollArea* scroller = view->Scroller();
    ASSERT_NE(scroller, nullptr);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    const auto bars = view->findChildren<QProgressBar*>();
    ASSERT_EQ(bars.size(), 6);
    // The bars must lie inside the scrolled widget. Placed beside it, they could be cut off with
    // no way to reach them.
    for (QProgressBar* b : bars)
        EXPECT_TRUE(scroller->widget()->isAncestorOf(b));
    // On a screen large enough it shows everything without scrolling.
    view->FitInto(QRect(0, 0, 3000, 3000));
    QApplication::processEvents();
    EXPECT_EQ(scroller->verticalScrollBar()->maximum(), 0);
}

TEST_F(DiagnosticsView, TheDiagnosticsTheAboutBoxAndTheMenuAreDarkLikeTheWindow) {
    Start();
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
    // Checks the palette and not the pixels. Lightness runs from 0 to 255: backgrounds must be
    // low, with a little more room for buttons, and texts high.
    const auto dark = [](const QWidget* w, const char* what) {
        const QPalette& p = w->palette();
        EXPECT_LT(p.color(QPalette::Window).lightness(), 60) << what;
        EXPECT_LT(p.color(QPalette::Base).lightness(), 60) << what;
        EXPECT_LT(p.color(QPalette::Button).lightness(), 80) << what;
        EXPECT_GT(p.color(QPalette::WindowText).lightness(), 180) << what;
        EXPECT_GT(p.color(QPalette::Text).lightness(), 180) << what;
        EXPECT_GT(p.color(QPalette::ButtonText).lightness(), 180) << what;
    };
    dark(Open(), "diagnostics");
    AboutDialog about(dlg_.get());
    dark(&about, "about box");
    // The menu is checked inside the timer's handler. If no menu came up, those checks would be
    // skipped silently, and this flag turns that into a failure.
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        poll.stop();
        seen = true;
        dark(menu, "context menu");
        for (QAction* a : menu->actions())
            if (a->menu() != nullptr) dark(a->menu(), "intensity menu");
        // Closing the menu ends its event loop and lets sendEvent below return.
        menu->close();
    });
    poll.start(10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                            dlg_->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(dlg_.get(), &event);
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace kestrel::test
