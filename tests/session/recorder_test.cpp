// The black box end to end inside one process: a session on virtual timers
// records a ride, and the replay of the recording comes to the very same
// frames; a flood never costs a frame or a command; a recorded frame changed
// by one byte is found.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/replay.h"
#include "net/controller_frames.h"
#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr SenderAddress Game{0x7F000001, 40000};
constexpr const char* PoseTop = "x+0000y+0000z+1024u+0000v+0000w+0000";
constexpr const char* PoseLow = "x+0200y-0100z-1024u+0300v-0200w+0100";
constexpr const char* RawTop = "a1024b1024c1024d1024e1024f1024";
constexpr const char* RawLow = "a0000b0000c0000d0000e0000f0000";

class Recorded : public ::testing::Test {
  public: // the rides below are plain functions of the fixture
    fs::path Folder = fs::temp_directory_path() /
                      ("kestrel-recorder-" + std::to_string(::getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    test::VirtualSessionTimers* Timers = nullptr;
    std::unique_ptr<ConsoleSession> Session;
    std::vector<std::vector<std::uint8_t>> Sent;
    std::vector<OperatorStatus> Statuses;
    std::vector<std::uint8_t> File;
    rec::Recording Recording;

    void SetUp() override {
        fs::remove_all(Folder);
        fs::create_directories(Folder);
    }
    void TearDown() override {
        Session.reset();
        fs::remove_all(Folder);
    }

    void Start(const MotionSettings& settings, RecorderOptions o = {},
               const std::string& stateFolder = {}) {
        o.Folder = (Folder / "recordings").string();
        o.DrainMs = o.DrainMs == RecorderOptions{}.DrainMs ? 5 : o.DrainMs;
        auto t = std::make_unique<test::VirtualSessionTimers>();
        Timers = t.get();
        Timers->Timers.NowMs = 1'000'003; // a clock that does not start at 0
        ConsoleSession::Options options;
        options.OpenEndpoints = false;
        options.Settings = settings;
        options.Recorder = o;
        options.StateFolder = stateFolder;
        Session = std::make_unique<ConsoleSession>(std::move(options), std::move(t));
        QObject::connect(
            Session.get(), &ConsoleSession::frameSent,
            [this](const QByteArray& f, int) { Sent.emplace_back(f.begin(), f.end()); });
        QObject::connect(Session.get(), &ConsoleSession::statusChanged,
                         [this](OperatorStatus st) { Statuses.push_back(st); });
        Session->Start();
    }
    void Advance(std::int64_t ms) { Timers->Advance(ms); }
    void Send(std::string_view text, SenderAddress from = Game) {
        Session->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, from);
    }
    // A game sending `text` every 17 ms for `ms`.
    void Game60(std::string_view text, std::int64_t ms) {
        for (std::int64_t t = 0; t < ms; t += 17) {
            Send(text);
            Advance(17);
        }
    }
    // Ends the run and reads its one recording.
    const rec::Recording& Finish() {
        Session->Shutdown();
        Session.reset();
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(Folder / "recordings"))
            files.push_back(e.path());
        EXPECT_EQ(files.size(), 1u);
        std::ifstream in(files.at(0), std::ios::binary);
        File.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        Recording = rec::ReadRecording(File);
        return Recording;
    }
    std::size_t FramesRecorded() const {
        return static_cast<std::size_t>(
            std::count_if(Recording.Records.begin(), Recording.Records.end(),
                          [](const rec::Record& r) { return r.Kind == rec::RecordKind::Frame; }));
    }
    std::size_t Count(rec::RecordKind kind) const {
        return static_cast<std::size_t>(
            std::count_if(Recording.Records.begin(), Recording.Records.end(),
                          [kind](const rec::Record& r) { return r.Kind == kind; }));
    }
};

