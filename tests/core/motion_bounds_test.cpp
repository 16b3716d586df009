// The bounds every frame keeps whatever sends it: the speed limit as a rate
// over any 50 ms, the stroke, and a stroke too wide to be moved in at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::FramePosition;
using test::SendText;

// Every message kind once, in turn.
constexpr const char* Messages[] = {
    "u0512d0300l1024r0000",                 // handle
    "a1999b0200c1300d0400e0500f1600",       // six-axis raw
    "a1000b0500c0000",                      // three-axis raw
    "z+0500u-0200v+0100",                   // three-axis pose
    "x+0010y-0020z+0500u-0200v+0100w-0030", // six-axis pose
    "run",
    "stop",
};

// A port that keeps, beside each frame, the positions it carried as the
// controller held them: the wire's number form cannot tell small negative
// values from positive ones.
struct PositionPort : FakePort {
    std::vector<std::pair<std::int64_t, ActuatorPulses>> Frames;
    // Per frame: a three-actuator operation's positions were in force, so
    // actuators 4..6 carry the number 0 it gave them.
    std::vector<bool> ThreeActuatorKind;
    void SendToController(std::span<const std::uint8_t> b) override {
        FakePort::SendToController(b);
        if (b.size() != PositionFrameSize) return;
        Frames.emplace_back(Clock, Attached->SentPulses());
        ThreeActuatorKind.push_back(Attached->GamePositionsInForce() &&
                                    Attached->Memory().GameActuators == 3);
    }
};

struct Rig {
    PositionPort Port;
    Controller C{Port};
    explicit Rig(const MotionSettings& s) {
        Port.Attached = &C;
        C.LoadSettings(s);
    }
    const std::vector<std::pair<std::int64_t, ActuatorPulses>>& Positions() const {
        return Port.Frames;
    }
};

// A ride touching every path that sends a frame: the jog, every ramp and
// its landing, every message kind, a take-over, a park and its restore, the
// six-axis test, the self-test, the emergency stop, a fall after an
// unclean end.
void Ride(Rig& r) {
    Controller& c = r.C;
    FakePort& p = r.Port;
    c.StartOutputCycle();
    p.Advance(20);
    c.Jog(30, {true, false, true, false, false, true});
    p.Advance(7);
    c.Jog(80, {true, true, true, true, true, true});
    p.Advance(100);
    c.OperatorPrepare();
    p.Advance(1300);
    for (int i = 0; i < 140; ++i) { // a game over the end of the ramp
        SendText(c, Messages[i / 4 % 7]);
        p.Advance(17);
    }
    p.Advance(1000); // silent: the park
    for (int i = 0; i < 30; ++i) {
        SendText(c, Messages[(i + 3) % 7]);
        p.Advance(13);
    }
    MotionInputs in = c.Inputs();
    in.PoseZ = 700;
    in.PoseU = -300;
    c.SetInputs(in);
    c.SixAxisTest();
    p.Advance(60);
    c.OperatorRise();
    p.Advance(900);
    SendText(c, Messages[1]); // refused: not prepared
    c.OperatorFall();
    p.Advance(3000);
    c.ToggleSelfTest();
    p.Advance(4000);
    c.StopSelfTest();
    c.OperatorEStop();
    c.OperatorEStopRelease();
    // Where an earlier run left the platform: inside the stroke, as the
    // session hands it over.
    const MotionSettings& s = c.Settings();
    ActuatorPulses left{};
    for (std::size_t i = 0; i < 6; ++i)
        left[i] = static_cast<std::int32_t>(
            s.StrokeBottom + (std::int64_t{s.StrokeTop} - s.StrokeBottom) * (i + 1) / 8);
    c.FallFrom(left);
    p.Advance(6000);
}

std::uint32_t RideChecksum(const MotionSettings& s) {
    Rig r(s);
    Ride(r);
    std::vector<std::uint8_t> all;
    for (const auto& f : r.Port.Sent)
        all.insert(all.end(), f.Bytes.begin(), f.Bytes.end());
    return rec::Crc32(all) ^ static_cast<std::uint32_t>(r.Port.Sent.size());
}

// Without a speed limit, and with a stroke that holds 0, every frame is the
// one the console sent before frames were bounded: checksums of the ride as
// that console sent it.
TEST(MotionBounds, WithoutALimitAndWithAStrokeHoldingZeroEveryFrameIsAsBefore) {
    struct Case {
        const char* Name;
        std::int32_t Bottom, Top;
        std::uint32_t Checksum;
    } cases[] = {
        {"0..20000", 0, 20000, 0x8BA9CAAB},
        {"a downward stroke from 0", 0, -20000, 0x93130971},
        {"-4000..32000", -4000, 32000, 0xF8AF1348},
    };
    for (const auto& k : cases) {
        MotionSettings s;
        s.StrokeBottom = k.Bottom;
        s.StrokeTop = k.Top;
        s.MotionTimeoutMs = 300;
        const std::uint32_t got = RideChecksum(s);
        if (std::getenv("KESTREL_PRINT_RIDE_CHECKSUMS")) std::printf("%s: 0x%08X\n", k.Name, got);
        EXPECT_EQ(got, k.Checksum) << k.Name;
    }
}

