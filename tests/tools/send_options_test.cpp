/*
 * Tests how a kestrel-send command line becomes timed messages. A line is split into words and
 * parsed to a ParseOutcome, which holds a send plan, listen settings, a help or version request,
 * or an error. MakeSchedule turns a plan, with CSV text where the plan calls for it, into a
 * Schedule of messages and times, and RunSchedule sends that against a clock. The tests check each
 * stage, and often parse the produced message back to compare field values. No socket, file or
 * real time is involved: CSV contents are strings, the clock is virtual and the sender is a
 * lambda.
 */
#include "tools/send_options.h"
#include "tools/send_schedule.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kestrel::tools {
namespace {

// Splits on whitespace only, so a test line cannot hold quoted words with spaces. The returned
// views point into store, which the caller must keep alive and unchanged while it uses them.
std::vector<std::string_view> Split(const std::string& line, std::vector<std::string>& store) {
    std::istringstream in(line);
    store.clear();
    for (std::string w; in >> w;)
        store.push_back(w);
    // The views are made only once store is full: a push_back that reallocates moves the strings,
    // and views taken earlier could dangle.
    return {store.begin(), store.end()};
}

// The words die when this returns, so the outcome must own whatever text it keeps; a view in it
// would dangle in the tests.
ParseOutcome ParseLine(const std::string& line) {
    std::vector<std::string> store;
    return ParseSendArgs(Split(line, store));
}

// For lines that must parse. The check is an EXPECT because gtest's ASSERT macros need a void
// function; on failure it records the error and returns a default plan, so the test runs on
// without reading an empty optional.
SendPlan PlanOf(const std::string& line) {
    const ParseOutcome out = ParseLine(line);
    EXPECT_TRUE(out.Plan) << line << ": " << out.Error;
    return out.Plan.value_or(SendPlan{});
}

Schedule ScheduleOf(const SendPlan& plan, std::string_view csv = {}) {
    ScheduleOutcome s = MakeSchedule(plan, csv);
    EXPECT_TRUE(s.Schedule) << s.Error;
    return s.Schedule.value_or(Schedule(0, nullptr));
}

// Views the text as bytes without copying it, so the text has to live until the call is over.
MotionMessage Parse(const std::string& text) {
    return ParseMotionMessage(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(SendOptions, TheCatalogueDemoLineIsValid) {
    const SendPlan p =
        PlanOf("--pattern sine --axis z --amplitude 800 --period 4 --rate 60 --duration 60");
    EXPECT_EQ(p.Source, SendPlan::Source::Pattern);
    EXPECT_EQ(p.Kind, MessageKind::SixAxisPose);
    EXPECT_EQ(p.Pattern.Axis, 2u);
    EXPECT_EQ(p.Pattern.Amplitude, 800);
    EXPECT_EQ(p.Pattern.PeriodSeconds, 4);
    // 60 messages a second for 60 s.
    EXPECT_EQ(p.Count, 3600);
    EXPECT_EQ(p.Host, "127.0.0.1");
    EXPECT_EQ(p.Port, 1030);

    // Every message is a six-axis pose moving only z, within the amplitude,
    // at i/60 s.
    const Schedule s = ScheduleOf(p);
    ASSERT_EQ(s.Size(), 3600u);
    // The bound in the loop would also pass for a wave that never moves, so the peak is tracked
    // too. With a period of 4 s at 60 Hz the first peak falls exactly on message 60, at 1 s, where
    // the sine is 1 and the value 800.
    std::int32_t highest = 0;
    for (std::size_t i = 0; i < s.Size(); ++i) {
        const Timed t = s.At(i);
        ASSERT_DOUBLE_EQ(t.AtSeconds, static_cast<double>(i) / 60);
        const MotionMessage m = Parse(t.Message);
        ASSERT_EQ(m.Kind, MessageKind::SixAxisPose) << t.Message;
        ASSERT_LE(std::abs(m.Values[2]), 800);
        highest = std::max(highest, m.Values[2]);
        // The OR is 0 only if each of the five values is 0; unlike a sum, it cannot let a positive
        // and a negative value cancel out.
        ASSERT_EQ(m.Values[0] | m.Values[1] | m.Values[3] | m.Values[4] | m.Values[5], 0);
    }
    EXPECT_EQ(highest, 800);
}

// Fields left out are sent as 0, and fields answer to more than one name, such as --front and --u.
// Options may come before the kind and may use the = form, which also carries a negative value.
// The word after raw is the message itself, even when it looks like an option, as in raw --x.
TEST(SendOptions, SubcommandsBuildTheirMessage) {
    const struct {
        const char* Line;
        const char* Message;
    } cases[] = {
        {"six-pose --x 10 --y -20 --z 500 --u -200 --v 100 --w -30",
         "x+0010y-0020z+0500u-0200v+0100w-0030"},
        {"handle --front 512 --back 300 --left 1024 --right 0", "u0512d0300l1024r0000"},
        {"handle --u 512 --d 300", "u0512d0300l0000r0000"},
        {"six-axis --a1 100 --a2 200 --a3 300 --a4 400 --a5 500 --a6 600",
         "a0100b0200c0300d0400e0500f0600"},
        {"six-axis --a 100 --f 600", "a0100b0000c0000d0000e0000f0600"},
        {"three-axis --a1 1000 --a2 500", "a1000b0500c0000"},
        {"three-pose --z 500 --u -200 --v 100", "z+0500u-0200v+0100"},
        {"--z=-7 three-pose --to 127.0.0.1:1031", "z-0007u+0000v+0000"},
        {"run", "run"},
        {"stop", "stop"},
        {"raw hello --count 2", "hello"},
        {"raw --x", "--x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const Schedule s = ScheduleOf(PlanOf(c.Line));
        // At least one, not exactly one, since the raw case asks for two messages.
        ASSERT_GE(s.Size(), 1u);
        EXPECT_EQ(s.At(0).Message, c.Message);
    }
}

// A row may give just a fragment of the error, as the check is a substring search. Some limits
// apply to a combination: 1000 Hz and 86400 s are each allowed, but together make 86400000
// messages, above the limit of 10000000. A pattern is refused by its reach, so 800 around 9500
// fails at 10300 although 9500 itself fits. Port 0 is refused as a destination but lies within the
// range for listening.
TEST(SendOptions, RefusesWithAClearErrorAndExitCode2) {
    const struct {
        const char* Line;
        const char* Error;
    } cases[] = {
        {"handle --front 2000", "handle --front 2000: must be 0..1999"},
        {"six-pose --z -10000", "six-pose --z -10000: must be -9999..9999"},
        {"six-pose --z 1.5", "six-pose --z 1.5: must be an integer"},
        {"six-pose --z 99999999999999999999", "must be an integer"},
        {"handle --z 5", "unknown option --z (handle has --front --back --left --right)"},
        {"run --x 1", "run takes no values"},
        {"raw abc --z 1", "raw takes no --z"},
        {"", "nothing to send"},
        {"--to 127.0.0.1:1030", "nothing to send"},
        {"jump", "unknown message kind 'jump'"},
        {"handle --front", "--front needs a value"},
        {"six-pose extra", "unexpected argument 'extra'"},
        {"six-pose --amplitude 5", "--amplitude belongs to --pattern"},
        {"--pattern sine", "--pattern needs --amplitude"},
        {"--pattern saw --amplitude 5", "--pattern saw: sine, triangle or square"},
        {"--pattern sine --amplitude 800 --z 9500",
         "--pattern on z spans 8700..10300: must stay within -9999..9999"},
        {"--pattern sine --amplitude 800 --offset 9500", "spans 8700..10300"},
        {"three-pose --pattern sine --axis x --amplitude 5",
         "--axis x: three-pose has --z --u --v"},
        {"--kind three-pose handle", "--kind three-pose contradicts handle"},
        {"run --pattern sine --amplitude 5", "--pattern needs a kind with values"},
        {"--pattern sine --amplitude 5 --csv x.csv", "exclude each other"},
        {"--csv x.csv --rate 10", "--rate does not apply to --csv"},
        {"stop --rate 0", "--rate 0: must be a number above 0"},
        {"stop --rate 1001", "at most 1000"},
        {"stop --duration 86401", "--duration 86401"},
        {"stop --count 0", "--count 0: must be 1..10000000"},
        {"stop --count 10000001", "--count 10000001"},
        {"--pattern sine --amplitude 5 --rate 1000 --duration 86400", "at most 10000000"},
        {"stop --to 127.0.0.1:70000", "port must be 1..65535"},
        {"stop --to host:", "port must be 1..65535"},
        {"listen --to 127.0.0.1:1030", "listen takes --port, --count and --duration, not --to"},
        {"listen --port 65536", "--port 65536: must be 0..65535"},
        {"listen --count 0", "--count 0: must be 1..10000000"},
        {"listen --duration 0", "--duration 0: must be a number above 0"},
        {"listen --verbose", "listen sends nothing"},
        {"listen now", "unexpected argument 'now'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const ParseOutcome out = ParseLine(c.Line);
        EXPECT_FALSE(out.Plan);
        EXPECT_EQ(out.ExitCode, 2);
        EXPECT_NE(out.Error.find(c.Error), std::string::npos) << out.Error;
    }
}

TEST(SendOptions, DestinationCountAndDuration) {
    const struct {
        const char* Line;
        const char* Host;
        std::uint16_t Port;
        std::int64_t Count;
    } cases[] = {
        {"stop --to 10.1.2.3:2000", "10.1.2.3", 2000, 1},
        {"stop --to localhost", "localhost", 1030, 1},
        {"stop --to :1031 --count 7", "127.0.0.1", 1031, 7},
        {"six-pose --rate 10 --duration 2", "127.0.0.1", 1030, 20},
        {"six-pose --count 5 --rate 10 --duration 100", "127.0.0.1", 1030, 5},
        {"six-pose --duration 0.001", "127.0.0.1", 1030, 1},
        {"--pattern sine --amplitude 5", "127.0.0.1", 1030, 600}, // 10 s at 60 Hz by default
        {"--pattern sine --amplitude 5 --count 3", "127.0.0.1", 1030, 3},
        {"stop --to=10.1.2.3:2000 --count=4", "10.1.2.3", 2000, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const SendPlan p = PlanOf(c.Line);
        EXPECT_EQ(p.Host, c.Host);
        EXPECT_EQ(p.Port, c.Port);
        EXPECT_EQ(p.Count, c.Count);
    }
}

TEST(SendOptions, ListenPlans) {
    const ParseOutcome plain = ParseLine("listen");
    // An assert, as the lines below dereference Listen and must not run when it is empty.
    ASSERT_TRUE(plain.Listen) << plain.Error;
    EXPECT_FALSE(plain.Plan);
    EXPECT_EQ(plain.Listen->Port, 1030);
    // No --count means no limit on messages; only the duration then bounds the listener.
    EXPECT_FALSE(plain.Listen->Count);
    EXPECT_EQ(plain.Listen->DurationSeconds, MaxDurationSeconds); // ends by itself, if late
    const ParseOutcome bounded = ParseLine("--quiet listen --port=1031 --count 3 --duration 2.5");
    ASSERT_TRUE(bounded.Listen) << bounded.Error;
    EXPECT_EQ(bounded.Listen->Port, 1031);
    EXPECT_EQ(bounded.Listen->Count, 3);
    EXPECT_EQ(bounded.Listen->DurationSeconds, 2.5);
    EXPECT_TRUE(bounded.Listen->Quiet);
}

// Help is for the command it is asked with: the listener's own options, not
// the sender's.
TEST(SendOptions, HelpIsTheCommandsOwn) {
    const struct {
        const char* Line;
        const char* Opens;
    } cases[] = {
        {"--help", "usage: kestrel-send KIND"},
        {"six-pose -h", "usage: kestrel-send KIND"},
        {"listen --help", "usage: kestrel-send listen [--port N]"},
        {"listen --port 5 -h", "usage: kestrel-send listen [--port N]"},
        {"--help listen", "usage: kestrel-send listen [--port N]"},
    };
    // Help wins wherever it stands on the line, and listen selects its own text even when it
    // follows --help. Only the opening of the text is pinned, so the rest can be reworded freely.
    for (const auto& k : cases) {
        const ParseOutcome out = ParseLine(k.Line);
        EXPECT_TRUE(out.Help) << k.Line;
        EXPECT_TRUE(out.Usage.starts_with(k.Opens)) << k.Line << ":\n" << out.Usage;
    }
    EXPECT_EQ(ListenUsage().find("--amplitude"), std::string::npos);
}

// A missing plan does not by itself mean an error: here the exit code is 0, where refused lines
// give 2.
TEST(SendOptions, VersionIsNoPlan) {
    const ParseOutcome out = ParseLine("--version");
    EXPECT_TRUE(out.Version);
    EXPECT_FALSE(out.Plan);
    EXPECT_EQ(out.ExitCode, 0);
}

// Values from 1025 up to the field's limit of 9999 are a matter for warnings, not errors; the test
// pins 1024 as quiet and 1100 as warned.
TEST(SendOptions, WarnsBeyondFullStroke) {
    EXPECT_TRUE(ParseLine("six-pose --z 1024").Warnings.empty());
    EXPECT_EQ(ParseLine("six-pose --z 1100").Warnings.size(), 1u);
    // The warning looks at the whole span, not the centre: 300 alone is under 1024, but 300 + 800
    // = 1100 is not. One pattern gives one warning, not one for each message.
    const ParseOutcome p = ParseLine("--pattern sine --amplitude 800 --z 300");
    ASSERT_EQ(p.Warnings.size(), 1u);
    EXPECT_NE(p.Warnings[0].find("spans -500..1100"), std::string::npos) << p.Warnings[0];
}

TEST(Pattern, WavesAtTheQuarterPeriods) {
    const struct {
        Waveform Wave;
        std::array<double, 5> At; // x = 0, 0.25, 0.5, 0.75, 1
    } cases[] = {
        {Waveform::Sine, {0, 1, 0, -1, 0}},
        {Waveform::Triangle, {0, 1, 0, -1, 0}},
        {Waveform::Square, {1, 1, -1, -1, 1}},
    };
    // The tolerance is needed because sine at the half and full period comes out as a tiny
    // non-zero number in floating point. The square wave has no middle value: it flips to -1
    // exactly at 0.5 and back to 1 exactly at 1.
    for (const auto& c : cases)
        for (int q = 0; q < 5; ++q)
            EXPECT_NEAR(Wave(c.Wave, q / 4.0), c.At[q], 1e-12) << q;
    EXPECT_DOUBLE_EQ(Wave(Waveform::Triangle, 0.125), 0.5);
    // A negative x must wrap into the previous period: -0.125 is the same phase as 0.875, halfway
    // from the trough at 0.75 back up to 0.
    EXPECT_DOUBLE_EQ(Wave(Waveform::Triangle, -0.125), -0.5);
}

// Four messages a period: the samples land on the quarter points. The pattern
// moves one field around its named value and leaves the others as named.
TEST(Pattern, MovesOneFieldAroundItsCentre) {
    const struct {
        const char* Line;
        MessageKind Kind;
        std::size_t Axis;
        std::array<std::int32_t, 4> Values;
    } cases[] = {
        {"--pattern sine --axis z --amplitude 800 --period 1 --rate 4 --duration 1 --x 5",
         MessageKind::SixAxisPose,
         2,
         {0, 800, 0, -800}},
        {"--pattern triangle --axis w --amplitude 100 --offset 50 --period 1 --rate 4 --duration 1 "
         "--x 5",
         MessageKind::SixAxisPose,
         5,
         {50, 150, 50, -50}},
        {"--kind three-pose --pattern square --axis u --amplitude 300 --period 1 --rate 4 "
         "--duration 1",
         MessageKind::ThreeAxisPose,
         1,
         {300, 300, -300, -300}},
        {"six-axis --pattern sine --axis a2 --a2 512 --amplitude 512 --period 1 --rate 4 "
         "--duration 1",
         MessageKind::SixAxis,
         1,
         {512, 1024, 512, 0}},
    };
    // Each value is centre plus amplitude times wave. The centre comes from --offset or from the
    // field's own option: a2 at 512 with amplitude 512 runs 512, 1024, 512, 0, which just stays
    // clear of negative values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        const SendPlan plan = PlanOf(c.Line);
        const Schedule s = ScheduleOf(plan);
        ASSERT_EQ(s.Size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const MotionMessage m = Parse(s.At(i).Message);
            ASSERT_EQ(m.Kind, c.Kind) << s.At(i).Message;
            // Start from the plan's values and replace only the moving field, so the comparison
            // also catches a change in a field that should rest, such as x at 5.
            auto expected = plan.Values;
            expected[c.Axis] = c.Values[i];
            EXPECT_EQ(m.Values, expected) << i;
        }
    }
}

TEST(CsvSchedule, SendsRowsAtTheirTimes) {
    const SendPlan plan = PlanOf("--csv f.csv --y 7");
    // The text mixes what the reader has to accept: a comment before the header, CRLF endings, a
    // blank line, spaces around cells, a plus sign and columns in any order. Two rows may share a
    // time.
    const std::string csv = "# exported telemetry\r\n"
                            "t, z, x\r\n"
                            "0, 100, 1\r\n"
                            "\r\n"
                            "0.05,-200.4,2\r\n"
                            "0.05,-200.6,+3\r\n"
                            "1.5,9999,-9999\r\n";
    const Schedule s = ScheduleOf(plan, csv);
    // Values are in the order x, y, z, u, v, w, whatever the column order. Cells round to the
    // nearest integer, so -200.4 gives -200 and -200.6 gives -201. The file has no y column, so y
    // keeps the 7 from the command line.
    const struct {
        double T;
        std::array<std::int32_t, 6> Values;
    } rows[] = {
        {0, {1, 7, 100, 0, 0, 0}},
        {0.05, {2, 7, -200, 0, 0, 0}},
        {0.05, {3, 7, -201, 0, 0, 0}},
        {1.5, {-9999, 7, 9999, 0, 0, 0}},
    };
    ASSERT_EQ(s.Size(), std::size(rows));
    for (std::size_t i = 0; i < s.Size(); ++i) {
        EXPECT_DOUBLE_EQ(s.At(i).AtSeconds, rows[i].T);
        const MotionMessage m = Parse(s.At(i).Message);
        EXPECT_EQ(m.Kind, MessageKind::SixAxisPose);
        EXPECT_EQ(m.Values, rows[i].Values);
    }
    // --duration cuts the file short, --count too.
    EXPECT_EQ(ScheduleOf(PlanOf("--csv f.csv --duration 1"), csv).Size(), 3u);
    // The 1 s duration above drops only the row at 1.5 s. A count is in rows, so 2 ends between
    // the two rows that share 0.05 s.
    EXPECT_EQ(ScheduleOf(PlanOf("--csv f.csv --count 2"), csv).Size(), 2u);
    // Three-pose takes its own columns.
    const Schedule three = ScheduleOf(PlanOf("--kind three-pose --csv f.csv"), "t,u\n0,-5\n");
    EXPECT_EQ(three.At(0).Message, "z+0000u-0005v+0000");
}

TEST(CsvSchedule, RefusesBadFilesNamingTheLine) {
    const struct {
        const char* Csv;
        const char* Error;
    } cases[] = {
        {"", "csv: empty file"},
        {"t,z\n", "csv: no rows to send"},
        {"z,x\n0,0\n", "csv line 1: the header needs a column t"},
        {"t,q\n", "csv line 1: column 'q' is not a field of six-pose"},
        {"t,z,z\n", "csv line 1: column 'z' appears twice"},
        {"t,z\n0,1\n0.1,abc\n", "csv line 3: 'abc' is not a number"},
        {"t,z\n0,1\n0.1,2,3\n", "csv line 3: 3 cells, the header has 2"},
        {"t,z\n1,1\n0.5,2\n", "csv line 3: t goes back in time"},
        {"t,z\n-1,1\n", "csv line 2: t must be 0..86400"},
        {"t,z\n0,0\n# fine\n1,10000\n", "csv line 4: z 10000: must be -9999..9999"},
        {"t,z\n0,-9999.6\n", "must be -9999..9999"},
    };
    const SendPlan plan = PlanOf("--csv f.csv");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Csv);
        const ScheduleOutcome out = MakeSchedule(plan, c.Csv);
        EXPECT_FALSE(out.Schedule);
        EXPECT_NE(out.Error.find(c.Error), std::string::npos) << out.Error;
    }
}

// Virtual time: sleeping jumps the clock to the deadline; each send costs
// what the test says.
class FakeClock : public SendClock {
  public:
    // The start is not 0, so deadlines counted from 0 instead of from the start of the run would
    // give wrong offsets in the tests.
    std::int64_t Now = 1'000'000;
    std::int64_t NowNs() override { return Now; }
    // A deadline already past returns at once and leaves the clock alone; time must not run
    // backwards when a run is late.
    void SleepUntilNs(std::int64_t deadline) override { Now = std::max(Now, deadline); }
};

// Message i is due at i x 10 ms from the start, whatever the earlier sends cost. The third goes
// out at 20 and stalls until 55, so the next four leave back to back, 3 ms apart, at 55, 58, 61
// and 64. That send ends at 67, before the last one is due, so the run sleeps to 70 and is on time
// again. No message is skipped to catch up.
TEST(RunSchedule, PacesFromTheStartSoCostsDoNotAccumulate) {
    FakeClock clock;
    const std::int64_t start = clock.Now;
    const Schedule s = ScheduleOf(PlanOf("stop --count 8 --rate 100")); // every 10 ms
    std::vector<std::int64_t> sentAt;
    const RunResult r = RunSchedule(s, clock, [&](std::string_view) {
        sentAt.push_back(clock.Now - start);
        // 3 ms a send, and one stall of 35 ms on the third.
        clock.Now += sentAt.size() == 3 ? 35'000'000 : 3'000'000;
        return true;
    });
    EXPECT_EQ(r.Sent, 8);
    EXPECT_FALSE(r.Interrupted);
    const std::vector<std::int64_t> ms = {0, 10, 20, 55, 58, 61, 64, 70};
    ASSERT_EQ(sentAt.size(), ms.size());
    for (std::size_t i = 0; i < ms.size(); ++i)
        EXPECT_EQ(sentAt[i], ms[i] * 1'000'000) << i;
    EXPECT_EQ(r.MaxLateNs, 25'000'000); // the fourth, due at 30 ms
}

// A failed send is counted and the run goes on. Odd calls fail and even ones succeed, so five
// calls give 3 failures (1, 3, 5) and 2 sent (2, 4). The stop test is true only while calls is
// exactly 5, so it must be asked between the fifth and sixth send; asked later, it would miss and
// the run would go on to 100.
TEST(RunSchedule, StopsWhenAskedAndCountsFailures) {
    FakeClock clock;
    const Schedule s = ScheduleOf(PlanOf("stop --count 100 --rate 50"));
    int calls = 0;
    const RunResult r = RunSchedule(
        s, clock, [&](std::string_view) { return ++calls % 2 == 0; }, [&] { return calls == 5; });
    EXPECT_TRUE(r.Interrupted);
    EXPECT_EQ(r.Sent, 2);
    EXPECT_EQ(r.Failed, 3);
}

} // namespace
} // namespace kestrel::tools
