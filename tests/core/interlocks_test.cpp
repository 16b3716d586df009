// The seat's interlocks in virtual time: a module read every 20 ms, the
// controller's reaction to each input opening and closing in each state of
// the seat, the refusals, the local stop, and random sequences of inputs and
// commands that must never start a prepare or a rise, nor move the seat up,
// while an input is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/fake_port.h"

namespace kestrel {
namespace {

using test::FakePort;
using test::FramePosition;
using test::SendText;

constexpr std::int64_t ReadingPeriodMs = 20;

MotionSettings InterlockedSettings() {
    MotionSettings s;
    s.Interlocks.Enabled = true;
    s.Interlocks.ModbusHost = "192.168.15.20";
    s.Interlocks.Address = {0, 1, 2, 3};
    s.MotionTimeoutMs = 500; // so that a silent game parks the seat
    return s;
}

bool IsPosition(const test::SentFrame& f) {
    return f.Bytes.size() == PositionFrameSize;
}
bool IsEStop(const test::SentFrame& f) {
    return std::equal(f.Bytes.begin(), f.Bytes.end(), EStopFrame.begin(), EStopFrame.end());
}
bool IsRelease(const test::SentFrame& f) {
    return std::equal(f.Bytes.begin(), f.Bytes.end(), EStopReleaseFrame.begin(),
                      EStopReleaseFrame.end());
}

// A controller, its clock, and the module: the contacts as wired (bit i
// closed) and the readings the session would hand over, every 20 ms, only
// when they change.
struct Rig {
    FakePort Port;
    Controller C{Port};
    std::uint8_t Contacts = AllInterlocksClosed;
    bool ModuleUp = true;
    InterlockReading Given{};
    bool GivenOnce = false;
    // Called every millisecond before the clock moves on (a game, say).
    std::function<void(std::int64_t)> EveryMs;