// The largest move of any actuator within any 50 ms: each frame against
// every frame of the 50 ms before it and the position in force before them.
std::int64_t LargestMoveWithin50Ms(const std::vector<std::pair<std::int64_t, ActuatorPulses>>& f,
                                   const ActuatorPulses& start = {}) {
    std::int64_t largest = 0;
    for (std::size_t j = 0; j < f.size(); ++j) {
        ActuatorPulses before = start;
        std::vector<ActuatorPulses> refs;
        for (std::size_t k = 0; k < j; ++k) {
            if (f[k].first <= f[j].first - 50)
                before = f[k].second;
            else
                refs.push_back(f[k].second);
        }
        refs.push_back(before);
        for (const ActuatorPulses& r : refs)
            for (std::size_t a = 0; a < 6; ++a)
                largest = std::max(largest, std::abs(std::int64_t{f[j].second[a]} - r[a]));
    }
    return largest;
}

constexpr std::array<bool, 6> First = {true, false, false, false, false, false};

// Whatever sends the frames, no actuator moves more than MaxStepPulses
// within any 50 ms, and the platform still gets where it was sent.
TEST(MotionBounds, TheSpeedLimitHoldsOverAnyFiftyMilliseconds) {
    constexpr std::int32_t Limit = 150;
    struct Case {
        const char* Name;
        void (*Run)(Rig&);
        std::int32_t Target;  // where actuator 1 must end
        ActuatorPulses Start; // where the platform stood at the start
    } cases[] = {
        {"the jog dragged, an event every 3 ms",
         [](Rig& r) {
             for (int i = 0; i <= 40; ++i) {
                 r.C.Jog(100 - i * 5 / 2, First);
                 r.Port.Advance(3);
             }
         },
         20000,
         {}},
        {"the jog's wheel, thirty notches 1 ms apart",
         [](Rig& r) {
             for (int i = 1; i <= 30; ++i) {
                 r.C.Jog(100 - i, First);
                 r.Port.Advance(1);
             }
         },
         6000,
         {}},
        {"a prepare ramp landing 18 ms before an output tick",
         [](Rig& r) {
             r.Port.Advance(32);
             r.C.OperatorPrepare();
         },
         10000,
         {}},
        {"a game taking over a ramp right after its tick",
         [](Rig& r) {
             r.Port.Advance(32);
             r.C.OperatorPrepare();
             r.Port.Advance(1001); // 1 ms after the ramp's 20th tick
             SendText(r.C, "a1999b1999c1999d1999e1999f1999");
         },
         10000,
         {}}, // parked: the game fell silent after one message
        {"a game swinging, then silent: the park",
         [](Rig& r) {
             r.C.OperatorPrepare();
             r.Port.Advance(5100);
             for (int i = 0; i < 60; ++i) {
                 SendText(r.C, i % 8 < 4 ? "a1999b0000c1999d0000e1999f0000"
                                         : "a0000b1999c0000d1999e0000f1999");
                 r.Port.Advance(11);
             }
         },
         10000,
         {}},
        {"a fall right after an unclean end",
         [](Rig& r) {
             r.C.FallFrom({15000, 15000, 15000, 15000, 15000, 15000});
         },
         0,
         {15000, 15000, 15000, 15000, 15000, 15000}},
    };
    for (const auto& k : cases) {
        MotionSettings s;
        s.MaxStepPulses = Limit;
        s.MotionTimeoutMs = 300;
        Rig r(s);
        r.C.StartOutputCycle();
        k.Run(r);
        r.Port.Advance(20000); // long enough for any of them to arrive
        const auto& frames = r.Positions();
        EXPECT_LE(LargestMoveWithin50Ms(frames, k.Start), Limit) << k.Name;
        EXPECT_EQ(frames.back().second[0], k.Target) << k.Name;
    }
}

