// The console's memory across a restart: the page that holds the last frame
// sent, the rule that decides whether a start may believe it, and a state
// folder that cannot keep it.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/motion_profile.h"
#include "net/controller_frames.h"
#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// The two ids only have to differ. A frame stamped ThisBoot is judged against a clock with the
// same id; one stamped EarlierBoot counts as left from before a restart. The session tests below
// take the real id from ReadBootId instead and keep EarlierBoot as one that does not match it.
const std::string ThisBoot = "0f3c7e52-7d7a-4a55-9d1b-1f2e3d4c5b6a";
const std::string EarlierBoot = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
// Six different values, none of them zero: a swapped or shifted axis shows in a comparison, and so
// does a start without memory, whose first frame is all zeros. The text files below spell out the
// same six numbers.
constexpr ActuatorPulses Somewhere{15000, 14000, 13000, 12000, 11000, 10000};

// Builds the page in plain memory the way a running session would fill it, all frames with one and
// the same stamp. With no frames it gives a whole page that was taken up but never written, a case
// the folder test needs. The default bootMs is one hour after the boot began.
std::vector<std::uint8_t> PageWith(std::initializer_list<ActuatorPulses> frames,
                                   std::int64_t unixMs = 1'800'000'000'000,
                                   std::int64_t bootMs = 3'600'000,
                                   const std::string& bootId = ThisBoot) {
    std::vector<std::uint8_t> bytes(LastFrameMapBytes);
    // The span does not own the bytes: what Write stores lands directly in the vector, which must
    // therefore keep its size while the page is in use.
    LastFramePage page(std::span<std::uint8_t, LastFrameMapBytes>(bytes.data(), bytes.size()));
    page.Adopt();
    for (const ActuatorPulses& f : frames)
        page.Write(f, unixMs, bootMs, bootId);
    return bytes;
}

// Each slot's sequence number, as the layout places them.
std::uint64_t& SlotSequence(std::vector<std::uint8_t>& page, int slot) {
    // The slots start after 64 bytes and lie 128 apart, each with its number first: slot 0 at byte
    // 64, slot 1 at 64 + 128 = 192. The reference lets a test change the number in place and ends
    // with the vector's next reallocation.
    return *reinterpret_cast<std::uint64_t*>(page.data() + 64 + 128 * slot);
}

