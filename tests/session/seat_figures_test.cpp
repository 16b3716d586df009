// The seat's figures from a session on a virtual clock to the metrics file:
// a scripted ride (prepare, a game that takes over the ramp and is held by
// the speed limit, drops of every kind, a park and the game's return, a late
// frame, a cut link, the controller's answer) gives exactly these series;
// the file written as the session closes says kestrel_up 0 with the same
// counters. Then the hand-over itself: readers never see a half-written
// snapshot, the gap ring keeps the last minute, the writer's files.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "net/controller_frames.h"
#include "service/metrics_writer.h"
#include "session/console_session.h"
#include "support/virtual_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr SenderAddress Game{0x7F000001, 40000};
constexpr SenderAddress Stranger{0x0A000009, 40000}; // 10.0.0.9
constexpr const char* RawTop = "a1999b1999c1999d1999e1999f1999";
constexpr const char* RawMid = "a1000b1000c1000d1000e1000f1000";

// Virtual timers whose clock can run ahead of the ticks: the session's
// thread held up, its next frame late by that much.
class LaggingTimers final : public SessionTimers {
  public:
    test::VirtualTimers Timers;
    std::int64_t LagMs = 0;
    void SetTickHandler(TickHandler onTick) override { onTick_ = std::move(onTick); }
    void Start(int id, int periodMs) override { Timers.Start(id, periodMs); }
    void Stop(int id) override { Timers.Stop(id); }
    bool Running(int id) const override { return Timers.Running(id); }
    std::int64_t NowMs() const override { return Timers.NowMs + LagMs; }
    void Advance(std::int64_t ms) { Timers.Advance(ms, onTick_); }

  private:
    TickHandler onTick_;
};