// Each kind of ride and fault, recorded and replayed: not one frame differs.
TEST_F(Recorded, EveryRideReplaysToTheFrame) {
    struct Ride {
        const char* Name;
        void (*Settings)(MotionSettings&);
        void (*Ride)(Recorded&);
    };
    const Ride rides[] = {
        {"operator ramps, self-test, emergency stop, jog, exit", [](MotionSettings&) {},
         [](Recorded& r) {
             r.Session->Prepare();
             r.Advance(3000);
             r.Session->Rise();
             r.Advance(1234);
             r.Session->Fall(); // in the middle of the rise
             r.Advance(5100);
             r.Session->ToggleSelfTest();
             r.Advance(4000);
             r.Session->EStop();
             r.Session->EStopRelease();
             r.Session->Jog(30, {true, false, true, false, false, false});
             r.Advance(200);
             MotionInputs in;
             in.HandleFront = 300;
             r.Session->RequestExit(in, false); // the read-back failed: the cycle goes on
             r.Advance(200);
             r.Session->RequestExit(in, true);
         }},
        {"a game takes over the prepare ramp, six-axis poses", [](MotionSettings&) {},
         [](Recorded& r) {
             r.Game60(PoseLow, 500); // before prepare: refused by the gate
             r.Session->Prepare();
             r.Advance(400);
             r.Game60(PoseTop, 2000);
             r.Game60(PoseLow, 1000);
             r.Session->SixAxisTest();
             r.Advance(500);
         }},
        {"the game falls silent twice: park and restore",
         [](MotionSettings& s) {
             s.LinkTimeoutMs = 300;
             s.FullTimeMs = 1000;
         },
         [](Recorded& r) {
             r.Session->Prepare();
             r.Advance(600);
             r.Game60(RawTop, 1000);
             r.Advance(900);
             r.Game60(RawLow, 500); // back during the park: it takes over
             r.Advance(2000);
             r.Game60(RawTop, 200);
             r.Advance(700);
         }},
        {"speed limit, handle and three-axis kinds",
         [](MotionSettings& s) { s.MaxStepPulses = 150; },
         [](Recorded& r) {
             r.Session->Prepare();
             r.Advance(2600);
             r.Game60(RawTop, 400);
             r.Game60("u1024d0000l0512r0512", 400);
             r.Game60("a0000b1024c0512", 400);
             r.Game60("z-1024u+0500v-0500", 400);
             r.Session->Jog(0, {true, true, true, true, true, true});
             r.Advance(1500);
         }},
        {"run and stop, many messages within a tick, a stroke that runs downward",
         [](MotionSettings& s) {
             s.StrokeTop = -4000;
             s.StrokeBottom = 16000;
         },
         [](Recorded& r) {
             r.Session->Prepare();
             r.Advance(2600);
             for (int i = 0; i < 12; ++i)
                 r.Send(i % 2 ? RawTop : RawLow);
             r.Send("run");
             r.Send("run");
             r.Advance(50);
             r.Send("stop");
             r.Advance(800);
         }},
        {"a game's profile, another game over it, the ride intensity changed while it moves",
         [](MotionSettings&) {},
         [](Recorded& r) {
             r.Session->Prepare();
             r.Advance(2600);
             r.Session->GameStarted(1, QStringLiteral("正弦"), {50, 4000, 16000, {}});
             r.Game60(RawTop, 600);
             r.Session->SetIntensity(25);
             r.Game60(PoseTop, 700);
             r.Session->GameStarted(2, QStringLiteral("B"), {{}, {}, {}, 100});
             r.Game60(RawLow, 800);
             r.Session->GameEnded(1, QStringLiteral("exit code 0")); // the earlier one
             r.Game60("a0100b0200c0300", 300);
             r.Session->GameEnded(2, QStringLiteral("exit code 0"));
             r.Advance(700);
             r.Session->SetIntensity(100);
             r.Advance(1200);
             r.Session->Fall();
             r.Advance(5100);
         }},
        {"a per-game speed limit under the global one, the intensity changed mid-limit",
         [](MotionSettings& s) { s.MaxStepPulses = 400; },
         [](Recorded& r) {
             r.Session->Prepare();
             r.Advance(2600);
             r.Session->GameStarted(1, QStringLiteral("G"), {80, {}, {}, 150});
             r.Game60(RawTop, 500);
             r.Session->SetIntensity(50);
             r.Game60(RawLow, 500);
             r.Session->GameEnded(1, QStringLiteral("killed by signal 15"));
             r.Advance(1500);
         }},
        {"refused senders, dropped datagrams, the controller's acknowledgement",
         [](MotionSettings& s) { s.AllowedSenders = "127.0.0.1"; },
         [](Recorded& r) {
             r.Session->Prepare();
             r.Advance(2600);
             r.Send(RawTop, {0x0A000001, 5000});
             r.Send("u2512d0300l1024r0000");
             r.Send("x+0010");
             r.Game60(RawTop, 300);
             r.Session->OnControllerDatagram(ControllerAckFrame, {0xC0A80F02, 7408});
             r.Advance(300);
         }},
    };
    for (const Ride& ride : rides) {
        SCOPED_TRACE(ride.Name);
        Sent.clear();
        MotionSettings s;
        ride.Settings(s);
        Start(s);
        Advance(120);
        ride.Ride(*this);
        const std::size_t frames = Sent.size();
        const rec::Recording& r = Finish();
        ASSERT_EQ(r.Trouble, rec::Recording::Problem::None) << r.Why;
        EXPECT_EQ(FramesRecorded(), frames) << "every frame sent is recorded";
        const rec::CheckResult check = rec::CheckRecording(r);
        EXPECT_TRUE(check.Ok()) << check.Problem;
        EXPECT_EQ(check.Frames, frames);
        if (check.First) {
            std::string a, b;
            for (const auto x : check.First->Recorded)
                a += std::to_string(x) + " ";
            for (const auto x : check.First->Replayed)
                b += std::to_string(x) + " ";
            ADD_FAILURE() << "frame at record " << check.First->Record << " (t=" << check.First->T
                          << ") differs:\n recorded " << a << "\n replayed " << b;
        }
        EXPECT_EQ(Count(rec::RecordKind::End), 1u);
        fs::remove_all(Folder / "recordings");
    }
}

