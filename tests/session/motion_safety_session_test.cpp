// What the operator and the log hear of the second line of motion safety, in
// virtual time: a pulled controller cable, a game slower than the link
// timeout, a crowd of refused senders, a stroke too wide to move in.
#include <QStringList>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

QStringList logged;
void Capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    logged << QString::fromUtf8(context.category) + u'|' + text;
}

// A session off the network whose frames "leave" (the send answers 0), its
// log, statuses and link changes kept.
class SafetySession : public ::testing::Test {
  protected:
    test::VirtualSessionTimers* timers_ = nullptr;
    std::unique_ptr<ConsoleSession> session_;
    std::vector<OperatorStatus> statuses_;
    std::vector<std::pair<ControllerLink, QString>> links_;
    std::vector<int> sendErrors_;
    QtMessageHandler previous_ = nullptr;

    void Start(const MotionSettings& s) {
        logged.clear();
        previous_ = qInstallMessageHandler(Capture);
        auto t = std::make_unique<test::VirtualSessionTimers>();
        timers_ = t.get();
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        o.Settings = s;
        o.SendOverride = [](std::span<const std::uint8_t>) { return 0; };
        session_ = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        QObject::connect(session_.get(), &ConsoleSession::statusChanged,
                         [this](OperatorStatus st) { statuses_.push_back(st); });
        QObject::connect(session_.get(), &ConsoleSession::controllerLinkChanged,
                         [this](ControllerLink l, const QString& d) { links_.emplace_back(l, d); });
        QObject::connect(session_.get(), &ConsoleSession::frameSent,
                         [this](const QByteArray&, int e) { sendErrors_.push_back(e); });
        session_->Start();
    }
    void TearDown() override {
        session_.reset();
        if (previous_) qInstallMessageHandler(previous_);
    }
    void Advance(std::int64_t ms) { timers_->Advance(ms); }
    void Send(std::string_view text, std::uint32_t ip = 0x7F000001) {
        session_->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {ip, 5000});
    }
    qsizetype Lines(const QString& part) const {
        return std::count_if(logged.begin(), logged.end(),
                             [&](const QString& l) { return l.contains(part); });
    }
    qsizetype Count(OperatorStatus st) const {
        return std::count(statuses_.begin(), statuses_.end(), st);
    }
};

ControllerCarrier Carrier(ControllerCarrier::State s, const char* name = "kveth0") {
    ControllerCarrier c;
    c.Is = s;
    std::strncpy(c.Interface.data(), name, c.Interface.size() - 1);
    return c;
}

// The kernel says the cable is gone: down at once, although sends succeed;
// the frames that follow count as failing; the carrier back, the next frame
// says connected.
TEST_F(SafetySession, APulledCableIsReportedAtOnceAndItsReturnByTheNextFrame) {
    Start(MotionSettings{});
    Advance(200);
    ASSERT_EQ(session_->Link(), ControllerLink::Sending);
    session_->OnCarrier(Carrier(ControllerCarrier::State::NoCarrier));
    EXPECT_EQ(Count(OperatorStatus::ControllerDisconnected), 1);
    EXPECT_EQ(session_->Link(), ControllerLink::Failing);
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back().second, QStringLiteral("no carrier on kveth0 (cable or switch)"));
    EXPECT_EQ(Lines(QStringLiteral("controller not connected: no carrier on kveth0")), 1);
    // The same news again, and frames that cannot reach anyone: nothing new.
    session_->OnCarrier(Carrier(ControllerCarrier::State::NoCarrier));
    sendErrors_.clear();
    Advance(500);
    EXPECT_EQ(Count(OperatorStatus::ControllerDisconnected), 1);
    ASSERT_EQ(sendErrors_.size(), 10u);
    for (const int e : sendErrors_)
        EXPECT_EQ(e, ENETDOWN);
    // Other causes, told as they are.
    session_->OnCarrier(Carrier(ControllerCarrier::State::InterfaceDown));
    EXPECT_EQ(links_.back().second, QStringLiteral("interface kveth0 is down"));
    session_->OnCarrier(Carrier(ControllerCarrier::State::NoAddress, ""));
    EXPECT_TRUE(links_.back().second.startsWith(QStringLiteral("no interface holds an address")));

    session_->OnCarrier(Carrier(ControllerCarrier::State::Up));
    EXPECT_EQ(Count(OperatorStatus::ControllerConnected), 0) << "not before a frame leaves";
    Advance(50);
    EXPECT_EQ(Count(OperatorStatus::ControllerConnected), 1);
    EXPECT_EQ(session_->Link(), ControllerLink::Sending);
}

