// A controller link that flaps, in virtual time: the operator's status line,
// the link signal and the recording hear of every change; the log of the
// first few of a minute and then of one summary a minute.
#include <QStringList>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "recording/recording.h"
#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

QStringList netLines;
void Capture(QtMsgType, const QMessageLogContext& context, const QString& text) {
    if (std::strcmp(context.category, "kestrel.net") == 0) netLines << text;
}

ControllerCarrier Carrier(ControllerCarrier::State s) {
    ControllerCarrier c;
    c.Is = s;
    std::strncpy(c.Interface.data(), "kveth0", c.Interface.size() - 1);
    return c;
}

// A session off the network whose sends answer SendError, recording to a
// folder of its own.
class FlappingLink : public ::testing::Test {
  protected:
    fs::path folder_ = fs::temp_directory_path() /
                       ("kestrel-link-log-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    test::VirtualSessionTimers* timers_ = nullptr;
    std::unique_ptr<ConsoleSession> session_;
    int sendError_ = 0;
    int linkSignals_ = 0;
    int disconnected_ = 0;
    QtMessageHandler previous_ = nullptr;

    void SetUp() override {
        fs::remove_all(folder_);
        netLines.clear();
        previous_ = qInstallMessageHandler(Capture);
        auto t = std::make_unique<test::VirtualSessionTimers>();
        timers_ = t.get();
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        o.Settings = MotionSettings{};
        o.SendOverride = [this](std::span<const std::uint8_t>) { return sendError_; };
        o.Recorder = RecorderOptions{};
        o.Recorder->Folder = folder_.string();
        o.Recorder->DrainMs = 5;
        session_ = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        QObject::connect(session_.get(), &ConsoleSession::controllerLinkChanged,
                         [this](ControllerLink, const QString&) { ++linkSignals_; });
        QObject::connect(session_.get(), &ConsoleSession::statusChanged, [this](OperatorStatus s) {
            disconnected_ += s == OperatorStatus::ControllerDisconnected;
        });
        session_->Start();
        // The first frame's change, and a quiet minute after it.
        timers_->Advance(LinkLog::MinuteMs + 200);
        netLines.clear();
        linkSignals_ = 0;
    }
    void TearDown() override {
        session_.reset();
        if (previous_) qInstallMessageHandler(previous_);
        fs::remove_all(folder_);
    }
    void Advance(std::int64_t ms) { timers_->Advance(ms); }
    qsizetype Lines(const QString& part) const {
        return std::count_if(netLines.begin(), netLines.end(),
                             [&](const QString& l) { return l.contains(part); });
    }
    // The link events the run's recording holds, after the first frame's.
    int RecordedChanges() {
        session_->Shutdown();
        session_.reset();
        int changes = 0;
        for (const auto& e : fs::directory_iterator(folder_)) {
            std::ifstream in(e.path(), std::ios::binary);
            const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
            for (const rec::Record& r : rec::ReadRecording(file).Records)
                if (const auto ev = rec::ReadEvent(r))
                    changes +=
                        ev->Code ==
                            static_cast<std::uint16_t>(rec::SessionEvent::ControllerLinkUp) ||
                        ev->Code ==
                            static_cast<std::uint16_t>(rec::SessionEvent::ControllerLinkDown);
        }
        return changes - 1;
    }
};

// A loose plug: the carrier goes and comes back every 200 ms for two and a
// half minutes, then stays away.
TEST_F(FlappingLink, ALooseCableIsToldAFewTimesAndThenSummedUpEachMinute) {
    for (int i = 0; i < 750; ++i) {
        session_->OnCarrier(Carrier(ControllerCarrier::State::NoCarrier));
        Advance(100);
        session_->OnCarrier(Carrier(ControllerCarrier::State::Up));
        Advance(100); // the next frame says connected
    }
    session_->OnCarrier(Carrier(ControllerCarrier::State::NoCarrier));
    Advance(2 * LinkLog::MinuteMs);
    constexpr int changes = 2 * 750 + 1;

    // Every change reached the status line, the link signal and the recording.
    EXPECT_EQ(disconnected_, 751);
    EXPECT_EQ(linkSignals_, changes);
    EXPECT_EQ(RecordedChanges(), changes);
    // The first five changes of the first minute have their lines: down, up,
    // down, up, down; the carrier's return between them too.
    EXPECT_EQ(Lines(QStringLiteral("frames cannot leave for")), 3);
    EXPECT_EQ(Lines(QStringLiteral("controller not connected: no carrier on kveth0")), 3);
    EXPECT_EQ(Lines(QStringLiteral("frames leave for the controller again")), 2);
    EXPECT_EQ(Lines(QStringLiteral("controller connected again")), 2);
    EXPECT_EQ(Lines(QStringLiteral("has its carrier again")), 2);
    // Then one line a minute, for the flapping and the outage that ends it;
    // between them they count every change once.
    const QStringList summaries = netLines.filter(QStringLiteral("times in the last minute"));
    ASSERT_EQ(summaries.size(), 3) << netLines.join(u'\n').toStdString();
    int summed = 0;
    for (const QString& line : summaries)
        summed += line.section(u' ', 3, 3).toInt();
    EXPECT_EQ(summed, changes);
    EXPECT_TRUE(summaries.back().endsWith(
        QStringLiteral("; now down (no carrier on kveth0 (cable or switch))")))
        << summaries.back().toStdString();
    EXPECT_EQ(netLines.size(), 3 + 3 + 2 + 2 + 2 + 3) << netLines.join(u'\n').toStdString();
}

// Sends that fail every other frame and then work again: bounded alike, the
// summary ends up; after a quiet minute a change has its lines again.
TEST_F(FlappingLink, FailingSendsAreBoundedAndAQuietMinuteOpensTheLogAgain) {
    for (int i = 0; i < 1200; ++i) { // a minute
        sendError_ = i % 2 == 0 ? ENETUNREACH : 0;
        Advance(50);
    }
    sendError_ = 0;
    Advance(LinkLog::MinuteMs);
    EXPECT_EQ(Lines(QStringLiteral("frames cannot leave for")), 3);
    EXPECT_EQ(Lines(QStringLiteral("frames leave for the controller again")), 2);
    const QStringList summaries = netLines.filter(QStringLiteral("times in the last minute"));
    ASSERT_EQ(summaries.size(), 1) << netLines.join(u'\n').toStdString();
    EXPECT_EQ(summaries[0],
              QStringLiteral("controller link changed 1200 times in the last minute; now up"));

    Advance(LinkLog::MinuteMs); // a quiet minute
    sendError_ = ENETUNREACH;
    Advance(50);
    EXPECT_EQ(Lines(QStringLiteral("frames cannot leave for")), 4);
    sendError_ = 0;
    Advance(3 * LinkLog::MinuteMs);
    EXPECT_EQ(netLines.filter(QStringLiteral("times in the last minute")).size(), 1);
    EXPECT_EQ(linkSignals_, 1200 + 2);
    EXPECT_EQ(RecordedChanges(), 1200 + 2);
}

} // namespace
} // namespace kestrel