TEST_F(Recorded, AFrameChangedByOneByteIsFound) {
    Start(MotionSettings{});
    Session->Prepare();
    Advance(3000);
    Finish();
    // The 20th frame: one position byte changed, its checksum sealed again so
    // that only the content differs.
    std::size_t seen = 0, index = 0;
    for (; index < Recording.Records.size(); ++index)
        if (Recording.Records[index].Kind == rec::RecordKind::Frame && ++seen == 20) break;
    ASSERT_LT(index, Recording.Records.size());
    const rec::Record target = Recording.Records[index];
    std::vector<std::uint8_t> changed = File;
    const std::size_t length = target.Payload.size() + 1;
    changed[target.Offset + 4 + length - 20] ^= 0x04; // inside the frame's position bytes
    const auto record = std::span(changed).subspan(target.Offset, length + 4);
    const std::uint32_t crc = rec::Crc32(record);
    for (std::size_t i = 0; i < 4; ++i)
        changed[target.Offset + 4 + length + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    const rec::Recording r = rec::ReadRecording(changed);
    ASSERT_EQ(r.Trouble, rec::Recording::Problem::None) << r.Why;
    const rec::CheckResult check = rec::CheckRecording(r);
    ASSERT_TRUE(check.First);
    EXPECT_EQ(check.First->Record, index);
    EXPECT_EQ(check.Frames, 20u);
    EXPECT_NE(check.First->Recorded, check.First->Replayed);
}

// A run killed between a tick and its frame ends its recording with that
// tick: nothing differs. A run that ended properly must account for every
// frame the replay produces.
TEST_F(Recorded, OnlyAProperEndAccountsForTheLastFrame) {
    Start(MotionSettings{});
    Session->Prepare();
    Advance(1000);
    Finish();
    ASSERT_FALSE(rec::CheckRecording(Recording).First);
    // The last frame, and the tick that made it just before.
    const auto& records = Recording.Records;
    std::size_t frame = records.size() - 1;
    while (frame > 0 && records[frame].Kind != rec::RecordKind::Frame)
        --frame;
    ASSERT_EQ(records.at(frame - 1).Kind, rec::RecordKind::Tick);
    rec::Recording killed = Recording;
    killed.Records.resize(frame);
    EXPECT_FALSE(rec::CheckRecording(killed).First);

    rec::Recording frameLost = killed;
    frameLost.Records.push_back(Recording.Records.back());
    ASSERT_EQ(frameLost.Records.back().Kind, rec::RecordKind::End);
    EXPECT_TRUE(rec::CheckRecording(frameLost).First);
}

// A flood larger than the ring between two drains: datagrams are counted,
// not kept; not a frame, a command or an event is lost, and the replay still
// comes to the same frames.
TEST_F(Recorded, AFloodCostsNoFrameAndNoCommand) {
    // The ring holds 64 KB of datagrams (about a thousand) above a reserve
    // that takes this ride's frames, ticks, commands and memories; the
    // writer does not drain while the flood lasts (2 s of real time).
    RecorderOptions small;
    small.RingBytes = 128 * 1024;
    small.ReserveBytes = 64 * 1024;
    small.DrainMs = 2000;
    Start(MotionSettings{}, small);
    Session->Prepare();
    int commands = 1;
    for (int tick = 0; tick < 80; ++tick) {
        for (int i = 0; i < 400; ++i)
            Send(i % 3 ? RawTop : (i % 2 ? "garbage" : PoseLow));
        if (tick % 10 == 0) {
            Session->Jog(tick, {false, true, false, false, false, false});
            ++commands;
        }
        Advance(50);
    }
    const std::size_t frames = Sent.size();
    const rec::Recording& r = Finish();
    ASSERT_EQ(r.Trouble, rec::Recording::Problem::None) << r.Why;
    EXPECT_EQ(FramesRecorded(), frames);
    EXPECT_EQ(Count(rec::RecordKind::Command), static_cast<std::size_t>(commands) + 1) // + start
        << "every command kept";
    const rec::CheckResult check = rec::CheckRecording(r);
    EXPECT_GT(check.DatagramsNotKept, 0u) << "the flood filled the ring";
    EXPECT_GT(check.Resyncs, 0u);
    EXPECT_TRUE(check.Ok()) << check.Problem;
    EXPECT_EQ(check.Frames, frames);
}

// After an unclean end with the platform off the bottom, the next start
// begins from the last frame and lowers the platform from there.
TEST_F(Recorded, AStartAfterAnUncleanEndLowersThePlatformFromItsLastFrame) {
    struct Case {
        const char* Name;
        std::string File; // the last-frame file; empty: none
        std::int32_t Bottom, Top, MaxStep;
        std::optional<ActuatorPulses> From; // nothing: the start is as always
    };
    // As an earlier version left it, a moment ago.
    const auto at = [](std::int32_t a, std::int32_t b = -1) {
        return "kestrel last frame 1\npositions=" + std::to_string(a) + " " +
               std::to_string(b < 0 ? a : b) + " " + std::to_string(a) + " " + std::to_string(a) +
               " " + std::to_string(a) + " " + std::to_string(a) +
               "\nwritten_unix_ms=" + std::to_string(BootClock::Now().UnixMs - 1000) + "\n";
    };
    const Case cases[] = {
        {"at the top", at(20000), 0, 20000, 0,
         ActuatorPulses{20000, 20000, 20000, 20000, 20000, 20000}},
        {"in the middle, a speed limit", at(10000), 0, 20000, 150,
         ActuatorPulses{10000, 10000, 10000, 10000, 10000, 10000}},
        {"one actuator off the bottom", at(0, 5), 0, 20000, 0, ActuatorPulses{0, 5, 0, 0, 0, 0}},
        {"at the bottom", at(0), 0, 20000, 0, std::nullopt},
        {"a downward stroke, at its bottom", at(4000), 4000, -16000, 0, std::nullopt},
        {"a downward stroke, above its bottom", at(-2000), 4000, -16000, 0,
         ActuatorPulses{-2000, -2000, -2000, -2000, -2000, -2000}},
        {"from a wider stroke: brought inside this one", at(30000), 0, 20000, 0,
         ActuatorPulses{20000, 20000, 20000, 20000, 20000, 20000}},
        {"no file", "", 0, 20000, 0, std::nullopt},
        {"a corrupt file", "kestrel last frame 1\npositions=1 2 x\n", 0, 20000, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path state = Folder / "state";
        fs::remove_all(state);
        fs::create_directories(state);
        if (!c.File.empty()) std::ofstream(state / "last-frame") << c.File;
        Sent.clear();
        Statuses.clear();
        MotionSettings s;
        s.StrokeBottom = c.Bottom;
        s.StrokeTop = c.Top;
        s.MaxStepPulses = c.MaxStep;
        s.FullTimeMs = 1000;
        Start(s, {}, state.string());
        Advance(50 * 25);
        ASSERT_GE(Sent.size(), 25u);
        // A frame's actuator as its four wire bytes, compared with the
        // encoding of what it should carry (the wire's form of a small
        // negative number reads back as a positive one).
        const auto position = [&](std::size_t frame, int actuator) {
            const std::size_t at = 20 + 4 * static_cast<std::size_t>(actuator);
            return std::array<std::uint8_t, 4>{Sent[frame][at], Sent[frame][at + 1],
                                               Sent[frame][at + 2], Sent[frame][at + 3]};
        };
        if (!c.From) {
            EXPECT_EQ(position(0, 0), EncodeControllerInt(0)) << "the start is as always";
            EXPECT_FALSE(Session->Control().State().RampActive);
        } else {
            // The first frame where the last run ended, at once; then the
            // fall ramp (20 steps of 50 ms), each actuator from its own
            // position, no further than the speed limit, all the way down.
            for (int a = 0; a < 6; ++a) {
                const std::int32_t from = (*c.From)[static_cast<std::size_t>(a)];
                EXPECT_EQ(position(0, a), EncodeControllerInt(from)) << "actuator " << a + 1;
                std::int32_t first = from + (c.Bottom - from) / 20;
                if (c.MaxStep > 0) first = std::clamp(first, from - c.MaxStep, from + c.MaxStep);
                EXPECT_EQ(position(1, a), EncodeControllerInt(first)) << "actuator " << a + 1;
                if (c.MaxStep == 0) {
                    EXPECT_EQ(position(20, a), EncodeControllerInt(c.Bottom)) << "down in FULLTIME";
                }
            }
            EXPECT_FALSE(Session->Control().State().Prepared);
            EXPECT_EQ(Sent[0].size(), PositionFrameSize);
            EXPECT_EQ(Statuses,
                      std::vector<OperatorStatus>{OperatorStatus::FallingAfterUncleanEnd});
        }
        // The lowering is part of the ride: the recording replays to the frame.
        const rec::CheckResult check = rec::CheckRecording(Finish());
        EXPECT_TRUE(check.Ok() && check.Frames == Sent.size()) << check.Problem;
        fs::remove_all(Folder / "recordings");
    }
}

// The last frame reaches its file from the keeper's thread, and an ordinary
// run leaves the bottom there.
// The ride intensity survives a restart; the restarted run records it, so
// that its recording still replays to the frame. A file that holds no
// intensity means the gentlest, never the strongest.
TEST_F(Recorded, TheRideIntensityIsKeptAcrossARestart) {
    const fs::path state = Folder / "state";
    std::vector<std::int32_t> announced;
    Start({}, {}, state.string());
    QObject::connect(Session.get(), &ConsoleSession::intensityChanged,
                     [&announced](std::int32_t p) { announced.push_back(p); });
    Session->SetIntensity(50);
    Session.reset(); // the keeper writes what it has last
    std::ifstream kept(state / "ride-intensity");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "50\n");
    fs::remove_all(Folder / "recordings");

    Start({}, {}, state.string());
    EXPECT_EQ(Session->Control().IntensityPercent(), 50);
    Session->Prepare();
    Advance(2600);
    Game60(RawTop, 500);
    EXPECT_EQ(Session->Control().SentPulses()[0], 15000);
    const rec::CheckResult check = rec::CheckRecording(Finish());
    EXPECT_TRUE(check.Ok());
    EXPECT_GT(check.Frames, 50u);
    fs::remove_all(Folder / "recordings");

    for (const char* text : {"", "abc\n", "0\n", "101\n", "50 percent\n"}) {
        std::ofstream(state / "ride-intensity") << text;
        Start({}, {}, state.string());
        EXPECT_EQ(Session->Control().IntensityPercent(), GentlestIntensityPercent) << text;
        Session.reset();
        fs::remove_all(Folder / "recordings");
    }
    EXPECT_EQ(ParseRideIntensity(" 75"), std::nullopt);
    EXPECT_EQ(ParseRideIntensity(RideIntensityText(25)), 25);
    EXPECT_EQ(announced, (std::vector<std::int32_t>{50}));
    fs::remove(state / "ride-intensity");
    Start({}, {}, state.string());
    EXPECT_EQ(Session->Control().IntensityPercent(), 100) << "no file";
}

TEST_F(Recorded, TheLastFrameIsKeptAndReadBack) {
    const fs::path state = Folder / "state";
    MotionSettings s;
    s.FullTimeMs = 1000;
    Start(s, {}, state.string());
    Session->Prepare();
    Advance(1000);
    Session.reset(); // as a close: the keeper syncs what it has last
    const LastFrameFound found = FindLastFrame(state.string());
    ASSERT_EQ(found.State, LastFrameFound::Is::Read) << found.Why;
    EXPECT_EQ(found.Path, (state / "last-frame.map").string());
    const LastFrame* kept = &found.Frame;
    EXPECT_EQ(kept->Positions, (ActuatorPulses{10000, 10000, 10000, 10000, 10000, 10000}));
    EXPECT_TRUE(OffTheBottom(kept->Positions, 0, 20000));
    EXPECT_FALSE(OffTheBottom({0, 0, 0, 0, 0, 0}, 0, 20000));
    EXPECT_FALSE(OffTheBottom({0, 0, 0, 0, 0, 0}, 0, -20000));
    EXPECT_TRUE(OffTheBottom({0, 0, 0, 0, 0, -1}, 0, -20000));
    EXPECT_EQ(ParseLastFrame(LastFrameText(*kept))->Positions, kept->Positions);
}

} // namespace
} // namespace kestrel
