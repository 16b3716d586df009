// The black box end to end inside one process: a session on virtual timers
// records a ride, and the replay of the recording comes to the very same
// frames; a flood never costs a frame or a command; a recorded frame changed
// by one byte is found.
#include <gtest/gtest.h>

#include <QByteArray>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <unistd.h>

#include "net/controller_frames.h"
#include "recording/replay.h"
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
             s.MotionTimeoutMs = 300;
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
        {"a station's commands and a ride timer's end with the game still sending",
         [](MotionSettings& s) { s.MaxStepPulses = 700; },
         [](Recorded& r) {
             const QString station = QStringLiteral("10.0.0.9:4000");
             r.Session->Prepare();
             r.Advance(2600);
             r.Game60(RawTop, 400);
             r.Session->DoRemote({RemoteVerb::Intensity, 50}, station);
             r.Session->DoRemote({RemoteVerb::RideTimer, 1}, station);
             r.Game60(PoseTop, 61'000); // through the end: the seat falls
             r.Session->DoRemote({RemoteVerb::EStop, 0}, station);
             r.Advance(300);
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

namespace kestrel {
namespace {

// A run's parts in the folder, in order, each read.
struct Parts {
    std::vector<std::string> Names;
    std::vector<std::vector<std::uint8_t>> Bytes;
    std::vector<rec::Recording> Read;
    std::int64_t Total = 0;

    explicit Parts(const fs::path& folder) {
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(folder))
            paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        Bytes.reserve(paths.size());
        for (const fs::path& p : paths) {
            std::ifstream in(p, std::ios::binary);
            Bytes.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
            Names.push_back(p.filename().string());
            Total += static_cast<std::int64_t>(Bytes.back().size());
        }
        for (const auto& b : Bytes)
            Read.push_back(rec::ReadRecording(b));
    }
    // The parts from `from` on, as one recording with the first one's header.
    rec::Recording Joined(std::size_t from = 0) const {
        rec::Recording r = Read.at(from);
        for (std::size_t i = from + 1; i < Read.size(); ++i)
            r.Records.insert(r.Records.end(), Read[i].Records.begin(), Read[i].Records.end());
        return r;
    }
};

std::int64_t FolderBytes(const fs::path& folder) {
    std::int64_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += static_cast<std::int64_t>(e.file_size());
    return n;
}

// A refused sender costs the recording a few records a second, however
// much it sends: counted per sender and second, the first bytes of its
// first datagram kept, the senders beyond the table counted together.
TEST_F(Recorded, RefusedSendersAreCountedPerSenderAndSecond) {
    MotionSettings s;
    s.AllowedSenders = "127.0.0.1";
    Start(s);
    Session->Prepare();
    constexpr int Senders = 100; // more than a second's table names
    std::uint64_t sent = 0;
    for (int tick = 0; tick < 60; ++tick) { // 3 s at 20,000 refused datagrams a second
        for (int i = 0; i < 1000; ++i, ++sent)
            Send(PoseLow, {0x0A000000u + static_cast<std::uint32_t>(i % Senders),
                           static_cast<std::uint16_t>(5000 + i)});
        Send(PoseTop);
        Advance(50);
    }
    const std::size_t frames = Sent.size();
    const rec::Recording& r = Finish();
    ASSERT_EQ(r.Trouble, rec::Recording::Problem::None) << r.Why;
    EXPECT_LT(File.size(), 200'000u) << "the flood is in the recording whole";
    std::uint64_t counted = 0;
    std::size_t others = 0;
    std::map<std::int64_t, std::size_t> namedPerSecond;
    for (const rec::Record& rec : r.Records) {
        if (const auto d = rec::ReadDatagram(rec)) {
            EXPECT_EQ(d->Fate, rec::DatagramFate::Handled);
        }
        const auto summary = rec::ReadRefusedSenders(rec);
        if (!summary) continue;
        counted += summary->Datagrams;
        EXPECT_LE(summary->FirstT, rec.T);
        if (summary->Others) {
            ++others;
            continue;
        }
        ++namedPerSecond[summary->FirstT / 1'000'000];
        EXPECT_EQ(std::string(summary->FirstBytes.begin(), summary->FirstBytes.end()), PoseLow);
        EXPECT_EQ(summary->FirstLength, std::string_view(PoseLow).size());
    }
    EXPECT_EQ(counted, sent) << "every refused datagram counted once";
    EXPECT_GE(others, 3u);
    for (const auto& [second, named] : namedPerSecond)
        EXPECT_EQ(named, 64u) << "second " << second;
    const rec::CheckResult check = rec::CheckRecording(r);
    EXPECT_TRUE(check.Ok()) << check.Problem;
    EXPECT_EQ(check.Frames, frames);
}

// KeepMegabytes bounds the folder with the running recording in it: its
// oldest parts go, and each part left begins with the controller's memory,
// so that what is left still replays to the frame.
TEST_F(Recorded, KeepBytesBoundsTheRunningRecordingAndEveryPartReplays) {
    RecorderOptions o;
    o.KeepBytes = 1 << 20; // parts of 256 KB
    o.FlushMs = 0;
    Start(MotionSettings{}, o);
    Session->Prepare();
    const fs::path folder = Folder / "recordings";
    std::int64_t largest = 0;
    for (int tick = 0; tick < 400; ++tick) { // 20 s, about 5 MB of datagrams
        for (int i = 0; i < 200; ++i)
            Send(i % 2 ? PoseLow : PoseTop);
        Advance(50);
        Session->BlackBox()->WaitForWriter();
        largest = std::max(largest, FolderBytes(folder));
    }
    EXPECT_EQ(Session->BlackBox()->Figures().DatagramsNotKept, 0u);
    Session->Shutdown();
    Session.reset();
    EXPECT_LE(largest, o.KeepBytes);
    const Parts parts(folder);
    ASSERT_GE(parts.Read.size(), 2u);
    EXPECT_GT(parts.Read.front().Head.Part, 0u) << "the oldest parts were removed";
    for (std::size_t i = 0; i < parts.Read.size(); ++i) {
        const rec::Recording& p = parts.Read[i];
        ASSERT_EQ(p.Trouble, rec::Recording::Problem::None) << parts.Names[i] << ": " << p.Why;
        ASSERT_FALSE(p.Records.empty());
        EXPECT_EQ(p.Records.front().Kind, rec::RecordKind::Resync) << parts.Names[i];
        if (i > 0) {
            EXPECT_EQ(p.Head.Part, parts.Read[i - 1].Head.Part + 1);
        }
    }
    for (std::size_t from : {std::size_t{0}, parts.Read.size() - 1}) {
        const rec::CheckResult check = rec::CheckRecording(parts.Joined(from));
        EXPECT_TRUE(check.Ok()) << "from part " << parts.Read[from].Head.Part << ": "
                                << check.Problem;
        EXPECT_GT(check.Frames, 0u);
    }
}

// A disk that refuses for a while: the session goes on, the recorder keeps
// what it can in memory, says that it is not writing and why, and goes on
// when the disk takes writes again. A short refusal costs nothing; a long
// one costs what did not fit, counted, and the recording goes on in a new
// part that starts from the controller's memory.
TEST_F(Recorded, ADiskThatRefusesLosesOnlyWhatIsCountedAndTheRunGoesOn) {
    struct Case {
        const char* Name;
        std::size_t PendingBytes;
        std::size_t PartsAfter;
    };
    for (const Case c : {Case{"short: everything kept in memory", 16u << 20, 1},
                         Case{"long: more than memory keeps", 64u << 10, 2}}) {
        SCOPED_TRACE(c.Name);
        auto refusing = std::make_shared<std::atomic<bool>>(false);
        RecorderOptions o;
        o.PendingBytes = c.PendingBytes;
        o.FlushMs = 0;
        o.RetryMs = 0;
        o.Write = [refusing](int fd, const void* p, std::size_t n) -> ssize_t {
            if (refusing->load()) {
                errno = ENOSPC;
                return n > 100 ? ::write(fd, p, 100) : -1; // part of it first, as a full disk
            }
            return ::write(fd, p, n);
        };
        Start(MotionSettings{}, o);
        std::vector<std::pair<bool, QString>> changes;
        QObject::connect(Session.get(), &ConsoleSession::recorderWritingChanged,
                         [&](bool w, const QString& why) { changes.emplace_back(w, why); });
        Session->Prepare();
        const auto ride = [&](int ticks) {
            for (int tick = 0; tick < ticks; ++tick) {
                for (int i = 0; i < 20; ++i)
                    Send(i % 2 ? PoseLow : PoseTop);
                Advance(50);
                Session->BlackBox()->WaitForWriter();
            }
        };
        ride(40);
        refusing->store(true);
        ride(60);
        EXPECT_FALSE(Session->BlackBox()->Writing());
        EXPECT_FALSE(Session->Feed().Read()->RecorderWriting);
        refusing->store(false);
        ride(40);
        EXPECT_TRUE(Session->BlackBox()->Writing());
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_FALSE(changes[0].first);
        EXPECT_TRUE(changes[0].second.contains("No space left on device"))
            << changes[0].second.toStdString();
        EXPECT_TRUE(changes[1].first);
        const std::uint64_t lost = Session->BlackBox()->Figures().LostWriteFailed;
        EXPECT_EQ(Session->Feed().Read()->RecordsLostWriteFailed, lost);
        const std::size_t frames = Sent.size();
        Session->Shutdown();
        Session.reset();

        const Parts parts(Folder / "recordings");
        ASSERT_EQ(parts.Read.size(), c.PartsAfter);
        for (const rec::Recording& p : parts.Read)
            EXPECT_EQ(p.Trouble, rec::Recording::Problem::None) << p.Why;
        const rec::CheckResult check = rec::CheckRecording(parts.Joined());
        EXPECT_TRUE(check.Ok()) << check.Problem;
        if (c.PartsAfter == 1) {
            EXPECT_EQ(lost, 0u);
            EXPECT_EQ(check.Frames, frames) << "every frame on the disk in the end";
        } else {
            EXPECT_GT(lost, 0u);
            EXPECT_LT(check.Frames, frames);
            const std::vector<rec::Record>& next = parts.Read[1].Records;
            ASSERT_GE(next.size(), 2u);
            EXPECT_EQ(next[0].Kind, rec::RecordKind::Resync);
            const auto loss = rec::ReadRecordsLost(next[1]);
            ASSERT_TRUE(loss);
            EXPECT_EQ(loss->Cause, rec::LossCause::WriteFailed);
            EXPECT_EQ(loss->Records, lost);
            EXPECT_EQ(loss->Error, ENOSPC);
            EXPECT_LT(loss->FromT, loss->ToT);
            EXPECT_EQ(loss->ToT, next[0].T);
        }
        fs::remove_all(Folder / "recordings");
        Sent.clear();
    }
}

// What a power cut can cost: the file is synced once a second of a quiet
// ride (no ramp ends, no safety event), not only at the end.
TEST_F(Recorded, TheFileIsSyncedOnceASecond) {
    auto clock = std::make_shared<std::atomic<std::int64_t>>(0);
    auto syncs = std::make_shared<std::atomic<int>>(0);
    RecorderOptions o;
    o.NowMs = [clock] { return clock->load(); };
    o.Sync = [syncs](int fd) {
        ++*syncs;
        return ::fdatasync(fd);
    };
    Start(MotionSettings{}, o);
    for (int tick = 0; tick < 100; ++tick) { // 5 s
        Send(PoseLow);
        Advance(50);
        clock->fetch_add(50);
        Session->BlackBox()->WaitForWriter();
    }
    EXPECT_GE(syncs->load(), 4);
    EXPECT_LE(syncs->load(), 6);
}

// Datagrams the endpoint never parses (empty, over 256 bytes) are in the
// recording with their true length and first bytes; a refused sender's are
// counted with its others.
TEST_F(Recorded, DatagramsTheEndpointCannotParseAreRecorded) {
    MotionSettings s;
    s.AllowedSenders = "127.0.0.1";
    Start(s);
    const std::string big(300, 'x');
    const auto bytes = [](std::string_view t) {
        return std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    };
    Session->OnCommandDatagramNotRead(0, {}, Game);
    Session->OnCommandDatagramNotRead(70000, bytes(std::string_view(big).substr(0, 256)), Game);
    Session->OnCommandDatagramNotRead(300, bytes(std::string_view(big).substr(0, 256)),
                                      {0x0A000001, 1});
    Advance(1100);
    const rec::Recording& r = Finish();
    std::vector<std::pair<std::uint32_t, std::size_t>> notRead;
    std::uint64_t refused = 0;
    for (const rec::Record& rec : r.Records) {
        if (const auto d = rec::ReadDatagramNotRead(rec)) {
            EXPECT_EQ(d->Ip, Game.Ip);
            notRead.emplace_back(d->Length, d->FirstBytes.size());
        }
        if (const auto summary = rec::ReadRefusedSenders(rec)) {
            refused += summary->Datagrams;
            EXPECT_EQ(summary->FirstLength, 300u);
            EXPECT_EQ(summary->FirstBytes.size(), rec::RefusedBytesKept);
        }
    }
    EXPECT_EQ(notRead, (std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 0}, {70000, 256}}));
    EXPECT_EQ(refused, 1u);
}

// The files' names: the seat made safe for any file system, a second run of
// the seat in the same second told apart, and every recording in the folder
// counted against KeepMegabytes, old names and other seats' included.
TEST(RecordingNames, SeatsStartsAndPruning) {
    EXPECT_EQ(RecordingSeatName("Seat 7/A"), "Seat_7_A");
    EXPECT_EQ(RecordingSeatName("rig-2_b.c"), "rig-2_b.c");
    EXPECT_EQ(RecordingSeatName(".."), "_.");
    EXPECT_EQ(RecordingSeatName(""), "kestrel");
    EXPECT_EQ(RecordingSeatName("Sitz\xC3\xBC"), "Sitz__");
    for (const auto& [name, is] : std::vector<std::pair<std::string, bool>>{
             {"kestrel-20261216T101500-4242-000.krec", true},
             {"Seat_7-20261216T101500-000.krec", true},
             {"Seat_7-20261216T101500-2-013.krec", true},
             {"rig-2-20261216T101500-001.krec", true},
             {"Seat_7-20261216T101500.krec", false},
             {"Seat_7-20261216T101500-000.txt", false},
             {"notes-000.krec", false},
             {"Seat_7-20261216T1015-000.krec", false},
         })
        EXPECT_EQ(IsRecordingName(name), is) << name;

    const fs::path folder =
        fs::temp_directory_path() / ("kestrel-names-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string old[] = {"kestrel-20200101T000000-4242-000.krec",
                               "other-20200101T000001-000.krec"};
    for (const std::string& name : old)
        std::ofstream(folder / name) << std::string(800'000, 'x');
    std::ofstream(folder / "notes.txt") << "kept";
    RecorderOptions o;
    o.Folder = folder.string();
    o.KeepBytes = 1 << 20;
    {
        rec::Header h;
        h.Seat = "Seat 7";
        Recorder first(o, h);
        Recorder second(o, h);
        first.WaitForWriter();
        second.WaitForWriter();
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u) << "both old recordings removed, the notes kept: "
                                << ::testing::PrintToString(names);
    EXPECT_EQ(names[2], "notes.txt");
    EXPECT_TRUE(names[0].starts_with("Seat_7-") && IsRecordingName(names[0])) << names[0];
    EXPECT_TRUE(IsRecordingName(names[1])) << names[1];
    if (names[0].substr(0, 22) == names[1].substr(0, 22)) { // the same second
        EXPECT_EQ(names[1], names[0].substr(0, 22) + "-1-000.krec");
    }
    fs::remove_all(folder);
}

// Where a command came from is the record before it; the ride timer's
// turns are events of their own.
TEST_F(Recorded, RemoteCommandsAndTheRideTimerCarryTheirSource) {
    Start(MotionSettings{});
    EXPECT_TRUE(Session->DoRemote({RemoteVerb::Fall, 0}, QStringLiteral("10.0.0.9:4000")).Ok);
    Session->SetRideTimer(1, QStringLiteral("operator"));
    Advance(60'050);
    Finish();
    std::vector<std::string> seen; // events from 140 on and the commands, in order
    for (const rec::Record& r : Recording.Records) {
        if (const auto e = rec::ReadEvent(r); e && e->Code >= 140)
            seen.push_back(std::to_string(e->Code) + " " + std::string(e->Detail));
        if (const auto c = rec::ReadCommand(r); c && c->Code == rec::Command::Fall)
            seen.push_back("fall");
    }
    ASSERT_EQ(seen.size(), 7u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0], "140 remote 10.0.0.9:4000");
    EXPECT_EQ(seen[1], "fall");
    EXPECT_EQ(seen[2].rfind("150 1 min by operator, ends ", 0), 0u) << seen[2];
    EXPECT_EQ(seen[3], "152 ");
    EXPECT_EQ(seen[4], "153 ");
    EXPECT_EQ(seen[5], "140 ride timer");
    EXPECT_EQ(seen[6], "fall");
}

// A command the controller refuses is answered with its reason, and recorded.
TEST_F(Recorded, ARefusedRemoteCommandSaysWhy) {
    MotionSettings s;
    s.StrokeBottom = -2'000'000'000;
    s.StrokeTop = 2'000'000'000; // wider than 32 bits can span
    Start(s);
    const RemoteAnswer refused =
        Session->DoRemote({RemoteVerb::Fall, 0}, QStringLiteral("10.0.0.9:1"));
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(refused.Reason, QStringLiteral("stroke-refused"));
    EXPECT_TRUE(Session->DoRemote({RemoteVerb::EStop, 0}, QStringLiteral("10.0.0.9:1")).Ok)
        << "the emergency stop needs no stroke";
    Finish();
    const bool recorded =
        std::any_of(Recording.Records.begin(), Recording.Records.end(), [](const rec::Record& r) {
            const auto e = rec::ReadEvent(r);
            return e && e->Code == 141 && e->Detail == "fall: stroke-refused";
        });
    EXPECT_TRUE(recorded);
}

} // namespace
} // namespace kestrel
