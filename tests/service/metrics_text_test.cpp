/*
 * Pins the metrics text byte by byte and checks that the file holding it is replaced whole. The
 * MetricsText tests fill a SeatMetrics, pass it to FormatMetricsText and compare either the full
 * text or single lines found through HasLine; they touch no disk. The AtomicWrite tests give
 * WriteFileAtomically a folder made afresh for each test, then look at its return value, the
 * file's content and the names left in the folder. The two groups meet only in the file name
 * kestrel.prom: the writer is tested with plain strings, so a failure there never comes from the
 * formatting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/atomic_file.h"
#include "service/metrics_text.h"
#include "support/folder_files.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// A seat in mid-ride for the whole-file test and for the size printed by the bound test. The four
// arrays together count from 1 to 19 without a repeat, so two series swapped or a counter read
// from the wrong slot changes the text. The flags are a mix of true and false for the same reason.
SeatMetrics Scripted() {
    SeatMetrics m;
    m.Seat = "seat-07";
    m.Version = "1.0";
    // Milliseconds; the text gives seconds with three decimals, so this becomes 1765892580.123.
    m.TimestampMs = 1765892580123;
    m.Prepared = true;
    m.Ramp = SeatRamp::Rise;
    m.GameRunning = true;
    m.GameProfile = true;
    m.RideIntensityPercent = 50;
    m.StateWritable = false;
    m.FramesSent = 123456;
    m.FramesLate = 3;
    // Microseconds, the median first and the 0.99 quantile second: 250 is written as 0.000250 and
    // 4100 as 0.004100.
    m.IntervalDeviationUs = {250, 4100};
    m.Messages = {1, 2, 3, 4, 5, 6, 7};
    // By position, in the order of the reason labels: 8 is "empty" and 13 is "sender_refused".
    // Reordering the reasons without the labels fails the whole-file test.
    m.Dropped = {8, 9, 10, 11, 12, 13};
    m.ControllerLinkUp = true;
    m.ControllerAcknowledged = false;
    m.Safety = {14, 15, 16, 17};
    m.RecorderOn = true;
    m.RecorderWriting = false;
    m.RecordsLost = {18, 19};
    return m;
}

// Compares everything, HELP and TYPE lines and the order of the series included, so a new metric
// or a reworded help text has to be entered here too. Scripted sets no interlock field, and the
// expected text accordingly holds no interlock series.
TEST(MetricsText, ScriptedValuesGiveTheWholeFile) {
    EXPECT_EQ(FormatMetricsText(Scripted()),
              R"(# HELP kestrel_info Always 1; the console's version is in the label version.
# TYPE kestrel_info gauge
kestrel_info{seat="seat-07",version="1.0"} 1
# HELP kestrel_up 1 while the console runs, 0 in the file written as it closes.
# TYPE kestrel_up gauge
kestrel_up{seat="seat-07"} 1
# HELP kestrel_last_write_timestamp_seconds When the console took these values, in seconds since the Unix epoch.
# TYPE kestrel_last_write_timestamp_seconds gauge
kestrel_last_write_timestamp_seconds{seat="seat-07"} 1765892580.123
# HELP kestrel_prepared 1 when the platform is prepared: motion messages move it.
# TYPE kestrel_prepared gauge
kestrel_prepared{seat="seat-07"} 1
# HELP kestrel_ramp 1 for the ramp that runs (none: no ramp), 0 for the others.
# TYPE kestrel_ramp gauge
kestrel_ramp{seat="seat-07",kind="prepare"} 0
kestrel_ramp{seat="seat-07",kind="rise"} 1
kestrel_ramp{seat="seat-07",kind="fall"} 0
kestrel_ramp{seat="seat-07",kind="park"} 0
kestrel_ramp{seat="seat-07",kind="none"} 0
# HELP kestrel_game_running 1 while a game runs: one started from the list, or one whose motion messages keep coming.
# TYPE kestrel_game_running gauge
kestrel_game_running{seat="seat-07"} 1
# HELP kestrel_game_profile 1 while the running game's motion profile (GameInfo.ini) holds.
# TYPE kestrel_game_profile gauge
kestrel_game_profile{seat="seat-07"} 1
# HELP kestrel_ride_intensity_percent The ride intensity the operator chose, in percent of every game's motion.
# TYPE kestrel_ride_intensity_percent gauge
kestrel_ride_intensity_percent{seat="seat-07"} 50
# HELP kestrel_state_writable 1 when the state folder keeps the restart's memory (the last frame and the ride intensity), 0 when it cannot be written.
# TYPE kestrel_state_writable gauge
kestrel_state_writable{seat="seat-07"} 0
# HELP kestrel_frames_sent_total Position frames sent to the motion controller.
# TYPE kestrel_frames_sent_total counter
kestrel_frames_sent_total{seat="seat-07"} 123456
# HELP kestrel_frame_interval_deviation_seconds How far the gaps between frames were from 50 ms, over the last minute.
# TYPE kestrel_frame_interval_deviation_seconds summary
kestrel_frame_interval_deviation_seconds{seat="seat-07",quantile="0.5"} 0.000250
kestrel_frame_interval_deviation_seconds{seat="seat-07",quantile="0.99"} 0.004100
# HELP kestrel_frames_late_total Position frames sent more than 75 ms after the previous one.
# TYPE kestrel_frames_late_total counter
kestrel_frames_late_total{seat="seat-07"} 3
# HELP kestrel_motion_messages_total Motion messages from games acted on, by kind.
# TYPE kestrel_motion_messages_total counter
kestrel_motion_messages_total{seat="seat-07",kind="handle"} 1
kestrel_motion_messages_total{seat="seat-07",kind="six_axis"} 2
kestrel_motion_messages_total{seat="seat-07",kind="three_axis"} 3
kestrel_motion_messages_total{seat="seat-07",kind="three_pose"} 4
kestrel_motion_messages_total{seat="seat-07",kind="six_pose"} 5
kestrel_motion_messages_total{seat="seat-07",kind="run"} 6
kestrel_motion_messages_total{seat="seat-07",kind="stop"} 7
# HELP kestrel_datagrams_dropped_total Datagrams on the game port that moved nothing, by reason.
# TYPE kestrel_datagrams_dropped_total counter
kestrel_datagrams_dropped_total{seat="seat-07",reason="empty"} 8
kestrel_datagrams_dropped_total{seat="seat-07",reason="too_long"} 9
kestrel_datagrams_dropped_total{seat="seat-07",reason="length"} 10
kestrel_datagrams_dropped_total{seat="seat-07",reason="tag"} 11
kestrel_datagrams_dropped_total{seat="seat-07",reason="digit"} 12
kestrel_datagrams_dropped_total{seat="seat-07",reason="sender_refused"} 13
# HELP kestrel_controller_link_up 1 while position frames leave for the motion controller.
# TYPE kestrel_controller_link_up gauge
kestrel_controller_link_up{seat="seat-07"} 1
# HELP kestrel_controller_acknowledged 1 once the motion controller has acknowledged.
# TYPE kestrel_controller_acknowledged gauge
kestrel_controller_acknowledged{seat="seat-07"} 0
# HELP kestrel_safety_events_total Safety supervisor events: ramp take-overs, link-loss parks, restores, frames held back by the speed limit.
# TYPE kestrel_safety_events_total counter
kestrel_safety_events_total{seat="seat-07",event="takeover"} 14
kestrel_safety_events_total{seat="seat-07",event="park"} 15
kestrel_safety_events_total{seat="seat-07",event="restore"} 16
kestrel_safety_events_total{seat="seat-07",event="speed_limit_hold"} 17
# HELP kestrel_recorder_writing 1 while the black box writes its recording to the disk, 0 while it cannot.
# TYPE kestrel_recorder_writing gauge
kestrel_recorder_writing{seat="seat-07"} 0
# HELP kestrel_recorder_records_lost_total Records the black box lost: to a disk that could not keep up (ring_full) or that refused them (write_failed).
# TYPE kestrel_recorder_records_lost_total counter
kestrel_recorder_records_lost_total{seat="seat-07",cause="ring_full"} 18
kestrel_recorder_records_lost_total{seat="seat-07",cause="write_failed"} 19
)");
}

// Matches a whole line, never a part of one: looking for a value of 1 does not find 10, since the
// line feed must follow at once. The first line of the text has no line feed before it, hence the
// separate starts_with.
bool HasLine(const std::string& text, const std::string& line) {
    return text.starts_with(line + "\n") || text.find("\n" + line + "\n") != std::string::npos;
}

// The file written as the console closes, and a fresh console's: no ramp,
// no interval in the last minute yet (Prometheus's NaN for a quantile of
// nothing), every counter 0.
TEST(MetricsText, ExitFileAndFreshCounters) {
    // Everything but the seat and Up keeps its default, so this also pins what a default
    // SeatMetrics stands for.
    SeatMetrics m;
    m.Seat = "s";
    m.Up = false;
    const std::string text = FormatMetricsText(m);
    for (const char* line : {
             R"(kestrel_up{seat="s"} 0)",
             R"(kestrel_ramp{seat="s",kind="rise"} 0)",
             R"(kestrel_ramp{seat="s",kind="none"} 1)",
             R"(kestrel_frame_interval_deviation_seconds{seat="s",quantile="0.5"} NaN)",
             R"(kestrel_frame_interval_deviation_seconds{seat="s",quantile="0.99"} NaN)",
             R"(kestrel_frames_sent_total{seat="s"} 0)",
             R"(kestrel_safety_events_total{seat="s",event="speed_limit_hold"} 0)",
             R"(kestrel_recorder_records_lost_total{seat="s",cause="write_failed"} 0)",
         })
        EXPECT_TRUE(HasLine(text, line)) << line;
    // The bare name is searched for, so the HELP and TYPE lines must be missing as well as the
    // series. The counter of lost records is expected all the same, at 0, in the list above.
    EXPECT_EQ(text.find("kestrel_recorder_writing"), std::string::npos)
        << "no gauge of a black box that is off";
}

// Times and deviations are written from integers, exactly: no rounding of a
// double, no exponent form, and the sign of a clock before 1970.
TEST(MetricsText, FixedPointValues) {
    struct Case {
        std::int64_t Ms;
        std::int64_t Us;
        const char* Seconds;
        const char* Deviation;
    };
    // The one value whose negation does not fit in 64 signed bits: a formatter that flips the sign
    // and then divides would overflow on it.
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // The small values need their zeros filled in: 5 ms is 0.005, not 0.5. With -20 us the whole
    // seconds come to 0, which has no sign, so the minus must be taken from the value itself and
    // not from the quotient.
    const Case cases[] = {
        {0, 0, "0.000", "0.000000"},
        {5, 1, "0.005", "0.000001"},
        {1000, 75000, "1.000", "0.075000"},
        {-1500, -20, "-1.500", "-0.000020"},
        {min, min, "-9223372036854775.808", "-9223372036854.775808"},
    };
    for (const Case& c : cases) {
        SeatMetrics m;
        m.Seat = "s";
        m.TimestampMs = c.Ms;
        // Only the median is given; each quantile may be absent without the other.
        m.IntervalDeviationUs = {c.Us, std::nullopt};
        const std::string text = FormatMetricsText(m);
        EXPECT_TRUE(HasLine(
            text, std::string(R"(kestrel_last_write_timestamp_seconds{seat="s"} )") + c.Seconds))
            << c.Ms;
        EXPECT_TRUE(HasLine(
            text,
            std::string(R"(kestrel_frame_interval_deviation_seconds{seat="s",quantile="0.5"} )") +
                c.Deviation))
            << c.Us;
    }
}

// A seat name comes from a settings file or the host name and may hold
// anything; whatever it holds, each series stays one well-formed line.
TEST(MetricsText, HostileSeatNamesAreEscapedAndCut) {
    // U+FFFD in UTF-8, three bytes long. The cases below expect one for each byte that cannot
    // stand, not one for each broken sequence: the overlong '/' of two bytes gives two.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string Raw;
        std::string Written;
    };
    // Backslash, quote and line feed are escaped, as the label syntax asks; other control bytes
    // and invalid UTF-8 are replaced. The case that begins with a quote and a brace would,
    // unescaped, end the label early and pass its own text off as the value.
    const Case cases[] = {
        {R"(a\b)", R"(a\\b)"},
        {R"(a"b)", R"(a\"b)"},
        {"a\nb", R"(a\nb)"},
        {R"("} 1)", R"(\"} 1)"},
        {"\\n", R"(\\n)"}, // a backslash and an n, not a line feed
        {"座位-3", "座位-3"},
        {std::string("a\0b", 3), "a" + fffd + "b"},
        {"tab\there\r", "tab" + fffd + "here" + fffd},
        {"\x7F", fffd},
        {"\xFF", fffd},
        {"\xC0\xAF", fffd + fffd},                       // overlong '/'
        {"\xED\xA0\x80", fffd + fffd + fffd},            // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xE5\xBA", fffd + fffd},                       // cut short
        {std::string(100, 'x'), std::string(SeatLabelMaxBytes, 'x')},
        // 31 whole characters of three bytes and a byte over: the 32nd,
        // after the x, would pass 96 bytes.
        {[] {
             std::string s = "x";
             for (int i = 0; i < 40; ++i)
                 s += "座";
             return s;
         }(),
         [] {
             std::string s = "x";
             for (int i = 0; i < 31; ++i)
                 s += "座";
             return s;
         }()},
        // The cut counts the bytes as written and never splits an escape.
        {std::string(100, '"'),
         [] {
             // Each quote is written as two bytes, so 48 of them fill the 96 bytes exactly.
             std::string s;
             for (std::size_t i = 0; i < SeatLabelMaxBytes / 2; ++i)
                 s += "\\\"";
             return s;
         }()},
        {"x" + std::string(100, '\\'), "x" +
                                           [] {
                                               // The x shifts the pairs by one: 1 + 47 * 2 = 95
                                               // bytes, and a 48th pair would make 97. The last
                                               // byte stays unused, because half a pair would leave
                                               // a lone backslash that escapes the closing quote.
                                               std::string s;
                                               for (std::size_t i = 0;
                                                    i < SeatLabelMaxBytes / 2 - 1; ++i)
                                                   s += "\\\\";
                                               return s;
                                           }()},
    };
    // The yardstick for the number of lines: a harmless name with the same default values.
    SeatMetrics plain;
    plain.Seat = "s";
    const std::string plainText = FormatMetricsText(plain);
    for (const Case& c : cases) {
        SeatMetrics m;
        m.Seat = c.Raw;
        // The version label goes through the same escaping and the same cut as the seat.
        m.Version = c.Raw;
        const std::string text = FormatMetricsText(m);
        EXPECT_TRUE(HasLine(text, "kestrel_up{seat=\"" + c.Written + "\"} 1")) << c.Written;
        EXPECT_TRUE(HasLine(text, "kestrel_info{seat=\"" + c.Written + "\",version=\"" + c.Written +
                                      "\"} 1"))
            << c.Written;
        // A line feed let through raw would add a line even where both expected lines are still
        // found.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  std::count(plainText.begin(), plainText.end(), '\n'))
            << c.Written;
    }
}

// The labels are far over their limit, so the size also depends on the cut: without it, the 1000
// bytes of the seat name would be repeated in every series.
TEST(MetricsText, StaysUnderTheBoundWithTheLargestValues) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    SeatMetrics m;
    m.Seat = std::string(1000, 'x');
    m.Version = std::string(1000, 'x');
    // The longest a signed value gets in print: 19 digits and a minus sign.
    m.TimestampMs = min;
    m.IntervalDeviationUs = {min, min};
    m.FramesSent = m.FramesLate = max;
    m.Messages.fill(max);
    m.Dropped.fill(max);
    m.Safety.fill(max);
    const std::size_t largest = FormatMetricsText(m).size();
    EXPECT_LE(largest, MetricsTextMaxBytes);
    // Printed for whoever reads the test's output; only the comparison above can fail.
    std::cout << "metrics text: " << FormatMetricsText(Scripted()).size()
              << " bytes for a typical seat, " << largest << " at most\n";
}

// A private folder under the system's temporary folder.
class AtomicWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        // create_directory returns false for a folder that already exists, so a name taken by
        // another run is passed over and another number drawn, up to 100 times.
        for (int attempt = 0; attempt < 100 && base_.empty(); ++attempt) {
            const fs::path p =
                fs::temp_directory_path() / ("kestrel-metrics-" + std::to_string(random()));
            if (fs::create_directory(p)) base_ = p;
        }
        // A fatal failure here keeps the test's body from running with an empty base_, which would
        // turn its paths into relative ones.
        ASSERT_FALSE(base_.empty());
    }
    void TearDown() override {
        // With an error code remove_all does not throw, so a folder that cannot be removed does
        // not fail the test.
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }

    static std::string Read(const fs::path& p) { return test::ReadWholeFile(p); }
    static std::vector<std::string> Names(const fs::path& folder) {
        return test::FileNames(folder);
    }

    fs::path base_;
};

// The first call finds no target and the second finds one to replace. The list of names at the end
// would show a temporary file left by either.
TEST_F(AtomicWrite, CreatesAndReplacesAReadableFileLeavingNothingElse) {
    ASSERT_EQ(WriteFileAtomically(base_.string(), "kestrel.prom", "old\n"), 0);
    ASSERT_EQ(WriteFileAtomically(base_.string(), "kestrel.prom", "new\n"), 0);
    EXPECT_EQ(Read(base_ / "kestrel.prom"), "new\n");
    EXPECT_EQ(Names(base_), std::vector<std::string>{"kestrel.prom"});
}

// A reader that opens and reads the file over and over while it is replaced
// sees one whole version or the other, never a part or a mix: the versions
// differ in length and in every byte. (Windows may refuse an open at the
// very moment of the rename; a refused open reads nothing, which is
// counted apart: the collector tries again at its next scrape. And Windows
// replaces no file while a reader holds it open: like a collector, this
// reader leaves the file closed a moment between its reads.)
TEST_F(AtomicWrite, AReaderNeverSeesAPartialOrMixedFile) {
    const std::string a(3000, 'a');
    const std::string b(6000, 'b');
    ASSERT_EQ(WriteFileAtomically(base_.string(), "kestrel.prom", a), 0);

    // The file starts as a, and even turns write b, so each replacement changes the content: turn
    // 0 writes b, turn 1 writes a again.
    constexpr int replacements = 400;
    // Shared by both loops, so a stuck disk ends the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    // Failures are only counted here and judged after the join. The flag is set when the loop ends
    // for either reason, which lets the reader stop.
    std::thread writer([&] {
        for (int i = 0; i < replacements && std::chrono::steady_clock::now() < deadline; ++i)
            if (WriteFileAtomically(base_.string(), "kestrel.prom", i % 2 ? a : b) != 0) ++failures;
        done = true;
    });
    int reads = 0;
    int bad = 0;
    int sawB = 0;
    int refused = 0;
    // A refused open does not count as a read, so a run of refusals is ended by the writer or the
    // deadline, not by the limit on reads.
    while (!done && reads < 1'000'000 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(base_ / "kestrel.prom", std::ios::binary);
        if (!in.is_open()) {
            ++refused;
            continue;
        }
        const std::string got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Closed by hand before the pause: left to its destructor, the stream would stay open
        // through the sleep, to the end of the turn.
        in.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++reads;
        // Anything that is neither version is bad: an empty file, the first 3000 bytes of b, or an
        // a followed by b's tail.
        if (got == b)
            ++sawB;
        else if (got != a)
            ++bad;
    }
    // Must come before the checks: while the writer runs, the count of failures is not final and a
    // temporary file may rightly be in the folder.
    writer.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    // Without a single read, the check for bad ones would pass having seen nothing.
    EXPECT_GT(reads, 0);
    EXPECT_LT(refused, reads) << "opens refused";
    EXPECT_EQ(Names(base_), std::vector<std::string>{"kestrel.prom"});
    RecordProperty("reads", reads);
    RecordProperty("reads_of_second_version", sawB);
    RecordProperty("opens_refused", refused);
}

TEST_F(AtomicWrite, OtherFailuresReturnTheirErrnoAndLeaveNoTemporary) {
    // The target is a folder: everything but the rename succeeds.
    fs::create_directory(base_ / "kestrel.prom");
    // A witness: the refused calls that name old.prom must leave its content as it was.
    ASSERT_EQ(WriteFileAtomically(base_.string(), "old.prom", "old\n"), 0);
    struct Case {
        std::string Folder;
        std::string Name;
        int Error;
    };
    // The name is judged before the disk is: "sub/old.prom" gives EINVAL although there is no
    // folder sub, which would otherwise be ENOENT. An empty folder is likewise EINVAL and does not
    // mean the current one.
    const Case cases[] = {
        {(base_ / "missing").string(), "kestrel.prom", ENOENT},
        {base_.string(), "kestrel.prom", EISDIR},
        {base_.string(), "", EINVAL},
        {base_.string(), "..", EINVAL},
        {base_.string(), "sub/old.prom", EINVAL},
        {"", "old.prom", EINVAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WriteFileAtomically(c.Folder, c.Name, "new\n"), c.Error)
            << "'" << c.Folder << "' '" << c.Name << "'";
    EXPECT_TRUE(fs::is_directory(base_ / "kestrel.prom"));
    EXPECT_EQ(Read(base_ / "old.prom"), "old\n");
    // Checked once after all the cases, so a temporary left by any of them shows up here, the
    // failed rename onto a folder included.
    EXPECT_EQ(Names(base_), (std::vector<std::string>{"kestrel.prom", "old.prom"}));
}

} // namespace
} // namespace kestrel
