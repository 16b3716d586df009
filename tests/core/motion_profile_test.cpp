// Motion profiles and the ride intensity: the scaling as a table, the keys
// as a game list has them, and the profile's life in the controller in
// virtual time (a game started, its first message, its end, another game
// over it, the intensity changed while the seat moves).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "core/motion_profile.h"
#include "recording/recording.h"
#include "recording/replay.h"
#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::FramePosition;
using test::SendText;

// Each expected value is the middle plus the position's distance from it times the scale over
// 10000, rounded half away from the middle and clamped to the window last. From 20000 around 10000
// at 1250 the distance 10000 shrinks to 1250, giving 11250. Clamping last is why a window of 12000
// to 14000 turns a seat resting at 10000 into 12000.
TEST(ScalePosition, Table) {
    struct Case {
        const char* Name;
        // Scale is in ten-thousandths, so 10000 is 100 %, and Low and High may come in either
        // order. The extreme rows need more than 32 bits on the way: from INT32_MAX down to
        // INT32_MIN is 4294967295, half of it rounds away to 2147483648, and 2147483647 minus that
        // is -1.
        std::int32_t Position, Middle, Scale, Low, High, Expected;
    } cases[] = {
        {"untouched at 100 %", 12345, 10000, 10000, 0, 20000, 12345},
        {"half way up", 20000, 10000, 5000, 0, 20000, 15000},
        {"half way down", 0, 10000, 5000, 0, 20000, 5000},
        {"a quarter of a half", 20000, 10000, 1250, 0, 20000, 11250},
        {"the middle stays", 10000, 10000, 1000, 0, 20000, 10000},
        {"half a pulse up rounds away from the middle", 10001, 10000, 5000, 0, 20000, 10001},
        {"half a pulse down rounds away from the middle", 9999, 10000, 5000, 0, 20000, 9999},
        {"one and a half up", 10003, 10000, 5000, 0, 20000, 10002},
        {"one and a half down", 9997, 10000, 5000, 0, 20000, 9998},
        {"below half a pulse rounds to the middle", 10001, 10000, 3333, 0, 20000, 10000},
        {"above half a pulse rounds up", 10002, 10000, 3333, 0, 20000, 10001},
        {"downward stroke, towards its top", -4000, 6000, 5000, -4000, 16000, 1000},
        {"downward stroke, towards its bottom", 16000, 6000, 5000, -4000, 16000, 11000},
        {"clamped to the window's top", 20000, 10000, 10000, 4000, 16000, 16000},
        {"clamped to the window's bottom", 0, 10000, 8000, 4000, 16000, 4000},
        {"a window given high to low", 20000, 10000, 10000, 16000, 4000, 16000},
        {"a window beside the middle", 10000, 10000, 5000, 12000, 14000, 12000},
        {"extremes: from the lowest to the highest", INT32_MAX, INT32_MIN, 10000, INT32_MIN,
         INT32_MAX, INT32_MAX},
        {"extremes: half of the whole range, rounded away", INT32_MIN, INT32_MAX, 5000, INT32_MIN,
         INT32_MAX, -1},
        {"extremes: a scale above 100 % is held to 100 %", INT32_MIN, 0, 20000, INT32_MIN,
         INT32_MAX, INT32_MIN},
        {"extremes: a negative scale is held to 0", INT32_MAX, 0, -5, INT32_MIN, INT32_MAX, 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(ScalePosition(k.Position, k.Middle, k.Scale, k.Low, k.High), k.Expected)
            << k.Name;
    // Two percentages multiply straight into ten-thousandths, with no division and so no rounding:
    // 50 times 25 is 1250, or 12.5 %.
    EXPECT_EQ(ScaleTenThousandths(50, 25), 1250);
    EXPECT_EQ(ScaleTenThousandths(100, 100), 10000);
    // 0 is raised to 1 and 250 lowered to 100, so the product is 100. A zero percentage therefore
    // still leaves a little motion.
    EXPECT_EQ(ScaleTenThousandths(0, 250), 100) << "each held to 1..100";
}

// A key that fails its check falls back to its own default and adds a problem, while the other
// keys stay in force. The two window ends are judged as a pair: 16000 with 4000 loses both and the
// whole stroke applies.
TEST(GameProfileKeys, ResolvedAgainstTheStroke) {
    struct Case {
        const char* Name;
        // In order: percent, the window's two ends, the step limit. Empty braces are a key the
        // list doesn't have, which is no problem and takes the default.
        GameProfileKeys Keys;
        // 0 means no global limit, so a game's 400 stands. Against a global 300 the same 400 is
        // refused and becomes 0, as a game may only tighten the limit.
        std::int32_t GlobalLimit;
        MotionProfile Expected;
        bool Problem;
    } cases[] = {
        {"no keys: the console as without profiles", {}, 0, {100, 0, 20000, 0}, false},
        {"all keys", {50, 4000, 16000, 200}, 300, {50, 4000, 16000, 200}, false},
        {"percent below 10", {5, {}, {}, {}}, 0, {100, 0, 20000, 0}, true},
        {"percent above 100", {150, {}, {}, {}}, 0, {100, 0, 20000, 0}, true},
        {"one end of the window", {{}, 3000, {}, {}}, 0, {100, 3000, 20000, 0}, false},
        {"an empty window", {{}, 16000, 4000, {}}, 0, {100, 0, 20000, 0}, true},
        {"a window outside the stroke", {{}, -10, 500, {}}, 0, {100, 0, 20000, 0}, true},
        {"a game limit without a global one", {{}, {}, {}, 400}, 0, {100, 0, 20000, 400}, false},
        {"a game limit above the global one", {{}, {}, {}, 400}, 300, {100, 0, 20000, 0}, true},
        {"a negative game limit", {{}, {}, {}, -1}, 0, {100, 0, 20000, 0}, true},
    };
    for (const Case& k : cases) {
        MotionSettings s;
        s.MaxStepPulses = k.GlobalLimit;
        // A new list for each case, or a problem from an earlier row would count for the later
        // ones.
        std::vector<std::string> problems;
        EXPECT_EQ(ResolveGameProfile(k.Keys, s, &problems), k.Expected) << k.Name;
        EXPECT_EQ(!problems.empty(), k.Problem) << k.Name;
    }
    // Here the top is the smaller number. The window's -2000 lies within -4000 to 16000 and is
    // kept, though a negative end is refused on the usual 0 to 20000 stroke.
    MotionSettings downward;
    downward.StrokeTop = -4000;
    downward.StrokeBottom = 16000;
    EXPECT_EQ(ResolveGameProfile({{}, -2000, 12000, {}}, downward),
              (MotionProfile{100, -2000, 12000, 0}))
        << "the window is in numbers, whichever way the stroke runs";
}

// 1024 on every actuator is the top of the stroke, 20000 pulses with the settings used here, and
// 0000 is its bottom, 0.
constexpr const char* RawTop = "a1024b1024c1024d1024e1024f1024";
constexpr const char* RawBottom = "a0000b0000c0000d0000e0000f0000";
// Half the travel with the window wide open, so only the scale acts: the top becomes 10000 + 5000
// = 15000.
constexpr MotionProfile Half{50, 0, 20000, 0};

class ProfileLife : public ::testing::Test {
  protected:
    // Declared before the controller, which takes the port in its constructor. Members are built
    // in this order and destroyed in reverse, so the port outlives the controller.
    FakePort port_;
    Controller c_{port_};

    void SetUp() override { port_.Attached = &c_; }
    // Leaves the seat at the middle with the gate open for a game. The prepare ramp takes half the
    // full time, and the extra 100 ms are two output periods for the last frames to go out.
    void Prepared(const MotionSettings& s = {}) {
        c_.LoadSettings(s);
        c_.StartOutputCycle();
        c_.OperatorPrepare();
        port_.Advance(s.FullTimeMs / 2 + 100);
    }
    // Reads the newest frame whatever its kind, so at least one must have been sent and it must be
    // a position frame, not an emergency stop.
    std::int32_t Last(int actuator = 0) const {
        return FramePosition(port_.Sent.back().Bytes, actuator);
    }
    // The position frames from `from` on, actuator by actuator's first.
    std::vector<std::int32_t> Frames(std::size_t from, int actuator = 0) const {
        std::vector<std::int32_t> out;
        // The index counts all frames sent, while the result holds only position frames: shorter
        // ones carry no positions and are passed over.
        for (std::size_t i = from; i < port_.Sent.size(); ++i)
            if (port_.Sent[i].Bytes.size() == PositionFrameSize)
                out.push_back(FramePosition(port_.Sent[i].Bytes, actuator));
        return out;
    }
    // The start position is the reference for the first frame, so a jump right at the beginning
    // counts too. From 15000, the frames 14950 and 14900 give 50. An empty list gives 0, which
    // would satisfy any upper bound.
    static std::int32_t LargestStep(const std::vector<std::int32_t>& f, std::int32_t from) {
        std::int32_t largest = 0;
        for (const std::int32_t p : f) {
            largest = std::max(largest, std::abs(p - from));
            from = p;
        }
        return largest;
    }
};

TEST_F(ProfileLife, FromTheStartOfTheGameToItsEndAndAnotherGameOverIt) {
    Prepared();
    ASSERT_EQ(Last(), 10000);
    c_.SetGameProfile(Half); // started from the list: no message yet
    port_.Advance(200);
    EXPECT_EQ(Last(), 10000) << "a profile alone moves nothing";
    SendText(c_, RawTop);
    port_.Advance(50);
    EXPECT_EQ(Last(), 15000) << "the first message is scaled";
    // The game's own position is kept unscaled beside the one sent: 20000 here, while the frame
    // carries 15000.
    EXPECT_EQ(c_.GamePulses()[0], 20000);

    // The game ends with the seat up: nobody asked it to move, so it stays
    // where it stands; the next message is no longer scaled.
    const std::size_t before = port_.Sent.size();
    c_.SetGameProfile(std::nullopt);
    port_.Advance(2000);
    const std::vector<std::int32_t> released = Frames(before);
    // Without any frames the largest step would be 0 and the next check would pass on nothing.
    ASSERT_FALSE(released.empty());
    EXPECT_EQ(LargestStep(released, 15000), 0) << "the end of a profile moves nothing";
    SendText(c_, RawTop);
    port_.Advance(50);
    EXPECT_EQ(Last(), 20000);

    // Another game started over a running one: its window holds at once,
    // its scale through the spread.
    c_.SetGameProfile(Half);
    // No new message is needed: the position the game last sent is scaled anew, and 1500 ms
    // outlast the one-second spread.
    port_.Advance(1500);
    EXPECT_EQ(Last(), 15000);
    const std::size_t switched = port_.Sent.size();
    // 80 % of the way up would be 18000, so it is the window's 14000 that decides.
    c_.SetGameProfile(MotionProfile{80, 2000, 14000, 0});
    port_.Advance(1500);
    EXPECT_EQ(Last(), 14000);
    EXPECT_EQ(Last(3), 14000);
    // From 15000 to 14000 are 1000 pulses, and a second holds 20 frames of 50 ms, hence at most 50
    // each.
    EXPECT_LE(LargestStep(Frames(switched), 15000), 50);
    // The bottom scales to 10000 - 8000 = 2000, which is also the window's low end, so scale and
    // clamp agree.
    SendText(c_, RawBottom);
    port_.Advance(50);
    EXPECT_EQ(Last(), 2000) << "80 % of the way down reaches the window's other end";
}

TEST_F(ProfileLife, TheIntensityChangesMidMotionWithinTheLimitOrOverASecond) {
    struct Case {
        const char* Name;
        std::int32_t GlobalLimit;
        std::int32_t GameLimit;
        // The move is from 20000 to 12500. Spread over the 20 frames of a second, its 7500 pulses
        // make 375 a frame; with a limit set, the limit itself is the bound.
        std::int32_t LargestStep; // allowed
    } cases[] = {
        {"no speed limit: a second", 0, 0, 375},
        {"the global limit governs", 150, 0, 150},
        {"the game's lower limit governs", 300, 100, 100},
        {"a game limit where no global one is set", 0, 120, 120},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        // One port and one controller serve all the cases, so the frames of the case before are
        // dropped.
        port_.Sent.clear();
        MotionSettings s;
        s.MaxStepPulses = k.GlobalLimit;
        Prepared(s);
        // The case before left the intensity at 25 %, which would keep the seat from reaching the
        // top.
        c_.SetIntensity(100);
        c_.SetGameProfile(MotionProfile{100, 0, 20000, k.GameLimit});
        // The slowest case sets the length: at 100 pulses a frame the 10000 up from the middle
        // take 100 frames, or 5 s.
        for (int i = 0; i < 400; ++i) { // a game at the top, 60 Hz, for 6.8 s
            SendText(c_, RawTop);
            port_.Advance(17);
        }
        ASSERT_EQ(Last(), 20000);
        const std::size_t from = port_.Sent.size();
        c_.SetIntensity(25);
        for (int i = 0; i < 400; ++i) {
            SendText(c_, RawTop);
            port_.Advance(17);
        }
        const std::vector<std::int32_t> f = Frames(from);
        // 100 % of the game at 25 % intensity is a scale of 2500, so the top becomes 10000 + 2500.
        EXPECT_EQ(f.back(), 12500);
        EXPECT_LE(LargestStep(f, 20000), k.LargestStep);
        if (k.GlobalLimit == 0 && k.GameLimit == 0) {
            // Adding 1 turns the index into a count of frames. Without a limit the target must not
            // be reached before the spread has run its full length.
            EXPECT_GE(std::find(f.begin(), f.end(), 12500) - f.begin() + 1, ProfileChangeTicks);
        }
        // Ends the profile and lowers the seat, so that the next case prepares from the bottom
        // with nothing left over from this one.
        c_.SetGameProfile(std::nullopt);
        c_.OperatorFall();
        port_.Advance(6000);
    }
}

TEST_F(ProfileLife, OperatorRampsServiceToolsAndTheParkAreNeverScaled) {
    MotionSettings s;
    // The short times let the park finish in the silent 1200 ms below: 300 until the timeout, then
    // 500 for a ramp of half the full time.
    s.MotionTimeoutMs = 300;
    s.FullTimeMs = 1000;
    Prepared(s);
    c_.SetGameProfile(MotionProfile{50, 4000, 16000, 0});
    c_.SetIntensity(25);
    SendText(c_, RawTop);
    port_.Advance(50);
    EXPECT_EQ(Last(), 11250) << "50 % of 25 %";
    port_.Advance(1200); // silent: the park
    EXPECT_EQ(Last(), 10000) << "the park lands on the middle";
    c_.OperatorRise();
    port_.Advance(1100);
    EXPECT_EQ(Last(), 20000) << "rise reaches the top, outside the game's window";
    c_.OperatorFall();
    port_.Advance(1100);
    EXPECT_EQ(Last(), 0);
    // A jog sends its frame at once, so no time has to pass before the check. The game's window
    // ends at 16000, yet 18000 goes out.
    c_.Jog(10, {true, false, false, false, false, false});
    EXPECT_EQ(Last(), 18000) << "the jog goes where the slider says";
    // Opens the gate again after the fall, so that the pose message that follows is taken as a
    // game's.
    c_.OperatorPrepare();
    port_.Advance(600);
    SendText(c_, "x+0000y+0000z+1024u+0000v+0000w+0000");
    // Kept before the test pose replaces it. At 12.5 % a pose solved to 17680 would be 10000 + 960
    // = 10960, so the two values can't be mistaken for each other.
    const std::int32_t gameScaled = c_.CommandedPulses()[0];
    c_.SixAxisTest();
    EXPECT_NE(c_.CommandedPulses()[0], gameScaled);
    EXPECT_EQ(c_.CommandedPulses()[0], 17680) << "the six-axis test's pose as solved";
    c_.OperatorEStop();
    EXPECT_EQ(port_.Sent.back().Bytes,
              std::vector<std::uint8_t>(EStopFrame.begin(), EStopFrame.end()));
}

TEST_F(ProfileLife, ThreeActuatorKindsLeaveTheUnusedActuatorsAtZero) {
    Prepared();
    c_.SetIntensity(50);
    SendText(c_, "a1024b0000c0512");
    port_.Advance(50);
    EXPECT_EQ(Last(0), 15000);
    EXPECT_EQ(Last(1), 5000);
    // Zero here is not a position to be scaled: at 50 % a bottom of 0 would come out as 5000, as
    // it does for the second actuator.
    for (int a = 3; a < 6; ++a)
        EXPECT_EQ(Last(a), 0) << "actuator " << a + 1;
}

// The controller's memory with a profile survives a resync record; one
// without profiles is written as it always was.
TEST(ProfileMemory, ResyncCarriesTheProfileAndStaysAsBeforeWithoutOne) {
    ControllerMemory m;
    std::array<std::uint8_t, 1024> buf{};
    // Measured before any profile is set, as the size to compare with: the profile's fields may
    // only add to the record.
    const std::size_t plain = rec::PutResync(buf, 5, m);
    m.HasGameProfile = true;
    m.GameProfile = {40, 100, 19000, 77};
    m.IntensityPercent = 75;
    // Different numbers throughout, so that two actuators swapped in writing or reading would
    // show.
    m.GameCommanded = {1, 2, 3, 4, 5, 6};
    m.GamePositionsInForce = true;
    m.GameActuators = 3;
    m.ProfileChangeCap = {9, 0, 0, 0, 0, 1};
    const std::size_t n = rec::PutResync(buf, 5, m);
    EXPECT_GT(n, plain);
    rec::Record r;
    r.Kind = rec::RecordKind::Resync;
    // The payload starts after the record's first 5 bytes. The size returned counts them as well,
    // hence n - 5.
    r.Payload = std::span<const std::uint8_t>(buf).subspan(5, n - 5);
    const auto back = rec::ReadResync(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GameProfile, m.GameProfile);
    EXPECT_EQ(back->IntensityPercent, 75);
    EXPECT_EQ(back->GameCommanded, m.GameCommanded);
    EXPECT_TRUE(back->GamePositionsInForce);
    EXPECT_EQ(back->GameActuators, 3);
    EXPECT_EQ(back->ProfileChangeCap, m.ProfileChangeCap);
    // The outer optional tells whether the arguments could be read, the inner one whether they
    // name a profile. Empty arguments are read as "no profile", but those of an intensity command
    // are refused.
    EXPECT_EQ(rec::ReadProfileArgs(rec::ProfileArgs(m.GameProfile)),
              std::optional<std::optional<MotionProfile>>(m.GameProfile));
    EXPECT_EQ(rec::ReadProfileArgs({}),
              std::optional<std::optional<MotionProfile>>(std::optional<MotionProfile>{}));
    EXPECT_FALSE(rec::ReadProfileArgs(rec::IntensityArgs(50)));
}

// A ride of every message kind, recorded by the console before profiles
// existed (a speed limit, the motion-timeout park, run and stop, rise and fall):
// with no profile and 100 % the frames are those very bytes, also when the
// two are commanded explicitly from the start.
TEST(ProfileMemory, WithoutAProfileEveryFrameIsTheOneSentBeforeProfiles) {
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/recording/data/every-kind-v1.krec",
                     std::ios::binary);
    ASSERT_TRUE(in) << "tests/recording/data/every-kind-v1.krec is missing";
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    const rec::Recording r = rec::ReadRecording(file);
    ASSERT_EQ(r.Trouble, rec::Recording::Problem::None) << r.Why;
    // Makes sure the recording does hold these message kinds; otherwise matching frames would
    // prove less than the test's name says.
    std::set<MessageKind> kinds;
    for (const rec::Record& record : r.Records)
        if (const auto d = rec::ReadDatagram(record)) kinds.insert(d->Kind);
    for (const MessageKind k : {MessageKind::Handle, MessageKind::SixAxis, MessageKind::ThreeAxis,
                                MessageKind::ThreeAxisPose, MessageKind::SixAxisPose,
                                MessageKind::Run, MessageKind::Stop})
        EXPECT_TRUE(kinds.count(k)) << "kind " << static_cast<int>(k);
    const rec::CheckResult as = rec::CheckRecording(r);
    EXPECT_TRUE(as.Ok());
    // The exact count keeps the check from passing on a recording in which few or no frames were
    // compared.
    EXPECT_EQ(as.Frames, 366u);

    // The same records after a "no game" profile and a 100 % intensity.
    std::vector<std::uint8_t> commanded(
        file.begin(), file.begin() + static_cast<std::ptrdiff_t>(r.Records[0].Offset));
    std::array<std::uint8_t, 64> buf{};
    // The new recording is the file's bytes up to its first record, then the two commands, then
    // the rest unchanged. A profile command without arguments means that no game is set.
    rec::AppendSealed(commanded,
                      std::span(buf).first(rec::PutCommand(buf, 0, rec::Command::GameProfile)));
    rec::AppendSealed(commanded, std::span(buf).first(rec::PutCommand(
                                     buf, 0, rec::Command::Intensity, rec::IntensityArgs(100))));
    commanded.insert(commanded.end(),
                     file.begin() + static_cast<std::ptrdiff_t>(r.Records[0].Offset), file.end());
    const rec::CheckResult explicitly = rec::CheckRecording(rec::ReadRecording(commanded));
    EXPECT_TRUE(explicitly.Ok());
    // The same count as before: the two commands cause no frame of their own.
    EXPECT_EQ(explicitly.Frames, 366u);
}

} // namespace
} // namespace kestrel
