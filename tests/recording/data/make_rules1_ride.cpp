// Records rules1-every-kind.krec with the console of the first controller
// rules, the one that wrote it (see README.md beside this file). Not built
// here: it is copied into that console's tests/session and run there, so
// that the recording is that console's own, byte for byte.
#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "net/controller_frames.h"
#include "recording/replay.h"
#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

constexpr SenderAddress Game{0x7F000001, 40000};

TEST(RulesOneRide, Record) {
    const char* out = std::getenv("KESTREL_RIDE_OUT");
    if (out == nullptr) GTEST_SKIP() << "KESTREL_RIDE_OUT names the file to write";
    const fs::path folder =
        fs::temp_directory_path() / ("kestrel-ride-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "state");
    // A restart: the last run ended uncleanly high in the stroke, at 50 %.
    std::ofstream(folder / "state" / "last-frame")
        << "kestrel last frame 1\npositions=14000 13000 12000 14000 13000 "
           "12000\nwritten_unix_ms=1\n";
    std::ofstream(folder / "state" / "ride-intensity") << "50\n";

    // A stroke that does not hold 0, a speed limit, the link-loss park and an
    // allow list: where the controller's rules have ever differed.
    MotionSettings s;
    s.StrokeBottom = 2000;
    s.StrokeTop = 18000;
    s.FullTimeMs = 1000;
    s.MaxStepPulses = 400;
    s.LinkTimeoutMs = 300;
    s.AllowedSenders = "127.0.0.1";
    s.Recorder = true;
    s.SeatName = "bay-2";
    RecorderOptions o;
    o.Folder = (folder / "recordings").string();
    o.DrainMs = 5;
    auto t = std::make_unique<test::VirtualSessionTimers>();
    test::VirtualSessionTimers* timers = t.get();
    timers->Timers.NowMs = 1'000'003;
    ConsoleSession::Options options;
    options.OpenEndpoints = false;
    options.Settings = s;
    options.Recorder = o;
    options.StateFolder = (folder / "state").string();
    options.Games = {"sine\t/usr/games/sine --hz 1", "three\t/usr/games/three"};
    auto session = std::make_unique<ConsoleSession>(std::move(options), std::move(t));
    const auto send = [&](std::string_view text, SenderAddress from = Game) {
        session->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, from);
    };
    const auto game = [&](std::string_view text, std::int64_t ms) {
        for (std::int64_t k = 0; k < ms; k += 17) {
            send(text);
            timers->Advance(17);
        }
    };
    session->Start();
    timers->Advance(1500); // the fall from where the last run ended

    game("x+0000y+0000z+1024u+0000v+0000w+0000", 300); // not prepared: refused by the gate
    session->Prepare();
    timers->Advance(400);
    game("x+0200y-0100z-1024u+0300v-0200w+0100", 800); // takes over the prepare ramp
    game("a1024b1024c1024d1024e1024f1024", 500);
    // Three-axis kinds in a stroke that does not hold 0.
    game("a0000b1024c0512", 500);
    game("z-1024u+0500v-0500", 500);
    game("a1024b0000c0000", 300);
    game("u1024d0000l0512r0512", 400);
    for (int k = 0; k < 8; ++k)
        send(k % 2 ? "a1024b1024c1024d1024e1024f1024" : "a0000b0000c0000d0000e0000f0000");
    send("run");
    send("u2512d0300l1024r0000");                               // dropped
    send("x+0010");                                             // dropped
    send("a1024b1024c1024d1024e1024f1024", {0x0A000001, 5000}); // refused
    timers->Advance(50);
    send("stop");
    session->OnControllerDatagram(ControllerAckFrame, {0xC0A80F02, 7408});
    timers->Advance(900);                        // silent: the park
    game("a0512b0512c0512d0512e0512f0512", 400); // back: restore

    session->GameStarted(1, QStringLiteral("sine"), {60, 4000, 16000, 200});
    game("a1024b1024c1024d1024e1024f1024", 600);
    session->SetIntensity(25);
    game("x+0000y+0000z+1024u+0000v+0000w+0000", 700);
    session->GameStarted(2, QStringLiteral("three"), {{}, {}, {}, 150});
    game("a0000b1024c0512", 600);
    session->GameEnded(1, QStringLiteral("exit code 0"));
    game("z+1024u-0500v+0500", 400);
    session->GameEnded(2, QStringLiteral("killed by signal 15"));
    timers->Advance(600);
    session->SetIntensity(100);
    timers->Advance(800);

    session->Rise();
    timers->Advance(600);
    session->Fall(); // in the middle of the rise
    timers->Advance(1200);
    session->ToggleSelfTest();
    timers->Advance(2500);
    session->EStop();
    timers->Advance(100);
    session->EStopRelease();
    session->Jog(30, {true, false, true, false, false, false});
    timers->Advance(200);
    session->SixAxisTest();
    timers->Advance(300);
    MotionInputs in;
    in.HandleFront = 300;
    in.ThreeAxis = {100, 200, 300};
    session->RequestExit(in, false); // the read-back failed: the cycle goes on
    timers->Advance(200);
    session->RequestExit(in, true);
    session->Shutdown();
    session.reset();

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder / "recordings"))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    std::ifstream file(files[0], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                          std::istreambuf_iterator<char>());
    const rec::CheckResult check = rec::CheckRecording(rec::ReadRecording(bytes));
    EXPECT_TRUE(check.Ok()) << check.Problem;
    fs::copy_file(files[0], out, fs::copy_options::overwrite_existing);
    fs::remove_all(folder);
    std::printf("%llu frames\n", static_cast<unsigned long long>(check.Frames));
}

} // namespace
} // namespace kestrel