// The damage below depends on where a frame lies: on a fresh page the first Write goes to slot 1
// and the second to slot 0. A case that edits the wrong slot would leave the expected frame
// readable and prove nothing.
TEST(LastFramePage, ReadsBackTheNewestWholeFrameOrSaysWhyNone) {
    const ActuatorPulses older{1, 2, 3, 4, 5, 6};
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::optional<ActuatorPulses> Frame; // nothing: refused
        const char* Why;
    };
    std::vector<Case> cases;
    cases.push_back({"one frame", PageWith({Somewhere}), Somewhere, ""});
    cases.push_back(
        {"many frames: the newest", PageWith({older, older, Somewhere}), Somewhere, ""});
    {
        // Killed while writing the newest: the frame before it.
        std::vector<std::uint8_t> p = PageWith({older, Somewhere});
        // The second Write went to slot 0. One less in its sequence number marks a write that did
        // not end, so the parser has to pass over this slot and take the older frame from slot 1.
        SlotSequence(p, 0) -= 1;
        p[64 + 8] ^= 0x5A;
        cases.push_back({"the newest torn", std::move(p), older, ""});
    }
    {
        std::vector<std::uint8_t> p = PageWith({Somewhere});
        // The only frame is in slot 1 and slot 0 was never written, so there is nothing to fall
        // back on. The answer must be a refusal, not a frame of zeros.
        SlotSequence(p, 1) -= 1;
        cases.push_back({"its only frame torn", std::move(p), std::nullopt, "torn"});
    }
    {
        std::vector<std::uint8_t> p = PageWith({Somewhere});
        // Byte 201 is nine past the start of slot 1 at 192, so beyond its 8-byte sequence number.
        // The number still says the write was completed; only the checksum can tell, and the
        // reason has to say so.
        p[64 + 128 + 9] ^= 0x01; // a position's bit
        cases.push_back({"a bit of a position changed", std::move(p), std::nullopt, "checksum"});
    }
    {
        std::vector<std::uint8_t> p = PageWith({Somewhere});
        // The length must match exactly. One byte more than the 4096 of the page is refused
        // although the frame before it is whole.
        p.push_back(0);
        cases.push_back({"a byte after the page", std::move(p), std::nullopt, "4097 bytes"});
    }
    {
        std::vector<std::uint8_t> p = PageWith({Somewhere});
        // 100 bytes hold the start of the page and 36 bytes of slot 0. The length has to be
        // checked before a slot is read, or the read would run past the end.
        p.resize(100);
        cases.push_back({"short", std::move(p), std::nullopt, "100 bytes"});
    }
    {
        std::vector<std::uint8_t> p = PageWith({Somewhere});
        p[0] = 'X';
        cases.push_back({"wrong magic", std::move(p), std::nullopt, "magic"});
    }
    {
        std::vector<std::uint8_t> p = PageWith({Somewhere});
        // The layout version starts at byte 8. The frame in the slot is still whole, but its bytes
        // may not be read by the rules of another layout.
        p[8] = 2;
        cases.push_back({"another layout", std::move(p), std::nullopt, "layout version 2"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const LastFrameRead r = ParseLastFrameMap(c.Bytes);
        // ASSERT, because the next lines dereference r.Frame. A mismatch here ends the whole test,
        // so the cases after it do not run.
        ASSERT_EQ(r.Frame.has_value(), c.Frame.has_value()) << r.Why;
        if (c.Frame) {
            EXPECT_EQ(r.Frame->Positions, *c.Frame);
            EXPECT_EQ(r.Frame->BootId, ThisBoot);
            EXPECT_EQ(r.Frame->WrittenBootMs, 3'600'000);
            EXPECT_EQ(r.Frame->WrittenUnixMs, 1'800'000'000'000);
        } else {
            EXPECT_NE(r.Why.find(c.Why), std::string::npos) << r.Why;
        }
    }
    // A page taken up again goes on past its frames: the next frame is the
    // newest, whichever slot held the last.
    std::vector<std::uint8_t> p = PageWith({older, older, older});
    LastFramePage again(std::span<std::uint8_t, LastFrameMapBytes>(p.data(), p.size()));
    again.Adopt();
    // The stamps 1 and 2 are far older than those of the three frames before. The frame must still
    // win, which shows that the sequence number decides what is newest, not the time.
    again.Write(Somewhere, 1, 2, ThisBoot);
    EXPECT_EQ(ParseLastFrameMap(p).Frame->Positions, Somewhere);
}

// This boot: at any age. An earlier boot: for ten minutes. The future:
// never, beyond the clock's skew.
TEST(LastFrameTrust, ThisBootAlwaysAnEarlierOneBrieflyTheFutureNever) {
    // The boot is one hour old here, so it began at UnixMs - 3'600'000. That is the border for the
    // text format, which carries no boot id: 50 minutes ago falls inside this boot, 65 minutes ago
    // before it.
    const BootClock now{.UnixMs = 1'800'000'000'000, .BootMs = 3'600'000, .BootId = ThisBoot};
    const std::int64_t min = 60'000;
    struct Case {
        const char* Name;
        // Subtracted from now, so a negative value puts the frame in the future.
        std::int64_t AgoMs;  // by the wall clock
        std::int64_t BootMs; // when written, by the boot's clock; -1: the text, no boot
        std::string BootId;
        const char* Distrust; // empty: trusted
    };
    // With the same boot id the boot's clock decides and the wall clock does not: an hour ahead by
    // the wall is trusted, while 3'700'000 - 3'600'000 gives the 100 s in the future. For another
    // boot only the wall clock is left. Its age is given in whole units: 1'798'886'741 s / 86'400
    // is 20820.4, so 20820 days.
    const Case cases[] = {
        {"this boot, a moment ago", 50, 3'599'950, ThisBoot, ""},
        {"this boot, its first second, 59 min ago", 59 * min, 1'000, ThisBoot, ""},
        {"this boot, the wall clock set back an hour since", -60 * min, 3'000'000, ThisBoot, ""},
        {"this boot, later than its own clock", 0, 3'700'000, ThisBoot,
         "written 100 s in the future of this boot"},
        {"an earlier boot, 9 min ago", 9 * min, 1'000, EarlierBoot, ""},
        {"an earlier boot, 11 min ago", 11 * min, 1'000, EarlierBoot,
         "written 11 min ago in an earlier boot"},
        {"an earlier boot, 1798886741 s ago", 1'798'886'741'000, 1'000, EarlierBoot,
         "written 20820 days ago in an earlier boot"},
        {"an earlier boot, within the clock's skew ahead", -3'000, 1'000, EarlierBoot, ""},
        {"an earlier boot, an hour ahead", -60 * min, 1'000, EarlierBoot,
         "written 60 min in the future"},
        {"the text, after this boot began", 50 * min, -1, "", ""},
        {"the text, 65 min ago: before this boot", 65 * min, -1, "",
         "written 65 min ago in an "
         "earlier boot"},
        {"the text, ahead", -60 * min, -1, "", "in the future"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LastFrame f;
        f.WrittenUnixMs = now.UnixMs - c.AgoMs;
        f.WrittenBootMs = c.BootMs;
        f.BootId = c.BootId;
        const std::optional<std::string> why = DistrustOf(f, now);
        if (*c.Distrust == '\0') {
            // The streamed *why is evaluated only when the check fails, and then there is a reason
            // to print.
            EXPECT_FALSE(why) << *why;
        } else {
            ASSERT_TRUE(why);
            EXPECT_NE(why->find(c.Distrust), std::string::npos) << *why;
        }
    }
}

// The files as a start finds them in its folder: the page first, the text of
// an earlier version when there is no page, nothing else.
TEST(LastFrameFiles, ThePageFirstThenTheTextAndNothingWithAnythingAfterIt) {
    const fs::path folder =
        fs::temp_directory_path() / ("kestrel-last-frame-files-" + std::to_string(::getpid()));
    // The first line is 21 characters with its newline, which is why substr(21) below swaps just
    // the format line. Cut at 40, the text ends in "positions=15000 140", in the middle of the
    // second number.
    const std::string text = "kestrel last frame 1\npositions=15000 14000 13000 12000 11000 10000\n"
                             "written_unix_ms=1800000000000\n";
    const std::vector<std::uint8_t> page = PageWith({Somewhere});
    const std::vector<std::uint8_t> empty = PageWith({});
    const std::string asText(page.begin(), page.end());
    struct Case {
        const char* Name;
        std::optional<std::string> Page, Text; // nothing: no such file
        LastFrameFound::Is Is;
        const char* File;
    };
    // A page that holds damaged data is refused and not replaced by the text, since the text may
    // be much older than what the page held. Only a page without any frame gives way to it. In the
    // case with both files the text has other positions, so reading the wrong one fails the
    // comparison.
    const Case cases[] = {
        {"neither", {}, {}, LastFrameFound::Is::Missing, "last-frame"},
        {"the text alone", {}, text, LastFrameFound::Is::Read, "last-frame"},
        {"the text and a byte after it", {}, text + "x", LastFrameFound::Is::Refused, "last-frame"},
        {"the text and a line after it",
         {},
         text + "\n",
         LastFrameFound::Is::Refused,
         "last-frame"},
        {"the text, 5000 bytes after it",
         {},
         text + std::string(5000, ' '),
         LastFrameFound::Is::Refused,
         "last-frame"},
        {"the text cut short", {}, text.substr(0, 40), LastFrameFound::Is::Refused, "last-frame"},
        {"the text of another format",
         {},
         "kestrel last frame 2\n" + text.substr(21),
         LastFrameFound::Is::Refused,
         "last-frame"},
        {"the page over an older text", asText,
         "kestrel last frame 1\npositions=1 1 1 1 1 1\n"
         "written_unix_ms=1\n",
         LastFrameFound::Is::Read, "last-frame.map"},
        {"a damaged page hides the text", asText.substr(0, 4000), text, LastFrameFound::Is::Refused,
         "last-frame.map"},
        {"a page that never held a frame: the text", std::string(empty.begin(), empty.end()), text,
         LastFrameFound::Is::Read, "last-frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A page left by the case before would take precedence over this case's text.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // FindLastFrame opens it. Binary mode keeps the bytes as they are.
        if (c.Page) std::ofstream(folder / "last-frame.map", std::ios::binary) << *c.Page;
        if (c.Text) std::ofstream(folder / "last-frame", std::ios::binary) << *c.Text;
        const LastFrameFound found = FindLastFrame(folder.string());
        EXPECT_EQ(found.State, c.Is) << found.Why;
        EXPECT_EQ(fs::path(found.Path), folder / c.File);
        if (c.Is == LastFrameFound::Is::Read) {
            EXPECT_EQ(found.Frame.Positions, Somewhere);
        }
    }
    fs::remove_all(folder);
}

// Global because Qt's message handler is a plain function and cannot carry a fixture with it.
// SetUp empties it for each test.
QStringList logged;
void Capture(QtMsgType, const QMessageLogContext&, const QString& text) {
    logged.append(text);
}

// A session on virtual timers with its state folder, its log kept.
class StateFolder : public ::testing::Test {
  protected:
    fs::path Root = fs::temp_directory_path() /
                    ("kestrel-state-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path State = Root / "state";
    // Points into the timers that Session owns: valid from Start until Session is reset or
    // replaced.
    test::VirtualSessionTimers* Timers = nullptr;
    std::unique_ptr<ConsoleSession> Session;
    std::vector<ActuatorPulses> Sent;
    std::vector<std::pair<bool, QString>> Changes;
    QtMessageHandler previous_ = nullptr;

    void SetUp() override {
        fs::remove_all(Root);
        // Only the root is made. Whether the state folder exists, and what is in it, is up to the
        // test or the session.
        fs::create_directories(Root);
        logged.clear();
        previous_ = qInstallMessageHandler(Capture);
    }
    void TearDown() override {
        // The session goes first: what it logs while closing still reaches Capture, and it no
        // longer writes when the folder is removed.
        Session.reset();
        qInstallMessageHandler(previous_);
        fs::remove_all(Root);
    }
    void Start(const fs::path& folder, MotionSettings s = {}) {
        auto t = std::make_unique<test::VirtualSessionTimers>();
        Timers = t.get();
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        // These two override whatever the caller passed. The limit of 1000 pulses a step is the
        // one the lowering test checks between frames.
        s.FullTimeMs = 1000;
        s.MaxStepPulses = 1000;
        o.Settings = s;
        o.StateFolder = folder.string();
        Session = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        QObject::connect(
            Session.get(), &ConsoleSession::frameSent, [this](const QByteArray& f, int) {
                // Only position frames are recorded; frames of another size pass by. The six
                // positions are 4-byte numbers from byte 20, so axis 5 starts at 20 + 4 * 5 = 40.
                // One that cannot be decoded becomes -1 and fails a later comparison.
                if (f.size() != static_cast<qsizetype>(PositionFrameSize)) return;
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(f.data());
                ActuatorPulses p{};
                for (std::size_t a = 0; a < 6; ++a)
                    p[a] =
                        DecodeControllerInt(std::span<const std::uint8_t, 4>(bytes + 20 + 4 * a, 4))
                            .value_or(-1);
                Sent.push_back(p);
            });
        QObject::connect(Session.get(), &ConsoleSession::stateMemoryChanged,
                         [this](bool ok, const QString& why) { Changes.emplace_back(ok, why); });
        // Started only after both signals are connected, so the first frame and a failure reported
        // at once are recorded too.
        Session->Start();
    }
    void Send(std::string_view text) {
        Session->OnCommandDatagram(
            {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, {0x7F000001, 5000});
    }
    qsizetype Lines(const QString& part) const {
        // Counts log entries, not occurrences: an entry that holds the part twice counts once.
        return std::count_if(logged.begin(), logged.end(),
                             [&](const QString& l) { return l.contains(part); });
    }
    bool FeedSaysWritable() const { return Session->Feed().Read()->StateWritable; }
};

// What a kill leaves: after every frame, the folder holds that very frame,
// not one of 200 ms before, while a game moves the seat.
TEST_F(StateFolder, EveryFrameSentIsKeptBeforeTheNext) {
    Start(State);
    Session->Prepare();
    Timers->Advance(1000);
    const char* poses[] = {"a1024b0000c0512d1024e0000f0512", "a0000b1024c0512d0000e1024f0512"};
    int mismatches = 0;
    for (int frame = 0; frame < 40; ++frame) {
        // The pose changes every five frames, that is every 250 ms, so the seat is kept on the
        // move and a file that lags behind differs from the last frame sent.
        Send(poses[(frame / 5) % 2]);
        Timers->Advance(50);
        // Read while the session is still running, with no close or flush before it, because a
        // killed process would get neither.
        const LastFrameFound found = FindLastFrame(State.string());
        ASSERT_EQ(found.State, LastFrameFound::Is::Read) << found.Why;
        if (found.Frame.Positions != Sent.back()) ++mismatches;
        EXPECT_FALSE(DistrustOf(found.Frame, BootClock::Now()));
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_TRUE(Session->Memory().Ok());
    EXPECT_TRUE(Changes.empty());
}

// A start believes a frame of this boot however old, and one of an earlier
// boot only when recent; what it does not believe, it says once, and
// starts as without memory.
TEST_F(StateFolder, AStartLowersOnlyFromAFrameItMayBelieve) {
    const BootClock now = BootClock::Now();
    // The wall-clock time at which this boot began. The cases are placed around it, since the test
    // runs on the real clock and cannot choose how long the machine has been up.
    const std::int64_t bootBeganUnixMs = now.UnixMs - now.BootMs;
    const std::string thisBoot = ReadBootId();
    ASSERT_FALSE(thisBoot.empty());
    const auto text = [](std::int64_t unixMs) {
        return "kestrel last frame 1\npositions=15000 14000 13000 12000 11000 10000\n"
               "written_unix_ms=" +
               std::to_string(unixMs) + "\n";
    };
    const auto page = [](std::int64_t unixMs, std::int64_t bootMs, const std::string& id) {
        const std::vector<std::uint8_t> p = PageWith({Somewhere}, unixMs, bootMs, id);
        return std::string(p.begin(), p.end());
    };
    struct Case {
        const char* Name;
        const char* File;
        std::string Bytes;
        const char* Refusal; // empty: lowered from Somewhere
    };
    const Case cases[] = {
        {"the text of an earlier boot, an hour before it", "last-frame",
         text(bootBeganUnixMs - 3'600'000), "ago in an earlier boot"},
        {"the text, a second ago", "last-frame", text(now.UnixMs - 1000), ""},
        {"the text, 1798886741 s ago", "last-frame", text(now.UnixMs - 1'798'886'741'000),
         "days ago in an earlier boot"},
        {"the text, an hour ahead", "last-frame", text(now.UnixMs + 3'600'000), "in the future"},
        {"a page of this boot, from its first second", "last-frame.map",
         page(bootBeganUnixMs + 1000, 1000, thisBoot), ""},
        {"a page of an earlier boot, 3 h ago", "last-frame.map",
         page(now.UnixMs - 3 * 3'600'000, 1000, EarlierBoot), "written 3 h ago in an earlier boot"},
        {"a page of an earlier boot, 2 min ago", "last-frame.map",
         page(now.UnixMs - 120'000, 1000, EarlierBoot), ""},
        {"a torn page", "last-frame.map",
         [&] {
             // Built by a lambda called on the spot, so the damage fits into the table's
             // initializer.
             std::vector<std::uint8_t> p = PageWith({Somewhere});
             SlotSequence(p, 1) -= 1;
             return std::string(p.begin(), p.end());
         }(),
         "torn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(State);
        fs::create_directories(State);
        std::ofstream(State / c.File, std::ios::binary) << c.Bytes;
        logged.clear();
        Sent.clear();
        Start(State);
        Timers->Advance(100);
        // Guards the front() below, which needs at least one frame.
        ASSERT_FALSE(Sent.empty());
        if (*c.Refusal == '\0') {
            EXPECT_EQ(Sent.front(), Somewhere);
            EXPECT_EQ(Lines("not used"), 0);
        } else {
            EXPECT_EQ(Sent.front(), ActuatorPulses{}) << "as without memory";
            EXPECT_EQ(Lines("not used"), 1);
            EXPECT_EQ(Lines(QString::fromUtf8(c.Refusal)), 1) << logged.join('\n').toStdString();
        }
        // Whatever the start, no axis may jump: neighbouring frames differ by at most the 1000
        // pulses set in Start.
        for (std::size_t i = 1; i < Sent.size(); ++i)
            for (std::size_t a = 0; a < 6; ++a)
                EXPECT_LE(std::abs(Sent[i][a] - Sent[i - 1][a]), 1000);
        // Ended before the next round removes the folder, so that the old session does not write
        // into the new case.
        Session.reset();
    }
}

// A state folder that cannot be made (its path runs through a file): said
// once, held in the session, in the metrics and by the signal; said again
// once when it can be written again, and the memory is kept from then on.
TEST_F(StateFolder, AFolderThatCannotBeWrittenIsSaidOnceAndAgainWhenItRecovers) {
    const fs::path blocker = Root / "not-a-folder";
    std::ofstream(blocker) << "a file where the folder should be\n";
    const fs::path state = blocker / "kestrel";
    Start(state);
    EXPECT_FALSE(Session->Memory().Ok());
    EXPECT_EQ(Session->Memory().Error, ENOTDIR);
    // Set while nothing can be written. The session has to hold the value and store it once the
    // folder works; the last line of the test looks for it.
    Session->SetIntensity(25);
    Timers->Advance(30'000);
    EXPECT_FALSE(FeedSaysWritable());
    EXPECT_EQ(Lines("keeps neither the last frame nor the ride intensity"), 1)
        << logged.join('\n').toStdString();
    ASSERT_EQ(Changes.size(), 1u);
    EXPECT_FALSE(Changes[0].first);
    EXPECT_TRUE(Changes[0].second.contains("Not a directory")) << Changes[0].second.toStdString();

    // The keepers try again on their own threads, every two seconds.
    fs::remove(blocker);
    fs::create_directories(state);
    // The keepers' threads run on real time, which the virtual timers cannot move. Sleeping gives
    // them that time, and Advance lets the session notice the result. Ten seconds leave room for
    // several tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Session->Memory().Ok() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Timers->Advance(50);
    }
    ASSERT_TRUE(Session->Memory().Ok());
    Timers->Advance(50);
    EXPECT_TRUE(FeedSaysWritable());
    EXPECT_EQ(Lines("keeps the last frame and the ride intensity again"), 1);
    ASSERT_EQ(Changes.size(), 2u);
    EXPECT_TRUE(Changes[1].first);
    // Closed before the files are read, so that no write is still under way.
    Session.reset();
    EXPECT_EQ(FindLastFrame(state.string()).State, LastFrameFound::Is::Read);
    EXPECT_EQ(ReadRideIntensity((state / "ride-intensity").string()).Percent, 25);
}

// A ride-intensity file that is there but cannot be read means the gentlest.
TEST_F(StateFolder, AnIntensityThatCannotBeReadIsTheGentlest) {
    // A folder under the file's name is present but gives no content, unlike a missing file.
    fs::create_directories(State / "ride-intensity"); // not a file
    Start(State);
    EXPECT_EQ(Session->Control().IntensityPercent(), GentlestIntensityPercent);
    EXPECT_EQ(GentlestIntensityPercent, 25);
    EXPECT_EQ(Lines("the gentlest, 25 %"), 1) << logged.join('\n').toStdString();
}

} // namespace
} // namespace kestrel