// With a stroke that does not hold 0, no frame leaves below its bottom:
// not before prepare, not the jog's bottom. The actuators a three-actuator
// operation leaves out carry the number 0, whatever the stroke: they drive
// nothing (and a controller of three actuators has none there).
TEST(MotionBounds, NoFrameLeavesTheStroke) {
    struct Case {
        const char* Name;
        std::int32_t Bottom, Top, MaxStep;
    } cases[] = {
        {"2000..20000", 2000, 20000, 0},
        {"2000..20000 with a speed limit", 2000, 20000, 150},
        {"a downward stroke -2000..-20000", -2000, -20000, 0},
        {"a stroke entirely above 0 and upside down", 20000, 2000, 500},
    };
    for (const auto& k : cases) {
        MotionSettings s;
        s.StrokeBottom = k.Bottom;
        s.StrokeTop = k.Top;
        s.MaxStepPulses = k.MaxStep;
        s.MotionTimeoutMs = 300;
        Rig r(s);
        Ride(r);
        const std::int32_t low = std::min(k.Bottom, k.Top), high = std::max(k.Bottom, k.Top);
        std::size_t atTheEnds = 0;
        std::size_t threeActuatorZeros = 0;
        for (std::size_t f = 0; f < r.Positions().size(); ++f) {
            const auto& [t, p] = r.Positions()[f];
            const bool three = r.Port.ThreeActuatorKind[f];
            for (std::size_t i = 0; i < 6; ++i) {
                const std::int32_t v = p[i];
                if (three && i >= 3) {
                    // On their way to 0 the speed limit still holds them.
                    if (k.MaxStep == 0) {
                        EXPECT_EQ(v, 0) << k.Name << ": actuator " << i + 1 << " at " << t;
                    }
                    threeActuatorZeros += v == 0;
                    continue;
                }
                EXPECT_TRUE(v >= low && v <= high) << k.Name << ": " << v << " at " << t << " ms";
                atTheEnds += v == low || v == high;
            }
        }
        EXPECT_GT(atTheEnds, 0u) << k.Name;
        if (k.MaxStep == 0) {
            EXPECT_GT(threeActuatorZeros, 0u) << k.Name;
        }
        // Before prepare an actuator the jog left alone is held at the end
        // nearest 0, not at 0.
        EXPECT_EQ(r.Positions().front().second[1], std::clamp(0, low, high)) << k.Name;
    }
}

// A stroke wider than a 32-bit position can span: frames leave as at start
// and nothing moves the platform; one that fits, however wide, moves it
// within the stroke.
TEST(MotionBounds, AStrokeTooWideToMoveInRefusesEverythingThatMoves) {
    struct Stroke {
        const char* Name;
        std::int32_t Bottom, Top;
        bool Fits;
    } strokes[] = {
        {"0..20000", 0, 20000, true},
        {"just fits: a width of 2^31 - 1", -1073741824, 1073741823, true},
        {"just fits, downward", 1073741823, -1073741824, true},
        {"over by one: a width of 2^31", -1073741824, 1073741824, false},
        {"over by one, downward: a width of -2^31", 1073741824, -1073741824, false},
        {"2000000000..-2000000000", 2000000000, -2000000000, false},
        {"-2000000000..2000000000", -2000000000, 2000000000, false},
        {"MaxSum=99999999999999999999 as read, MinSum=-1000000000", -1000000000, 1661992959, false},
    };
    struct Action {
        const char* Name;
        void (*Run)(Controller&, FakePort&);
        bool Game; // refused as a game's motion, not as a command
    } actions[] = {
        {"prepare", [](Controller& c, FakePort&) { c.OperatorPrepare(); }, false},
        {"rise", [](Controller& c, FakePort&) { c.OperatorRise(); }, false},
        {"fall", [](Controller& c, FakePort&) { c.OperatorFall(); }, false},
        {"self-test", [](Controller& c, FakePort&) { c.ToggleSelfTest(); }, false},
        {"six-axis test",
         [](Controller& c, FakePort&) {
             MotionInputs in;
             in.PoseZ = 900;
             c.SetInputs(in);
             c.SixAxisTest();
         },
         false},
        {"jog",
         [](Controller& c, FakePort&) {
             c.Jog(40, {true, true, true, true, true, true});
         },
         false},
        {"fall after an unclean end",
         [](Controller& c, FakePort&) {
             c.FallFrom({5, 50, 500, 5000, 50000, 500000});
         },
         false},
    };
    for (const Stroke& k : strokes) {
        const auto check = [&](const std::string& what, Rig& r, bool game) {
            const std::int32_t low = std::min(k.Bottom, k.Top), high = std::max(k.Bottom, k.Top);
            bool moved = false;
            for (const auto& [t, p] : r.Positions())
                for (const std::int32_t v : p) {
                    EXPECT_TRUE(v >= low && v <= high) << what << ": " << v << " at " << t;
                    moved = moved || v != 0;
                }
            ASSERT_FALSE(r.Positions().empty()) << what;
            if (k.Fits) {
                for (const ControllerEvent e : {ControllerEvent::CommandRefusedByStroke,
                                                ControllerEvent::MotionRefusedByStroke})
                    EXPECT_EQ(std::count(r.Port.Events.begin(), r.Port.Events.end(), e), 0) << what;
                return;
            }
            EXPECT_FALSE(moved) << what;
            EXPECT_EQ(r.C.CommandedPulses(), ActuatorPulses{}) << what;
            const ControllerEvent refusal = game ? ControllerEvent::MotionRefusedByStroke
                                                 : ControllerEvent::CommandRefusedByStroke;
            EXPECT_GT(std::count(r.Port.Events.begin(), r.Port.Events.end(), refusal), 0) << what;
            EXPECT_EQ(r.Port.Statuses.back(), OperatorStatus::SettingsError) << what;
        };
        MotionSettings s;
        s.StrokeBottom = k.Bottom;
        s.StrokeTop = k.Top;
        s.FullTimeMs = 1000;
        for (const Action& a : actions) {
            Rig r(s);
            EXPECT_EQ(r.C.StrokeFits(), k.Fits) << k.Name;
            r.C.StartOutputCycle();
            r.Port.Advance(20);
            a.Run(r.C, r.Port);
            r.Port.Advance(3000);
            check(std::string(k.Name) + ", " + a.Name, r, false);
        }
        // Every message kind, after a prepare (refused or not).
        for (const char* m : Messages) {
            const std::string_view text = m;
            if (text == "run" || text == "stop") continue; // they move nothing
            Rig r(s);
            r.C.StartOutputCycle();
            r.C.OperatorPrepare();
            r.Port.Advance(2000);
            for (int i = 0; i < 30; ++i) {
                SendText(r.C, m);
                r.Port.Advance(17);
            }
            check(std::string(k.Name) + ", message " + m, r, true);
        }
    }
}