    explicit Rig(const MotionSettings& s = InterlockedSettings()) {
        Port.Attached = &C;
        C.LoadSettings(s);
        C.StartOutputCycle();
        Run(100); // the first readings, closed long enough
    }
    std::int64_t Now() const { return Port.Clock; }
    void Read() {
        const InterlockReading r{ModuleUp, ModuleUp ? Contacts : std::uint8_t{0}};
        if (GivenOnce && r == Given) return;
        Given = r;
        GivenOnce = true;
        C.SetInterlockReading(r, Now());
    }
    void Run(std::int64_t ms) {
        for (std::int64_t i = 0; i < ms; ++i) {
            if (Now() % ReadingPeriodMs == 0) Read();
            if (EveryMs) EveryMs(Now());
            Port.Advance(1);
        }
    }
    void Open(InterlockInput input) {
        Contacts = static_cast<std::uint8_t>(Contacts & ~InterlockBit(input));
    }
    void Close(InterlockInput input) {
        Contacts = static_cast<std::uint8_t>(Contacts | InterlockBit(input));
    }
    std::size_t Count(ControllerEvent e) const {
        return static_cast<std::size_t>(std::count(Port.Events.begin(), Port.Events.end(), e));
    }
    std::vector<test::SentFrame> Positions(std::size_t from = 0) const {
        std::vector<test::SentFrame> out;
        for (std::size_t i = from; i < Port.Sent.size(); ++i)
            if (IsPosition(Port.Sent[i])) out.push_back(Port.Sent[i]);
        return out;
    }
};

// A game that keeps the seat moving: a six-axis message every 17 ms,
// between two poses.
void GameMoving(Rig& rig) {
    rig.EveryMs = [&rig](std::int64_t t) {
        if (t % 17 != 0) return;
        SendText(rig.C, (t / 17) % 2 == 0 ? "a0600b0600c0600d0600e0600f0600"
                                          : "a0400b0400c0400d0400e0400f0400");
    };
}

enum class SeatState { Idle, Preparing, GameMoving, Rising, Falling, Parked, SelfTest, Jog };

struct StateCase {
    SeatState State;
    const char* Name;
    bool OffBottom; // when the opening comes
};
constexpr StateCase States[] = {
    {SeatState::Idle, "idle", false},
    {SeatState::Preparing, "preparing", true},
    {SeatState::GameMoving, "game moving", true},
    {SeatState::Rising, "rising", true},
    {SeatState::Falling, "falling", true},
    {SeatState::Parked, "parked", true},
    {SeatState::SelfTest, "self-test", true},
    {SeatState::Jog, "jog", true},
};

void Enter(Rig& rig, SeatState state) {
    switch (state) {
    case SeatState::Idle:
        break;
    case SeatState::Preparing:
        rig.C.OperatorPrepare();
        rig.Run(1000);
        break;
    case SeatState::GameMoving:
        rig.C.OperatorPrepare();
        rig.Run(3000);
        GameMoving(rig);
        rig.Run(500);
        break;
    case SeatState::Rising:
        rig.C.OperatorRise();
        rig.Run(1000);
        break;
    case SeatState::Falling:
        rig.C.OperatorRise();
        rig.Run(5500);
        rig.C.OperatorFall();
        rig.Run(500);
        break;
    case SeatState::Parked:
        rig.C.OperatorPrepare();
        rig.Run(3000);
        GameMoving(rig);
        rig.Run(300);
        rig.EveryMs = nullptr;
        rig.Run(1000); // silent for 500 ms: parking at the middle
        break;
    case SeatState::SelfTest:
        rig.C.ToggleSelfTest();
        rig.Run(1000);
        break;
    case SeatState::Jog:
        rig.C.Jog(50, {true, true, true, true, true, true});
        rig.Run(200);
        break;
    }
    // The opening comes 5 ms after a reading, the worst phase.
    while (rig.Now() % ReadingPeriodMs != 5)
        rig.Run(1);
}

std::int32_t Highest(const test::SentFrame& f) {
    std::int32_t h = FramePosition(f.Bytes, 0);
    for (int a = 1; a < 6; ++a)
        h = std::max(h, FramePosition(f.Bytes, a));
    return h;
}

// Each input opening for 10, 20, 30 and 100 ms in each state, the readings
// 20 ms apart, against the same ride without the opening. Seen by a reading,
// the restraint and the gate lower a seat that is off the bottom through the
// fall ramp, its first frame within 80 ms of the opening; the occupancy
// sensor's short openings during a ride change nothing; the local stop sends
// the emergency stop at the reading and with every tick while open, and
// freezes the seat. Closing again never moves it.
TEST(Interlocks, EachInputOpeningInEachState) {
    const InterlockInput inputs[] = {InterlockInput::Restraint, InterlockInput::Gate,
                                     InterlockInput::Occupancy, InterlockInput::LocalStop};
    for (const StateCase& state : States) {
        for (const InterlockInput input : inputs) {
            for (const std::int64_t openMs : {10, 20, 30, 100}) {
                const std::string what = std::string(state.Name) + ", " +
                                         InterlockInputName(input) + " open " +
                                         std::to_string(openMs) + " ms";
                SCOPED_TRACE(what);
                Rig base, rig;
                Enter(base, state.State);
                Enter(rig, state.State);
                ASSERT_EQ(base.Positions(), rig.Positions());
                const std::size_t from = rig.Port.Sent.size();
                const std::int64_t opened = rig.Now();
                rig.Open(input);
                rig.Run(openMs);
                rig.Close(input);
                rig.Run(6000);
                base.Run(openMs + 6000);

                // 5 ms after a reading: the next one sees any opening longer than 15 ms.
                const bool seen = openMs > ReadingPeriodMs - 5;
                const bool grace = input == InterlockInput::Occupancy && state.OffBottom;
                const bool lowers = seen && state.OffBottom && !grace &&
                                    input != InterlockInput::LocalStop &&
                                    state.State != SeatState::Falling;
                const bool stops = seen && input == InterlockInput::LocalStop;
                const auto after = rig.Positions(from);
                const auto baseAfter = base.Positions(from);
                if (!lowers && !stops) {
                    EXPECT_EQ(after, baseAfter) << "the ride goes on as without the opening";
                    continue;
                }
                const std::int64_t seenAt = opened + 15;
                const std::int32_t before =
                    Highest(rig.Positions().at(rig.Positions().size() - after.size() - 1));
                if (lowers) {
                    // The first frame below where the seat stood, soon.
                    const auto first = std::find_if(after.begin(), after.end(), [&](const auto& f) {
                        return Highest(f) < before;
                    });
                    ASSERT_NE(first, after.end());
                    EXPECT_LE(first->AtMs - opened, 80);
                    for (std::size_t i = 1; i < after.size(); ++i)
                        for (int a = 0; a < 6; ++a)
                            EXPECT_LE(FramePosition(after[i].Bytes, a),
                                      FramePosition(after[i - 1].Bytes, a))
                                << "frame at " << after[i].AtMs;
                    EXPECT_EQ(Highest(after.back()), 0) << "landed at the bottom and stays";
                    EXPECT_FALSE(rig.C.State().Prepared);
                    EXPECT_FALSE(rig.C.SelfTestRunning());
                }
                if (stops) {
                    std::vector<std::int64_t> stopsAt;
                    for (std::size_t i = from; i < rig.Port.Sent.size(); ++i)
                        if (IsEStop(rig.Port.Sent[i])) stopsAt.push_back(rig.Port.Sent[i].AtMs);
                    ASSERT_FALSE(stopsAt.empty());
                    EXPECT_EQ(stopsAt.front(), seenAt) << "at the reading, not with a tick";
                    // Repeated with the ticks while it counts as open: until the
                    // closing has read steady for the debounce.
                    const std::int64_t closedAt =
                        (opened + openMs + ReadingPeriodMs - 1) / ReadingPeriodMs * ReadingPeriodMs;
                    for (std::size_t i = 1; i < stopsAt.size(); ++i)
                        EXPECT_LT(stopsAt[i], closedAt + 20 + 50);
                    EXPECT_GE(stopsAt.size(), static_cast<std::size_t>(openMs / 50));
                    // Frozen where it stood, then and after the closing.
                    for (const auto& f : after)
                        EXPECT_EQ(Highest(f), Highest(after.front())) << "frame at " << f.AtMs;
                    EXPECT_TRUE(rig.C.Interlocks().LocalStopLatched)
                        << "only the operator releases";
                    EXPECT_EQ(std::count_if(rig.Port.Sent.begin(), rig.Port.Sent.end(), IsRelease),
                              0);
                }
            }
        }
    }
}

// A 30 ms opening is never missed, whatever its phase against the readings;
// a 10 ms one between two readings is not seen at all.
TEST(Interlocks, AThirtyMillisecondOpeningIsNeverMissed) {
    for (std::int64_t phase = 0; phase < ReadingPeriodMs; ++phase) {
        for (const std::int64_t openMs : {std::int64_t{30}, std::int64_t{10}}) {
            Rig rig;
            rig.C.OperatorRise();
            rig.Run(1000 + phase);
            rig.Open(InterlockInput::Gate);
            rig.Run(openMs);
            rig.Close(InterlockInput::Gate);
            rig.Run(100);
            const bool seen = openMs == 30 || phase % ReadingPeriodMs == 0 ||
                              phase % ReadingPeriodMs > ReadingPeriodMs - openMs;
            EXPECT_EQ(rig.Count(ControllerEvent::InterlockOpened), seen ? 1u : 0u)
                << openMs << " ms at phase " << phase;
        }
    }
}

// While anything is open, every command that would move the seat is refused,
// naming the most pressing cause; a fall is always allowed. A closing counts
// only once it has read closed for DebounceMs without a break.
TEST(Interlocks, RefusalsNameTheCauseAndClosingIsDebounced) {
    const struct {
        const char* Name;
        std::function<void(Controller&)> Command;
    } commands[] = {
        {"prepare", [](Controller& c) { c.OperatorPrepare(); }},
        {"rise", [](Controller& c) { c.OperatorRise(); }},
        {"self-test", [](Controller& c) { c.ToggleSelfTest(); }},
        {"six-axis test", [](Controller& c) { c.SixAxisTest(); }},
        {"jog",
         [](Controller& c) {
             c.Jog(50, {true, false, false, false, false, false});
         }},
    };
    for (const auto& k : commands) {
        SCOPED_TRACE(k.Name);
        Rig rig;
        rig.Open(InterlockInput::Gate);
        rig.Open(InterlockInput::Occupancy);
        rig.Run(20);
        const auto framesBefore = rig.Port.Sent.size();
        k.Command(rig.C);
        EXPECT_EQ(rig.Count(ControllerEvent::InterlockRefused), 1u);
        EXPECT_EQ(rig.C.InterlockSubject(), InterlockCause::Gate);
        EXPECT_FALSE(rig.C.State().RampActive);
        EXPECT_FALSE(rig.C.SelfTestRunning());
        EXPECT_EQ(rig.Port.Sent.size(), framesBefore) << "nothing left for the refused command";

        // The gate bounces closed and open; then closes for good.
        rig.Close(InterlockInput::Gate);
        rig.Close(InterlockInput::Occupancy);
        rig.Run(20);
        rig.Open(InterlockInput::Gate);
        rig.Run(20);
        rig.Close(InterlockInput::Gate);
        rig.Run(10); // read closed, not for 20 ms yet
        k.Command(rig.C);
        EXPECT_EQ(rig.Count(ControllerEvent::InterlockRefused), 2u) << "a bounce is no closing";
        rig.Run(20);
        k.Command(rig.C);
        EXPECT_EQ(rig.Count(ControllerEvent::InterlockRefused), 2u) << "closed for the debounce";
        EXPECT_EQ(rig.C.InterlockHold(), std::nullopt);
    }
    // Fall is no motion to refuse.
    Rig rig;
    rig.C.OperatorRise();
    rig.Run(500);
    rig.ModuleUp = false;
    rig.Run(20);
    const auto falls = rig.Count(ControllerEvent::FallRamp);
    EXPECT_EQ(falls, 1u) << "the lost module lowered the seat";
    rig.C.OperatorFall();
    EXPECT_EQ(rig.Count(ControllerEvent::FallRamp), 2u);
    rig.C.OperatorPrepare();
    EXPECT_EQ(rig.C.InterlockSubject(), InterlockCause::ModuleLost);
}

// A game's motion is held out while an input counts as open, and the
// closing lets nothing through by itself: the operator prepares again.
TEST(Interlocks, GameMotionHeldOutUntilTheOperatorPreparesAgain) {
    Rig rig;
    rig.C.OperatorPrepare();
    rig.Run(3000);
    GameMoving(rig);
    rig.Run(200);
    rig.Open(InterlockInput::Restraint);
    rig.Run(200);
    EXPECT_GT(rig.Count(ControllerEvent::InterlockHeldMotion), 0u);
    rig.Close(InterlockInput::Restraint);
    rig.Run(6000);
    for (const auto& f : rig.Positions(rig.Port.Sent.size() - 20))
        EXPECT_EQ(Highest(f), 0) << "the game still sends, the seat stays down";
    EXPECT_GT(rig.Count(ControllerEvent::GateRefused), 0u);
    rig.C.OperatorPrepare();
    rig.Run(3000);
    EXPECT_GT(Highest(rig.Positions().back()), 0) << "prepared again, the game moves it";
}

// The occupancy sensor during a ride: an empty seat counts only once it has
// read empty for OccupancyLossMs; at rest at the bottom it counts at once.
TEST(Interlocks, OccupancyDuringARideCountsAfterTheLossTime) {
    Rig rig;
    rig.C.OperatorPrepare();
    rig.Run(3000);
    GameMoving(rig);
    rig.Open(InterlockInput::Occupancy);
    rig.Run(900);
    rig.Close(InterlockInput::Occupancy);
    rig.Run(100);
    EXPECT_EQ(rig.Count(ControllerEvent::InterlockOpened), 0u) << "a cue lifted the rider";
    rig.Open(InterlockInput::Occupancy);
    rig.Run(980);
    EXPECT_EQ(rig.Count(ControllerEvent::InterlockOpened), 0u);
    rig.Run(100);
    EXPECT_EQ(rig.Count(ControllerEvent::InterlockOpened), 1u);
    EXPECT_EQ(rig.C.State().Ramp, RampKind::Fall);
    // Refused at once while it reads empty, even within the grace.
    Rig other;
    other.C.OperatorPrepare();
    other.Run(3000);
    other.Open(InterlockInput::Occupancy);
    other.Run(40);
    other.C.OperatorRise();
    EXPECT_EQ(other.Count(ControllerEvent::InterlockRefused), 1u);
    EXPECT_EQ(other.C.InterlockSubject(), InterlockCause::Occupancy);
}

// The local stop: released only by the operator, and only once it is
// closed again: the release button or a new prepare, which sends the
// release frame before its ramp.
TEST(Interlocks, TheLocalStopIsReleasedOnlyByTheOperatorOnceClosed) {
    for (const bool byPrepare : {false, true}) {
        Rig rig;
        rig.C.OperatorRise();
        rig.Run(1000);
        rig.Open(InterlockInput::LocalStop);
        rig.Run(200);
        rig.C.OperatorEStopRelease();
        EXPECT_EQ(std::count_if(rig.Port.Sent.begin(), rig.Port.Sent.end(), IsRelease), 0);
        EXPECT_EQ(rig.C.InterlockSubject(), InterlockCause::LocalStop);
        rig.Close(InterlockInput::LocalStop);
        rig.Run(1000);
        EXPECT_TRUE(rig.C.Interlocks().LocalStopLatched);
        const std::size_t from = rig.Port.Sent.size();
        if (byPrepare)
            rig.C.OperatorPrepare();
        else
            rig.C.OperatorEStopRelease();
        ASSERT_GT(rig.Port.Sent.size(), from);
        EXPECT_TRUE(IsRelease(rig.Port.Sent[from]));
        EXPECT_FALSE(rig.C.Interlocks().LocalStopLatched);
        EXPECT_EQ(rig.C.State().Ramp, byPrepare ? RampKind::Prepare : RampKind::None);
        rig.Run(500);
        EXPECT_EQ(std::count_if(rig.Port.Sent.begin() + static_cast<std::ptrdiff_t>(from),
                                rig.Port.Sent.end(), IsEStop),
                  0);
    }
    // A broken wire reads as open: the stop stands while the module answers 0.
    Rig wire;
    wire.Contacts = 0;
    wire.Run(1000);
    EXPECT_TRUE(wire.C.Interlocks().LocalStopLatched);
    EXPECT_GE(std::count_if(wire.Port.Sent.begin(), wire.Port.Sent.end(), IsEStop), 20);
}

// Without the section the readings change nothing: the same frames as a
// console that never heard of interlocks.
TEST(Interlocks, WithoutTheSectionNothingChanges) {
    MotionSettings plain = InterlockedSettings();
    plain.Interlocks = {};
    Rig with(plain), without(plain);
    with.EveryMs = [&with](std::int64_t t) {
        if (t % 40 == 0)
            with.C.SetInterlockReading({t % 80 == 0, static_cast<std::uint8_t>(t % 16)}, t);
    };
    for (Rig* r : {&with, &without}) {
        r->C.OperatorPrepare();
        r->Run(1000);
        r->C.OperatorRise();
        r->Run(1000);
    }
    EXPECT_EQ(with.Port.Sent.size(), without.Port.Sent.size());
    EXPECT_TRUE(std::equal(with.Port.Sent.begin(), with.Port.Sent.end(), without.Port.Sent.begin(),
                           [](const auto& a, const auto& b) { return a.Bytes == b.Bytes; }));
    EXPECT_TRUE(with.C.Memory() == without.C.Memory());
}

// Random inputs, module losses and operator commands: no prepare or rise
// begins while an input reads open or counts as open, and no frame moves an
// actuator up while one counts as open.
TEST(Interlocks, RandomSequencesNeverMoveUpWhileOpen) {
    std::mt19937 random(29);
    constexpr int Sequences = 100'000;
    constexpr int Steps = 40;  // events in a sequence
    constexpr int StepMs = 25; // on average between them
    std::uint64_t refusals = 0, falls = 0;
    for (int seq = 0; seq < Sequences; ++seq) {
        MotionSettings s = InterlockedSettings();
        s.FullTimeMs = 500; // short ramps: many of them per sequence
        s.Interlocks.DebounceMs = static_cast<std::int32_t>(random() % 3) * 20;
        s.Interlocks.OccupancyLossMs = static_cast<std::int32_t>(random() % 3) * 100;
        FakePort port;
        Controller c(port);
        port.Attached = &c;
        c.LoadSettings(s);
        c.StartOutputCycle();
        std::uint8_t contacts = AllInterlocksClosed;
        bool up = true;
        std::size_t seen = 0;
        ActuatorPulses last{};
        std::array<std::int64_t, 4> closedSince{-1, -1, -1, -1}; // nothing read yet
        std::string trace = "debounce " + std::to_string(s.Interlocks.DebounceMs) + " loss " +
                            std::to_string(s.Interlocks.OccupancyLossMs); // shown on a failure
        bool failed = false;
        for (int step = 0; step < Steps && !failed; ++step) {
            const std::size_t events = port.Events.size();
            // Open as the readings say: one reads open, or has not read
            // closed for the debounce yet.
            bool openBefore = false;
            for (const std::int64_t since : closedSince)
                openBefore =
                    openBefore || since < 0 || port.Clock - since < s.Interlocks.DebounceMs;
            const auto read = [&] {
                c.SetInterlockReading({up, up ? contacts : std::uint8_t{0}}, port.Clock);
                for (std::size_t i = 0; i < 4; ++i) {
                    const bool closed = up && (contacts & (1U << i)) != 0;
                    if (!closed)
                        closedSince[i] = -1;
                    else if (closedSince[i] < 0)
                        closedSince[i] = port.Clock;
                }
            };
            const auto pick = random() % 12;
            trace += "\n  t=" + std::to_string(port.Clock) + " #" + std::to_string(pick) +
                     " contacts=" + std::to_string(contacts) + " up=" + std::to_string(up);
            switch (pick) {
            case 0:
            case 1:
            case 2:
                contacts = static_cast<std::uint8_t>(contacts ^ (1U << (random() % 4)));
                read();
                break;
            case 3:
                up = !up;
                read();
                break;
            case 4:
                c.OperatorPrepare();
                break;
            case 5:
                c.OperatorRise();
                break;
            case 6:
                c.OperatorFall();
                break;
            case 7:
                c.ToggleSelfTest();
                break;
            case 8:
                c.Jog(static_cast<std::int32_t>(random() % 101),
                      {true, true, true, true, true, true});
                break;
            case 9:
                c.OperatorEStopRelease();
                break;
            case 10:
                SendText(c, "a1000b1000c1000d1000e1000f1000");
                break;
            default:
                break;
            }
            for (std::size_t e = events; e < port.Events.size(); ++e)
                trace += " e" + std::to_string(static_cast<int>(port.Events[e]));
            for (std::size_t e = events; e < port.Events.size(); ++e) {
                const ControllerEvent ev = port.Events[e];
                if (ev == ControllerEvent::InterlockRefused) ++refusals;
                if (ev == ControllerEvent::FallRamp) ++falls;
                if (openBefore &&
                    (ev == ControllerEvent::PrepareRamp || ev == ControllerEvent::RiseRamp ||
                     ev == ControllerEvent::SelfTestStarted)) {
                    ADD_FAILURE() << "sequence " << seq << " step " << step
                                  << ": a ramp up began while an input was open" << trace;
                    failed = true;
                }
            }
            // Held now, held through the time to the next event: a closing
            // moves nothing by itself.
            const bool open = c.InterlockHold().has_value();
            port.Advance(static_cast<std::int64_t>(random() % (2 * StepMs)));
            for (; seen < port.Sent.size(); ++seen) {
                if (!IsPosition(port.Sent[seen])) continue;
                const ActuatorPulses now = DecodeFrame(port.Sent[seen].Bytes).Positions;
                for (std::size_t a = 0; a < 6 && open && !failed; ++a)
                    if (now[a] > last[a]) {
                        ADD_FAILURE() << "sequence " << seq << " step " << step
                                      << ": a frame moved up while an input was open at "
                                      << port.Sent[seen].AtMs << " actuator " << a << ": "
                                      << last[a] << " to " << now[a] << trace;
                        failed = true;
                    }
                last = now;
            }
        }
    }
    EXPECT_GT(refusals, 10'000u) << "the sequences reached the refusals";
    EXPECT_GT(falls, 10'000u);
}

} // namespace
} // namespace kestrel