fs::path TestFolder() {
    return fs::temp_directory_path() /
           ("kestrel-figures-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The series of a metrics text, without HELP and TYPE, without the time.
std::vector<std::string> Series(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with('#') && !line.starts_with("kestrel_last_write_timestamp_seconds"))
            out.push_back(line);
    return out;
}

class SeatFiguresRide : public ::testing::Test {
  protected:
    fs::path Folder = TestFolder();
    LaggingTimers* Timers = nullptr;
    std::unique_ptr<ConsoleSession> Session;
    int SendError = 0;

    void SetUp() override {
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override {
        Session.reset();
        fs::remove_all(Folder);
    }

    void Start() {
        MotionSettings s;
        s.FullTimeMs = 1000; // prepare and park: 10 steps of 50 ms
        s.MotionTimeoutMs = 500;
        s.MaxStepPulses = 1000;
        s.AllowedSenders = "127.0.0.1";
        s.SeatName = "seat-07";
        s.MetricsTextfileDir = Folder.string();
        auto t = std::make_unique<LaggingTimers>();
        Timers = t.get();
        Timers->Timers.NowMs = 1'000'000;
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        o.Settings = s;
        o.SendOverride = [this](std::span<const std::uint8_t>) { return SendError; };
        Session = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        Session->Start();
    }
    void Advance(std::int64_t ms) { Timers->Advance(ms); }
    void Send(std::string_view text, SenderAddress from = Game) {
        Session->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, from);
    }
    SeatCounters Now() const { return Session->Feed().Read().value(); }
    std::string Text() const {
        return MetricsFileText(Session->Feed(), Session->SeatName(), true, Timers->NowMs() * 1000,
                               1'765'892'580'123);
    }
};

TEST_F(SeatFiguresRide, AScriptedRideGivesTheseSeries) {
    Start();
    // Published before the first frame: the file says at once that it runs.
    EXPECT_EQ(Now().FramesCycled, 0u);
    Advance(1000); // 20 frames, 50 ms apart
    Session->Prepare();
    Advance(200); // the prepare ramp's first four steps: 4000 pulses each
    EXPECT_EQ(Now().Ramp, SeatRamp::Prepare);
    EXPECT_TRUE(Now().Prepared);

    // The game takes the ramp over and asks for the top at once: the speed
    // limit holds the frames back, 1000 pulses a frame from 4000 to 20000:
    // 15 frames held.
    for (int i = 0; i < 50; ++i) {
        Send(RawTop);
        Advance(20);
    }
    EXPECT_TRUE(Now().GameRunning);
    EXPECT_EQ(Now().Ramp, SeatRamp::None);

    // What moves nothing, one of each kind; run and stop are counted but are
    // not motion.
    Send("hello");
    Send("");
    Send("A1999b1999c1999d1999e1999f1999");
    Send("a1999b1999c1999d1999e1999f19x9");
    Send(RawTop, Stranger);
    Send("run");
    Send("stop");

    // Silent for longer than MotionTimeoutMs: the park, then the game back for
    // one message (from the middle to 19531: 9 frames held), silent again:
    // a second park, half a second later, while the link is cut below.
    Advance(1200);
    EXPECT_FALSE(Now().GameRunning);
    Send(RawMid);
    Advance(100);

    // The session's thread held up 30 ms: one frame 80 ms after the last,
    // the one late frame. The park's first step was as far from the grid
    // but is the ramp's own tick: the deviation's p99 shows both, the late
    // count only the first.
    Timers->LagMs += 30;
    Advance(200);

    // The controller's cable out for 1.5 s: down after a second of failed
    // sends, up again with the first frame that leaves.
    SendError = ENETUNREACH;
    Advance(1500);
    EXPECT_FALSE(Now().ControllerLinkUp);
    SendError = 0;
    Advance(100);
    EXPECT_TRUE(Now().ControllerLinkUp);
    Session->OnControllerDatagram(ControllerAckFrame, {0xC0A80F02, 7408}); // the controller
    Advance(50);
    // 108 frames in all, 31 of them while the link was cut (the second
    // park lands on a tick of the cycle: two frames at that moment).
    EXPECT_EQ(Now().FramesCycled, 108u);

    const std::vector<std::string> expected = {
        std::string(R"(kestrel_info{seat="seat-07",version=")") + KESTREL_VERSION + R"("} 1)",
        R"(kestrel_up{seat="seat-07"} 1)",
        R"(kestrel_prepared{seat="seat-07"} 1)",
        R"(kestrel_ramp{seat="seat-07",kind="prepare"} 0)",
        R"(kestrel_ramp{seat="seat-07",kind="rise"} 0)",
        R"(kestrel_ramp{seat="seat-07",kind="fall"} 0)",
        R"(kestrel_ramp{seat="seat-07",kind="park"} 0)",
        R"(kestrel_ramp{seat="seat-07",kind="none"} 1)",
        R"(kestrel_game_running{seat="seat-07"} 0)",
        R"(kestrel_game_profile{seat="seat-07"} 0)",
        R"(kestrel_ride_intensity_percent{seat="seat-07"} 100)",
        R"(kestrel_state_writable{seat="seat-07"} 1)",
        R"(kestrel_frames_sent_total{seat="seat-07"} 77)",
        R"(kestrel_frame_interval_deviation_seconds{seat="seat-07",quantile="0.5"} 0.000000)",
        R"(kestrel_frame_interval_deviation_seconds{seat="seat-07",quantile="0.99"} 0.030000)",
        R"(kestrel_frames_late_total{seat="seat-07"} 1)",
        R"(kestrel_motion_messages_total{seat="seat-07",kind="handle"} 0)",
        R"(kestrel_motion_messages_total{seat="seat-07",kind="six_axis"} 51)",
        R"(kestrel_motion_messages_total{seat="seat-07",kind="three_axis"} 0)",
        R"(kestrel_motion_messages_total{seat="seat-07",kind="three_pose"} 0)",
        R"(kestrel_motion_messages_total{seat="seat-07",kind="six_pose"} 0)",
        R"(kestrel_motion_messages_total{seat="seat-07",kind="run"} 1)",
        R"(kestrel_motion_messages_total{seat="seat-07",kind="stop"} 1)",
        R"(kestrel_datagrams_dropped_total{seat="seat-07",reason="empty"} 1)",
        R"(kestrel_datagrams_dropped_total{seat="seat-07",reason="too_long"} 0)",
        R"(kestrel_datagrams_dropped_total{seat="seat-07",reason="length"} 1)",
        R"(kestrel_datagrams_dropped_total{seat="seat-07",reason="tag"} 1)",
        R"(kestrel_datagrams_dropped_total{seat="seat-07",reason="digit"} 1)",
        R"(kestrel_datagrams_dropped_total{seat="seat-07",reason="sender_refused"} 1)",
        R"(kestrel_controller_link_up{seat="seat-07"} 1)",
        R"(kestrel_controller_acknowledged{seat="seat-07"} 1)",
        R"(kestrel_safety_events_total{seat="seat-07",event="takeover"} 1)",
        R"(kestrel_safety_events_total{seat="seat-07",event="park"} 2)",
        R"(kestrel_safety_events_total{seat="seat-07",event="restore"} 1)",
        R"(kestrel_safety_events_total{seat="seat-07",event="speed_limit_hold"} 24)",
        R"(kestrel_recorder_records_lost_total{seat="seat-07",cause="ring_full"} 0)",
        R"(kestrel_recorder_records_lost_total{seat="seat-07",cause="write_failed"} 0)",
    };
    const std::string text = Text();
    EXPECT_EQ(Series(text), expected) << text;

    // The file of exit: the same counters, kestrel_up 0.
    Session->Shutdown();
    std::vector<std::string> atExit = expected;
    atExit[1] = R"(kestrel_up{seat="seat-07"} 0)";
    EXPECT_EQ(Series(ReadText(Folder / MetricsFileName)), atExit);
}

// The file's time is when the session took its values, carried over to the
// wall clock: a session that stopped publishing keeps its old time however
// often the file is rewritten, which is what the monitor's stale rule reads.
TEST(MetricsFile, ItsTimeIsWhenTheValuesWereTaken) {
    SeatFeed feed;
    EXPECT_EQ(MetricsFileText(feed, "s", true, 0, 0), ""); // nothing published yet
    SeatCounters c;
    c.AtUs = 5'000'000;
    feed.Publish(c);
    for (const std::int64_t nowUs : {5'000'000, 7'500'000, 65'000'000}) {
        const std::int64_t unixMs = 1'700'000'000'000 + (nowUs - 5'000'000) / 1000;
        EXPECT_NE(MetricsFileText(feed, "s", true, nowUs, unixMs)
                      .find("kestrel_last_write_timestamp_seconds{seat=\"s\"} 1700000000.000\n"),
                  std::string::npos)
            << nowUs;
    }
}

// At start the file says the console runs; as the writer ends, that it
// closed, with the values of the last publication.
TEST(MetricsFile, WrittenAtStartAndAtExit) {
    const fs::path folder = TestFolder();
    fs::remove_all(folder);
    fs::create_directories(folder);
    SeatFeed feed;
    SeatCounters c;
    c.FramesCycled = 1; // the first file waits for the first frame
    c.FramesSent = 42;
    feed.Publish(c);
    auto writer = std::make_unique<MetricsWriter>(folder.string(), "seat-07", feed);
    // The thread's first write, waited for (bounded): it is not timed.
    for (int i = 0; i < 500 && writer->Writes() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(writer->Writes(), 1u);
    EXPECT_NE(ReadText(folder / MetricsFileName).find("kestrel_up{seat=\"seat-07\"} 1\n"),
              std::string::npos);
    c.FramesSent = 43;
    feed.Publish(c);
    writer.reset();
    const std::string atExit = ReadText(folder / MetricsFileName);
    EXPECT_NE(atExit.find("kestrel_up{seat=\"seat-07\"} 0\n"), std::string::npos);
    EXPECT_NE(atExit.find("kestrel_frames_sent_total{seat=\"seat-07\"} 43\n"), std::string::npos);
    // Only the file: no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    fs::remove_all(folder);
}

TEST(MetricsFile, AFolderThatCannotBeWrittenCostsNothingButALogLine) {
    SeatFeed feed;
    feed.Publish(SeatCounters{});
    const fs::path missing = TestFolder() / "not-there";
    { MetricsWriter writer(missing.string(), "s", feed); }
    EXPECT_FALSE(fs::exists(missing));
}

} // namespace
} // namespace kestrel