// The three-actuator operations set actuators 4..6 to the number 0, not to
// the bottom of the stroke; the clamp keeps to the actuators they drive.
// Recordings of the first rules keep their clamped frames.
TEST(MotionBounds, ThreeActuatorOperationsLeaveActuatorsFourToSixAtTheNumberZero) {
    struct Case {
        const char* Message;
        std::uint32_t Rules;
        std::int32_t Bottom, Top;
        std::int32_t Expected; // actuators 4..6
    } cases[] = {
        {"a1000b0500c0000", CurrentRules, 1000, 21000, 0},
        {"z+0500u-0200v+0100", CurrentRules, 1000, 21000, 0},
        {"u0512d0300l1024r0000", CurrentRules, 1000, 21000, 0},
        {"a1000b0500c0000", CurrentRules, -1000, -21000, 0},
        {"z+0500u-0200v+0100", CurrentRules, 21000, 1000, 0},
        {"a1000b0500c0000", FirstRules, 1000, 21000, 1000},
        {"u0512d0300l1024r0000", FirstRules, -1000, -21000, -1000},
    };
    for (const Case& k : cases) {
        MotionSettings s;
        s.StrokeBottom = k.Bottom;
        s.StrokeTop = k.Top;
        s.MaxStepPulses = 0;
        Rig r(s);
        r.C.SetRules(k.Rules);
        r.C.StartOutputCycle();
        r.C.OperatorPrepare();
        r.Port.Advance(3000);
        SendText(r.C, k.Message);
        r.Port.Advance(50);
        const ActuatorPulses& sent = r.Positions().back().second;
        const std::string what = std::string(k.Message) + " rules " + std::to_string(k.Rules) +
                                 " stroke " + std::to_string(k.Bottom) + ".." +
                                 std::to_string(k.Top);
        for (std::size_t i = 3; i < 6; ++i)
            EXPECT_EQ(sent[i], k.Expected) << what << ", actuator " << i + 1;
        const std::int32_t low = std::min(k.Bottom, k.Top), high = std::max(k.Bottom, k.Top);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(sent[i] >= low && sent[i] <= high) << what << ", actuator " << i + 1;
        // A ramp drives all six again: back inside the stroke.
        r.C.OperatorFall();
        r.Port.Advance(6000);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_EQ(r.Positions().back().second[i], k.Bottom) << what << ", after the fall";
    }
}

// Sixteen frames already inside 50 ms: the window is full and the next
// frame must hold the platform where it is, however far the target.
TEST(MotionBounds, AFullWindowHoldsThePlatform) {
    MotionSettings s;
    s.MaxStepPulses = 1000;
    Rig r(s);
    r.C.StartOutputCycle();
    r.Port.Advance(49);            // the cycle's next tick is 1 ms after the jog below
    for (int i = 0; i < 16; ++i) { // 16 frames, 1 ms apart, all at 0
        r.C.Jog(100, First);
        r.Port.Advance(1);
    }
    ASSERT_EQ(r.Positions().size(), 17u); // 16 jogs and the tick at 50 ms
    r.C.Jog(0, First);                    // the top: 20000 away
    EXPECT_EQ(r.Positions().back().second[0], 0) << "the 18th frame inside 50 ms moved";
    r.Port.Advance(60);
    EXPECT_EQ(r.Positions().back().second[0], 1000) << "the limit again, once they aged out";
}

} // namespace
} // namespace kestrel