// A game at 2.5 Hz against a 300 ms timeout parks and restores the platform
// at every message, as before; the log keeps the first few and then sums up
// each minute.
TEST_F(SafetySession, AGameSlowerThanTheTimeoutIsSummedUpOnceAMinute) {
    MotionSettings s;
    s.MotionTimeoutMs = 300;
    Start(s);
    session_->Prepare();
    Advance(6000);
    int parks = 0;
    QObject::connect(session_.get(), &ConsoleSession::controllerEvent,
                     [&](ControllerEvent e) { parks += e == ControllerEvent::GameSilent; });
    for (int i = 0; i < 3 * 60 * 5 / 2; ++i) { // three minutes
        Send("a1000b1000c1000d1000e1000f1000");
        Advance(400);
    }
    EXPECT_GE(parks, 440);
    Advance(ParkLog::MinuteMs); // the last minute's summary
    EXPECT_EQ(Lines(QStringLiteral("signal lost: no motion message")), ParkLog::LinesPerMinute);
    EXPECT_EQ(Lines(QStringLiteral("signal restored")), ParkLog::LinesPerMinute);
    EXPECT_EQ(Lines(QStringLiteral("times in the last minute; the game sends every 400 ms, "
                                   "longer than LinkTimeoutMs (300 ms)")),
              3)
        << logged.join(u'\n').toStdString();
    // Quiet for a minute, then one park again: it has its line.
    Advance(ParkLog::MinuteMs);
    const qsizetype before = Lines(QStringLiteral("signal lost: no motion message"));
    Send("a1000b1000c1000d1000e1000f1000");
    Advance(1000);
    EXPECT_EQ(Lines(QStringLiteral("signal lost: no motion message")), before + 1);
}

TEST_F(SafetySession, RefusedSendersPastTheLoggedOnesGetOneClosingLine) {
    MotionSettings s;
    s.AllowedSenders = "10.0.0.1";
    Start(s);
    for (std::uint32_t i = 0; i < 400; ++i)
        Send("a1000b1000c1000d1000e1000f1000", 0x0B000000 + i);
    EXPECT_EQ(Lines(QStringLiteral("are refused: not among AllowedSenders")), 256);
    EXPECT_EQ(Lines(QStringLiteral("further refused senders are counted, not logged")), 1);
    std::optional<DiagnosticsSnapshot> d;
    QObject::connect(session_.get(), &ConsoleSession::snapshotReady,
                     [&](const DiagnosticsSnapshot& x) { d = x; });
    session_->RequestSnapshot();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Refused, 400u);
}

TEST_F(SafetySession, AStrokeTooWideIsToldAtStartAndEveryCommandIsRefused) {
    MotionSettings s;
    s.StrokeBottom = -2000000000;
    s.StrokeTop = 2000000000;
    std::vector<std::pair<std::int32_t, std::int32_t>> boxes;
    logged.clear();
    // Connected before Start: the box is asked for while starting.
    auto t = std::make_unique<test::VirtualSessionTimers>();
    timers_ = t.get();
    ConsoleSession::Options o;
    o.OpenEndpoints = false;
    o.Settings = s;
    o.SendOverride = [](std::span<const std::uint8_t>) { return 0; };
    session_ = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
    QObject::connect(session_.get(), &ConsoleSession::strokeCannotMove,
                     [&](std::int32_t b, std::int32_t top) { boxes.emplace_back(b, top); });
    QObject::connect(session_.get(), &ConsoleSession::statusChanged,
                     [this](OperatorStatus st) { statuses_.push_back(st); });
    std::vector<QByteArray> frames;
    QObject::connect(session_.get(), &ConsoleSession::frameSent,
                     [&](const QByteArray& f, int) { frames.push_back(f); });
    previous_ = qInstallMessageHandler(Capture);
    session_->Start();
    EXPECT_EQ(boxes,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{-2000000000, 2000000000}}));
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), OperatorStatus::SettingsError);
    EXPECT_EQ(Lines(QStringLiteral("MinSum=-2000000000, MaxSum=2000000000: the stroke is wider")),
              1);
    session_->Prepare();
    session_->Jog(0, {true, true, true, true, true, true});
    Advance(3000);
    for (int i = 0; i < 20; ++i)
        Send("x+0010y-0020z+0500u-0200v+0100w-0030");
    EXPECT_EQ(Lines(QStringLiteral("command refused: the stroke")), 2);
    EXPECT_EQ(Lines(QStringLiteral("game motion refused: the stroke")), 1);
    EXPECT_EQ(session_->Control().SentPulses(), ActuatorPulses{});
    EXPECT_GE(frames.size(), 60u); // the cycle runs on, as at start
}

} // namespace
} // namespace kestrel
