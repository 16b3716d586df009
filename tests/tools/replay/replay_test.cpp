// kestrel-replay's pure units against recordings written by a controller in
// virtual time (tests/support/recording_builder.h): the run across its
// parts and its damage, the summary, the two CSV files, the verdict of the
// check, what send sends and where, the command line, and the picture.
#include <QGuiApplication>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

#include "net/controller_frames.h"
#include "net/drop_reason.h"
#include "net/sender_allow_list.h"
#include "support/recording_builder.h"
#include "tools/replay/recording_run.h"
#include "tools/replay/replay_csv.h"
#include "tools/replay/replay_list.h"
#include "tools/replay/replay_options.h"
#include "tools/replay/replay_plot.h"
#include "tools/replay/replay_report.h"
#include "tools/replay/replay_send.h"
#include "tools/replay/replay_time.h"

namespace kestrel::tools {
namespace {

using test::RecordedRun;
using test::RecordingBuilder;
using test::SampleRide;

// Six axes of six characters each, a letter, a sign and four digits, make 36 bytes. The parser
// takes this as a six-axis pose, and the check report below is expected to print that kind, that
// length and the start of this text, so a change here has to be carried over there.
const std::string Pose = "x+0000y+0000z+0300u+0000v+0000w+0000";

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Builds a run in memory, with no disk involved. Each name comes from a file's place in the list,
// not from the part number in its header: a lone file with header part 3 is still called
// run-000.krec. Tests that look for a name in a warning rely on this. The empty third field means
// that reading the file gave no error.
LoadedRun RunOf(std::vector<std::vector<std::uint8_t>> files) {
    std::vector<RunPart> parts;
    for (std::size_t i = 0; i < files.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "run-%03zu.krec", i);
        parts.push_back({name, std::move(files[i]), ""});
    }
    return JoinRun(std::move(parts));
}

// Counts frame records straight from the loaded recording, so the tests can compare a check's own
// count of frames with a number that the check had no hand in.
std::size_t FrameRecords(const rec::Recording& r) {
    return static_cast<std::size_t>(
        std::count_if(r.Records.begin(), r.Records.end(),
                      [](const rec::Record& x) { return x.Kind == rec::RecordKind::Frame; }));
}

// A sealed record's checksum, made right again after a byte was changed.
void Reseal(std::vector<std::uint8_t>& sealed) {
    // The checksum covers everything before its own four bytes, the length prefix included, and is
    // stored low byte first. Call this after each edit of a sealed record: with the old checksum
    // the reader would see damage, and the test would not reach the comparison it is about.
    const std::uint32_t crc = rec::Crc32(std::span(sealed).first(sealed.size() - 4));
    for (std::size_t i = 0; i < 4; ++i)
        sealed[sealed.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// RFC 4180 as spreadsheets read it: fields split at commas outside quotes,
// "" inside quotes is one quote.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Parsing starts with one row of one empty cell, so a character can be appended to the last
    // cell without a test for an empty table. A carriage return gets no special treatment and
    // would stay in its cell, so lines ending in CR LF would show up as a difference.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one. In "a""b" the first inner
            // quote looks ahead, adds one quote to the cell and steps over its twin; taken as a
            // closing quote it would end the field in the middle.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // A final newline has already opened a row of one empty cell, which is dropped here. "a,b\n"
    // gives the rows {a, b} and {""}, and then just {a, b}. Empty text ends up with no rows at
    // all, which is why the callers can test for an empty result.
    if (rows.back() == std::vector<std::string>(1)) rows.pop_back();
    return rows;
}

// Runs either CSV writer, passed as a function pointer, into one string. The sink accepts each
// piece by returning true, so the writer has no reason to stop early and must report its output as
// complete.
std::string Collect(CsvCount (*write)(const rec::Recording&, const CsvSink&),
                    const rec::Recording& r) {
    std::string out;
    const CsvCount n = write(r, [&](std::string_view piece) {
        out.append(piece);
        return true;
    });
    EXPECT_TRUE(n.Complete);
    return out;
}

// ---------------------------------------------------------------- the run

TEST(RecordingRun, FindsTheOtherPartsOfTheRunBesideTheNamedOne) {
    // The search for parts is given a predicate in place of the disk, so none of these paths has
    // to exist.
    const std::string base = "/rec/kestrel-20261216T101500-4242";
    struct Case {
        const char* What;
        std::string Named;
        std::vector<std::string> Present;
        std::vector<std::string> Expected;
    };
    const auto p = [&](const char* n) { return base + "-" + n + ".krec"; };
    // Numbering is followed both ways from the named part, and a missing number ends it: with 000,
    // 001 and 003 present, 003 is left out. Past 999 the number simply grows to four digits. A
    // named file that is missing still comes back, alone, even when its neighbour 001 is there, so
    // that the loader can report the file the user asked for.
    const std::vector<Case> cases = {
        {"the first part",
         p("000"),
         {p("000"), p("001"), p("002")},
         {p("000"), p("001"), p("002")}},
        {"a later part", p("001"), {p("000"), p("001"), p("002")}, {p("000"), p("001"), p("002")}},
        {"a gap ends the run", p("000"), {p("000"), p("001"), p("003")}, {p("000"), p("001")}},
        {"the first parts removed", p("002"), {p("002"), p("003")}, {p("002"), p("003")}},
        {"beyond 999", p("999"), {p("999"), base + "-1000.krec"}, {p("999"), base + "-1000.krec"}},
        {"no part number", "/rec/incident.krec", {"/rec/incident.krec"}, {"/rec/incident.krec"}},
        {"missing", p("000"), {p("001")}, {p("000")}},
    };
    for (const Case& c : cases) {
        const auto exists = [&](const std::string& path) {
            return std::find(c.Present.begin(), c.Present.end(), path) != c.Present.end();
        };
        EXPECT_EQ(RunPartPaths(c.Named, exists), c.Expected) << c.What;
    }
}

// The recorder starts a new part wherever a file grows too large: between a
// tick and its frame too. The run reads as one recording.
TEST(RecordingRun, PartsJoinedReplayLikeOneFile) {
    const RecordedRun b = SampleRide(true);
    const std::size_t n = b.Records.size();
    // Looks from the middle of the ride for the first tick record and keeps the index just past
    // it. Byte 4 of a sealed record is its kind, after the four bytes of length. Zero stands for
    // not found, which works because a found index is at least 1.
    std::size_t afterTick = 0;
    for (std::size_t i = n / 2; i < n && afterTick == 0; ++i)
        if (b.Records[i][4] == static_cast<std::uint8_t>(rec::RecordKind::Tick)) afterTick = i + 1;
    ASSERT_GT(afterTick, 0u);
    const LoadedRun one = RunOf({b.File()});
    // The arguments are a part number and a half-open range of records, the end of one part being
    // the start of the next: [0, n/3), [n/3, afterTick) and [afterTick, n). The second part ends
    // with a tick whose consequences open the third, so state has to carry across the join.
    const LoadedRun three =
        RunOf({b.File(0, 0, n / 3), b.File(1, n / 3, afterTick), b.File(2, afterTick)});

    ASSERT_TRUE(three.Usable()) << three.Error;
    EXPECT_TRUE(three.Warnings.empty());
    EXPECT_EQ(three.Paths.size(), 3u);
    EXPECT_TRUE(three.Ended);
    EXPECT_EQ(three.Whole.Records.size(), n);
    const rec::CheckResult check = CheckRun(three);
    EXPECT_TRUE(check.Ok());
    EXPECT_EQ(check.Frames, FrameRecords(one.Whole));
    // The two texts must match byte for byte, which also proves that record times run on across
    // the parts and do not start again at zero.
    EXPECT_EQ(Collect(&WriteFramesCsv, three.Whole), Collect(&WriteFramesCsv, one.Whole));
    // All but the first line, which names the files.
    const auto summary = [](const LoadedRun& run) {
        const std::string text = InfoText(run, MakeInfo(run.Whole));
        return text.substr(text.find('\n'));
    };
    EXPECT_EQ(summary(three), summary(one));
}

TEST(RecordingRun, APartOfAnotherRunOrADamagedPartEndsTheRun) {
    const RecordedRun b = SampleRide(true);
    const std::size_t n = b.Records.size();
    RecordedRun other = SampleRide(true);
    // One microsecond in the header's start time is enough to make another run of it. The records
    // are the same as in b, so the joiner can tell the two apart by the header alone.
    other.Head.StartedUnixUs += 1;
    // Losing three bytes cuts into the checksum of the middle part's last record, so that one
    // record cannot be used while those before it can.
    std::vector<std::uint8_t> torn = b.File(1, n / 3, 2 * n / 3);
    torn.resize(torn.size() - 3);

    const LoadedRun foreign = RunOf({b.File(0, 0, n / 3), other.File(1, n / 3)});
    ASSERT_TRUE(foreign.Usable());
    EXPECT_EQ(foreign.Paths.size(), 1u);
    ASSERT_EQ(foreign.Warnings.size(), 1u);
    EXPECT_NE(foreign.Warnings[0].find("run-001.krec: not part 1 of the run"), std::string::npos)
        << foreign.Warnings[0];
    // A foreign part is left out with a warning but is no damage: all that was joined is whole.
    EXPECT_FALSE(foreign.Damaged);

    const LoadedRun damaged = RunOf({b.File(0, 0, n / 3), torn, b.File(2, 2 * n / 3)});
    ASSERT_TRUE(damaged.Usable());
    EXPECT_TRUE(damaged.Damaged);
    EXPECT_EQ(damaged.Paths.size(), 2u);
    // The first part gives n/3 records and the torn one all of its own but the last. With n = 90
    // that is 30 + 29 = 59, or 2 * 90 / 3 - 1. The third part is left out, because joining it
    // would put a hole where the lost record was and the replay would drift from there on.
    EXPECT_EQ(damaged.Whole.Records.size(), 2 * n / 3 - 1);
    ASSERT_EQ(damaged.Warnings.size(), 1u);
    EXPECT_NE(damaged.Warnings[0].find("cut short"), std::string::npos) << damaged.Warnings[0];
    EXPECT_NE(damaged.Warnings[0].find("later part is not used"), std::string::npos);
    EXPECT_TRUE(CheckRun(damaged).Ok());

    // Both parts are sound and follow each other, so the run is usable although it starts at part
    // 1. The loader says so with a warning; whether such a run can be checked is a separate
    // question, which CheckStartOf answers.
    const LoadedRun late = RunOf({b.File(1, n / 3, 2 * n / 3), b.File(2, 2 * n / 3)});
    ASSERT_TRUE(late.Usable());
    EXPECT_EQ(late.FirstPart, 1u);
    EXPECT_FALSE(late.StartsAtTheBeginning());
    ASSERT_EQ(late.Warnings.size(), 1u);
    EXPECT_NE(late.Warnings[0].find("earlier parts are not there"), std::string::npos);
}

TEST(RecordingRun, FilesThatCannotBeReadAreRefusedWithTheirReason) {
    const std::vector<std::uint8_t> good = SampleRide().File();
    // The format number one above what this program knows stands for a later console's file. The
    // signature still matches, so the message can speak of a newer Kestrel and need not call the
    // file no recording.
    rec::Header newer;
    newer.Format = rec::FormatVersion + 1;
    std::vector<std::uint8_t> headerCut = good;
    headerCut.resize(rec::Signature.size() + 20);
    struct Case {
        const char* What;
        RunPart Part;
        const char* Says;
    };
    // The first two cases both have no bytes, and the error text alone decides between them: a
    // reason from the system goes before "the file is empty". The picture begins with 0x89 just as
    // the cut signature does, so a single matching byte must not be enough to call a file a cut
    // recording.
    const std::vector<Case> cases = {
        {"missing", {"a.krec", {}, "No such file or directory"}, "No such file or directory"},
        {"empty", {"a.krec", {}, ""}, "the file is empty"},
        {"cut in its signature", {"a.krec", {0x89, 'K', 'R'}, ""}, "cut short within its first 8"},
        {"a picture",
         {"a.krec", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, ""},
         "not a Kestrel recording"},
        {"a text", {"a.krec", Bytes("t,p1,p2\n0,1,2\n"), ""}, "not a Kestrel recording"},
        {"newer", {"a.krec", rec::EncodeHeaderFile(newer), ""}, "by a newer Kestrel"},
        {"header cut", {"a.krec", headerCut, ""}, "header is cut short or damaged"},
    };
    for (const Case& c : cases) {
        std::vector<RunPart> parts;
        parts.push_back(c.Part);
        const LoadedRun run = JoinRun(std::move(parts));
        EXPECT_FALSE(run.Usable()) << c.What;
        // With 0 as its second argument rfind looks at the start of the text only, so this asks
        // whether the error begins with the file's name.
        EXPECT_EQ(run.Error.rfind("a.krec: ", 0), 0u) << c.What << ": " << run.Error;
        EXPECT_NE(run.Error.find(c.Says), std::string::npos) << c.What << ": " << run.Error;
    }
}

// Cut anywhere after the header, a ride keeps every record before the cut,
// and those replay to the frame: the console stopped there, or the disk
// lost the rest.
TEST(RecordingRun, ACutAnywhereKeepsWhatCameBeforeIt) {
    RecordingBuilder b;
    b.Command(rec::Command::Start);
    b.Command(rec::Command::Prepare);
    b.Advance(300'000);
    b.Datagram(Pose);
    b.Advance(100'000);
    b.End(rec::Command::Exit);
    const std::vector<std::uint8_t> file = b.File();
    // The header's length is not assumed. Walking the records backwards from the end of the file
    // and taking off each size leaves the offset where the header ends, and collects the end of
    // each record in rising order. A header of 100 bytes with records of 20 and 30 gives the ends
    // 120 and 150 and leaves 100.
    std::vector<std::size_t> ends;
    std::size_t at = file.size();
    for (auto it = b.Records().rbegin(); it != b.Records().rend(); ++it) {
        ends.insert(ends.begin(), at);
        at -= it->size();
    }
    const std::size_t headerEnd = at;
    // Tries each length from the bare header up to and including the whole file. The uncut file
    // belongs to the loop because it is the one length at which the closing record is there and
    // the run counts as ended.
    for (std::size_t cut = headerEnd; cut <= file.size(); ++cut) {
        const LoadedRun run =
            RunOf({std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(cut))});
        ASSERT_TRUE(run.Usable()) << cut;
        // A record is kept when its last byte lies before the cut. With ends at 120 and 150, a cut
        // at 125 keeps one record and is damage, a cut at 120 keeps one and is not, and a cut at
        // the header's end keeps none and is not damage either.
        const auto whole = static_cast<std::size_t>(
            std::count_if(ends.begin(), ends.end(), [&](std::size_t e) { return e <= cut; }));
        const bool boundary = cut == headerEnd || std::count(ends.begin(), ends.end(), cut) == 1;
        EXPECT_EQ(run.Whole.Records.size(), whole) << cut;
        EXPECT_EQ(run.Damaged, !boundary) << cut;
        EXPECT_EQ(run.Ended, cut == file.size()) << cut;
        // No frame differs; a cut before the first frame has none to compare.
        const CheckVerdict v = CheckText(run.Whole, CheckRun(run));
        EXPECT_EQ(v.Ok, FrameRecords(run.Whole) > 0) << cut << ": " << v.Text;
        EXPECT_EQ(v.Text.find("differs"), std::string::npos) << cut << ": " << v.Text;
    }
}

// A run whose first parts were removed checks from the first part there
// when it begins with the controller's memory, as the console writes parts.
TEST(RecordingRun, ARunWithoutItsFirstPartsChecksFromTheControllersMemory) {
    RecordingBuilder b;
    b.Command(rec::Command::Start);
    b.Advance(120'000);
    b.Command(rec::Command::Prepare);
    b.Advance(2'600'000);
    // The index of the record appended next, the controller's memory. Taking it before the append
    // lets the test begin a part exactly on that record, or just after it.
    const std::size_t cut = b.Records().size();
    std::array<std::uint8_t, 4096> buf{};
    b.Append(std::span(buf).first(rec::PutResync(buf, b.Now(), b.controller().Memory())));
    for (int i = 0; i < 30; ++i) {
        // The height changes sign with each message, so the frames keep moving after the memory is
        // taken over. A replay that started from a wrong state would show it in the positions; a
        // platform at rest could hide it.
        b.Datagram(i % 2 ? Pose : "x+0000y+0000z-0300u+0000v+0000w+0000");
        b.Advance(33'000);
    }
    b.End(rec::Command::Close);
    const RecordedRun run = b.Result();

    // A single file whose header says part 3 and whose first record is the memory. This is what
    // the loader finds once parts 0 to 2 have been deleted, and the note below takes its numbers
    // from the header, not from the file's name.
    const LoadedRun late = RunOf({run.File(3, cut)});
    const CheckStart start = CheckStartOf(late);
    EXPECT_TRUE(start.Possible);
    EXPECT_EQ(start.Note,
              "parts 0..2 are missing: checked from part 3, which begins with the controller's "
              "memory");
    const rec::CheckResult check = CheckRun(late);
    EXPECT_TRUE(check.Ok()) << check.Problem;
    // After the memory the recording covers 30 rounds of 33 ms, 0.99 s in all, and only the frames
    // of that stretch are compared. The 2.72 s before the memory belong to the parts that are
    // gone.
    EXPECT_EQ(check.Frames, 20u);

    // Without the memory there is nowhere to start.
    const LoadedRun bare = RunOf({run.File(1, cut + 1)});
    const CheckStart none = CheckStartOf(bare);
    EXPECT_FALSE(none.Possible);
    EXPECT_NE(none.Why.find("part 0 is missing and part 1 does not begin"), std::string::npos)
        << none.Why;
    // A run that starts with part 0 needs no explanation, so its note stays empty.
    EXPECT_TRUE(CheckStartOf(RunOf({run.File()})).Note.empty());
}

// ---------------------------------------------------------------- the report

TEST(ReplayReport, SecondsAreExactWithADotWhateverTheLocale) {
    // The returned pointer refers to storage that a later setlocale call may overwrite, so the
    // name is copied before the loop below changes the locale.
    const char* before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before != nullptr ? before : "C";
    // A comma locale where the machine has one; the text must not follow it.
    for (const char* l : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, l) != nullptr) break;
    struct Case {
        std::int64_t Us;
        int Decimals;
        const char* Text;
    };
    // The cases cover the carry into the whole seconds (999,999 us to three decimals is 1.000), a
    // half rounded up (1,500 us is 0.002), a small negative value that must not print as -0.000,
    // and the smallest 64-bit number, whose sign cannot be turned round without overflow.
    for (const Case& c :
         {Case{0, 6, "0.000000"}, Case{1'234'567, 6, "1.234567"}, Case{-5, 6, "-0.000005"},
          Case{999'999, 3, "1.000"}, Case{1'500, 3, "0.002"}, Case{-400, 3, "0.000"},
          Case{3'600'000'000, 0, "3600"}, Case{INT64_MIN, 6, "-9223372036854.775808"}})
        EXPECT_EQ(SecondsText(c.Us, c.Decimals), c.Text) << c.Us;
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, saved.c_str());
}

// The table fixes which fact wins when several hold. An emergency stop frame goes before all else,
// even with a ramp under way; a self-test hides the rise ramp it runs on; an active ramp goes
// before prepared. With no ramp, a silent watch still reads as park, because the platform stays
// parked after the ramp has ended.
TEST(ReplayReport, StateWordFollowsTheFrameFacts) {
    struct Case {
        rec::FrameType Type;
        bool Prepared, RampActive, SelfTest;
        RampKind Ramp;
        MotionWatch Watch;
        const char* Word;
    };
    using R = RampKind;
    using W = MotionWatch;
    using T = rec::FrameType;
    const std::vector<Case> cases = {
        {T::Position, false, false, false, R::None, W::Off, "unprepared"},
        {T::Position, true, false, false, R::None, W::Watching, "prepared"},
        {T::Position, true, true, false, R::Prepare, W::Idle, "prepare-ramp"},
        {T::Position, false, true, false, R::Rise, W::Off, "rise-ramp"},
        {T::Position, false, true, false, R::Fall, W::Off, "fall-ramp"},
        {T::Position, true, true, false, R::Park, W::Silent, "park"},
        {T::Position, true, false, false, R::None, W::Silent, "park"},
        {T::Position, false, true, true, R::Rise, W::Off, "self-test"},
        {T::EStop, true, true, false, R::Rise, W::Off, "estop"},
        {T::EStopRelease, false, false, false, R::None, W::Off, "estop-release"},
    };
    for (const Case& c : cases) {
        rec::FrameRecord f;
        f.Type = c.Type;
        f.Facts.Prepared = c.Prepared;
        f.Facts.RampActive = c.RampActive;
        f.Facts.SelfTest = c.SelfTest;
        f.Facts.Ramp = c.Ramp;
        f.Facts.Watch = c.Watch;
        EXPECT_EQ(FrameState(f), c.Word) << c.Word;
    }
}

// Two rides: the first with a game, a silence and the game back, ended by
// fall; the second with an emergency stop, an exit whose read-back failed
// (the window stays, the ride goes on) and one that closed it.
struct TwoRides {
    RecordingBuilder B;
    // Microseconds on the recording's own clock. The moments of commands are noted from Now() just
    // before each command; Silent and Resumed are for the controller to decide and are read back
    // from the finished records.
    std::int64_t Ride1 = 0, Fall = 0, Silent = 0, Resumed = 0, Ride2 = 0, Estop = 0, Exit = 0;
    TwoRides() {
        // The steps depend on one another and on their lengths: the tests count these datagrams
        // and work out times from these pauses. A step added here changes the totals of the info
        // test, and a pause changed between the refused messages and the fall moves an expected
        // time.
        B.Command(rec::Command::Start);
        B.Advance(200'000);
        Ride1 = B.Now();
        B.Command(rec::Command::Prepare);
        B.Advance(3'000'000);
        for (int i = 0; i < 5; ++i) {
            B.Datagram(Pose);
            B.Advance(20'000);
        }
        B.Datagram("a0100b0200c0300d0400e0500f0600\r\n");
        B.Datagram("run");
        B.Datagram("x+0000", RecordingBuilder::Loopback, 5000,
                   static_cast<std::uint8_t>(DatagramReason::Length));
        B.Datagram("U0512d0300l1024r0000", RecordingBuilder::Loopback, 5000,
                   static_cast<std::uint8_t>(DatagramReason::Tag));
        B.Refused("run", 0x0A000009);
        B.Refused("stop", 0x0A000009);
        B.Advance(50'000);
        B.Advance(800'000); // the game falls silent: the platform parks
        B.Datagram(Pose);   // and comes back
        B.Advance(100'000);
        Fall = B.Now();
        B.Command(rec::Command::Fall);
        B.Advance(5'100'000);
        Ride2 = B.Now();
        B.Command(rec::Command::Prepare);
        B.Advance(500'000);
        Estop = B.Now();
        B.Command(rec::Command::EStop);
        B.Advance(100'000);
        B.Command(rec::Command::EStopRelease);
        B.Command(rec::Command::Exit, rec::ExitArgs(false, {}));
        B.Advance(100'000);
        Exit = B.Now();
        B.Command(rec::Command::Exit, rec::ExitArgs(true, {}));
        B.End(rec::Command::Exit);
        // Reads the events from the sealed bytes: the kind is at offset 4, the time starts at 5
        // and the event code is at 13 and 14, low byte first. Four of the eight time bytes are
        // enough for a ride of about ten seconds; as a signed number they would hold up to some
        // 2,147 seconds. Were an event to occur twice, the later one would stay.
        for (const auto& r : B.Records()) {
            if (r[4] != static_cast<std::uint8_t>(rec::RecordKind::Event)) continue;
            const std::uint16_t code = static_cast<std::uint16_t>(r[13] | r[14] << 8);
            if (code == static_cast<std::uint16_t>(ControllerEvent::GameSilent))
                Silent = static_cast<std::int64_t>(r[5] | r[6] << 8 | r[7] << 16 | r[8] << 24);
            if (code == static_cast<std::uint16_t>(ControllerEvent::GameResumed))
                Resumed = static_cast<std::int64_t>(r[5] | r[6] << 8 | r[7] << 16 | r[8] << 24);
        }
    }
};

// The expected totals come from the script in TwoRides, and the check is asserted first so that
// the summary is not judged on a recording that does not replay. The start of a ride is its
// prepare command; its end is the command that really ended it, so the failed exit does not close
// the second ride.
TEST(ReplayReport, InfoCountsRidesDatagramsCommandsAndSafetyEvents) {
    const TwoRides s;
    const LoadedRun run = RunOf({s.B.File()});
    ASSERT_TRUE(run.Usable());
    ASSERT_TRUE(CheckRun(run).Ok());
    ASSERT_GT(s.Silent, 0);
    ASSERT_GT(s.Resumed, s.Silent);
    const InfoReport info = MakeInfo(run.Whole);

    ASSERT_EQ(info.Rides.size(), 2u);
    EXPECT_EQ(info.Rides[0].Start, s.Ride1);
    EXPECT_EQ(info.Rides[0].End, s.Fall);
    EXPECT_EQ(info.Rides[0].EndedBy, "fall");
    EXPECT_EQ(info.Rides[0].MotionMessages, 7u); // 5 + the raw one + the one back
    EXPECT_EQ(info.Rides[0].SafetyEvents, 3u);   // the refused sender, the park, the return
    EXPECT_EQ(info.Rides[1].Start, s.Ride2);
    EXPECT_EQ(info.Rides[1].End, s.Exit);
    EXPECT_EQ(info.Rides[1].EndedBy, "exit");
    EXPECT_EQ(info.Rides[1].SafetyEvents, 2u);

    // All datagrams together: six poses, one raw message, one run, two dropped and two refused.
    // Refused ones have their own counter and are not among the dropped, whose reasons are length
    // and tag.
    EXPECT_EQ(info.Datagrams, 12u);
    EXPECT_EQ(info.ByKind[static_cast<std::size_t>(MessageKind::SixAxisPose)], 6u);
    EXPECT_EQ(info.ByKind[static_cast<std::size_t>(MessageKind::SixAxis)], 1u);
    EXPECT_EQ(info.ByKind[static_cast<std::size_t>(MessageKind::Run)], 1u);
    EXPECT_EQ(info.ByKind[static_cast<std::size_t>(MessageKind::Dropped)], 2u);
    EXPECT_EQ(info.DroppedBy[static_cast<std::size_t>(DatagramReason::Length)], 1u);
    EXPECT_EQ(info.DroppedBy[static_cast<std::size_t>(DatagramReason::Tag)], 1u);
    EXPECT_EQ(info.Refused, 2u);
    EXPECT_EQ(info.Commands[static_cast<std::size_t>(rec::Command::Prepare)], 2u);
    EXPECT_EQ(info.Commands[static_cast<std::size_t>(rec::Command::Exit)], 2u);
    EXPECT_EQ(info.EstopFrames, 1u);
    EXPECT_EQ(info.ReleaseFrames, 1u);
    EXPECT_EQ(info.EndedBy, "exit");

    std::vector<std::pair<std::int64_t, std::string>> safety;
    for (const TimelineEntry& e : info.Timeline)
        if (e.Safety) safety.emplace_back(e.T, e.What);
    // The refused messages came 950 ms before the fall: pauses of 50, 800 and 100 ms lie between.
    // The list is compared whole and in order, so a safety entry too many fails as surely as one
    // that is missing.
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {s.Fall - 950'000, "motion messages from 10.0.0.9 refused: not among AllowedSenders"},
        {s.Silent, "park (signal lost)"},
        {s.Resumed, "restore (signal back)"},
        {s.Estop, "emergency stop"},
        {s.Estop + 100'000, "emergency stop release"},
    };
    EXPECT_EQ(safety, expected);

    const std::string text = InfoText(run, info);
    for (const char* line :
         {"rides       2", "ended by fall: 7 motion messages, 3 safety events",
          "by kind: six-axis pose 6, six-axis raw 1, run 1", "dropped: 2 (length 1, tag 1)",
          "refused: 2", ", ended by exit", "! park (signal lost)"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(ReplayReport, CheckNamesTheFirstDifferingFrameAndWhatCameBefore) {
    const RecordedRun b = SampleRide(true);
    const LoadedRun good = RunOf({b.File()});
    const CheckVerdict ok = CheckText(good.Whole, CheckRun(good));
    EXPECT_TRUE(ok.Ok);
    EXPECT_EQ(ok.Text, std::to_string(FrameRecords(good.Whole)) + " frames, 0 differ\n");

    // The 60th frame, amid the game, with actuator 3's low byte one higher, as a disk or a
    // changed controller would have it.
    RecordedRun changed = b;
    // Finds the 60th frame record. The kind is tested first, so the counter moves on frames alone,
    // and a non-zero index ends the search. Index 0 can mean not found because the ride's 60th
    // frame cannot be its first record.
    std::size_t frames = 0, at = 0;
    for (std::size_t i = 0; i < changed.Records.size() && at == 0; ++i)
        if (changed.Records[i][4] == static_cast<std::uint8_t>(rec::RecordKind::Frame) &&
            ++frames == 60)
            at = i;
    ASSERT_GT(at, 0u);
    std::vector<std::uint8_t>& frame = changed.Records[at];
    // A frame record ends with the 50 bytes that were sent, followed by the four of the checksum,
    // so counting from the back finds the frame without knowing the length of the fields before
    // it.
    const std::size_t byte = frame.size() - 4 - 50 + 31; // offset 31 of the frame: actuator 3
    ++frame[byte];
    Reseal(frame);
    const LoadedRun bad = RunOf({changed.File()});
    const rec::CheckResult result = CheckRun(bad);
    ASSERT_TRUE(result.First);
    EXPECT_EQ(result.First->Record, at);
    // The check stops at the first difference, so it has compared 60 frames and not the whole
    // ride. A frame that differs would make those after it hard to judge.
    EXPECT_EQ(result.Frames, 60u);
    const CheckVerdict v = CheckText(bad.Whole, result);
    EXPECT_FALSE(v.Ok);
    EXPECT_EQ(v.Text.rfind("60 frames, 1 differs: the first at " +
                               SecondsText(bad.Whole.Records[at].T) + " s",
                           0),
              0u)
        << v.Text;
    EXPECT_NE(v.Text.find("bytes that differ: 31\n"), std::string::npos) << v.Text;
    EXPECT_NE(v.Text.find("  recorded  position frame: "), std::string::npos);
    EXPECT_NE(v.Text.find("  replayed  position frame: "), std::string::npos);
    EXPECT_NE(v.Text.find("before it:\n"), std::string::npos);
    EXPECT_NE(v.Text.find("datagram  six-axis pose  127.0.0.1:5000  36 bytes  x+0000y+0000z"),
              std::string::npos)
        << v.Text;

    // A datagram recorded as a kind the parser does not make of it now.
    RecordedRun misread = b;
    for (auto& r : misread.Records)
        if (r[4] == static_cast<std::uint8_t>(rec::RecordKind::Datagram)) {
            // Offset 20 holds the message kind: four bytes of length, one of record kind, eight of
            // time, and seven more of the datagram's fields come before it. The text itself stays
            // a valid pose, so the kind stored and the kind parsed now disagree. Changing the
            // first datagram is enough, hence the break.
            r[4 + 1 + 8 + 4 + 2 + 1] = static_cast<std::uint8_t>(MessageKind::Handle);
            Reseal(r);
            break;
        }
    const LoadedRun otherwise = RunOf({misread.File()});
    const CheckVerdict p = CheckText(otherwise.Whole, CheckRun(otherwise));
    EXPECT_FALSE(p.Ok);
    EXPECT_NE(p.Text.find("was recorded as handle and is read now as six-axis pose"),
              std::string::npos)
        << p.Text;
}

// What a check cannot vouch for is no success: a killed run's last frame is
// compared like any other, records not kept are counted each by its own
// kind, and records of unknown kinds or a recording without a frame fail.
TEST(ReplayReport, CheckVouchesOnlyForWhatItCompared) {
    // Killed: no End record, and its very last record a frame, changed.
    RecordedRun killed = SampleRide(false);
    // The point of the case depends on this: without a closing record the ride's last record must
    // be a frame, otherwise the edit below would change something else.
    ASSERT_EQ(killed.Records.back()[4], static_cast<std::uint8_t>(rec::RecordKind::Frame));
    std::vector<std::uint8_t>& last = killed.Records.back();
    ++last[last.size() - 4 - 50 + 31];
    Reseal(last);
    const LoadedRun k = RunOf({killed.File()});
    ASSERT_FALSE(k.Ended);
    const rec::CheckResult kr = CheckRun(k);
    ASSERT_TRUE(kr.First) << "the last frame of a killed run is compared";
    EXPECT_EQ(kr.First->Record, k.Whole.Records.size() - 1);

    // 17 datagrams not kept, the controller's memory taken over once.
    RecordingBuilder b;
    b.Command(rec::Command::Start);
    b.Command(rec::Command::Prepare);
    b.Advance(2'600'000);
    std::array<std::uint8_t, 4096> buf{};
    // The order matters. The count of lost datagrams comes first and the controller's memory after
    // it, so the replay can take over the state that the lost messages led to. That is why the
    // verdict can still be good, while its text has to mention both.
    b.Append(std::span(buf).first(rec::PutDatagramsNotKept(buf, b.Now(), 17)));
    b.Append(std::span(buf).first(rec::PutResync(buf, b.Now(), b.controller().Memory())));
    b.Advance(200'000);
    b.End(rec::Command::Close);
    const LoadedRun n = RunOf({b.File()});
    const rec::CheckResult nr = CheckRun(n);
    EXPECT_EQ(nr.DatagramsNotKept, 17u);
    EXPECT_EQ(nr.Resyncs, 1u);
    const CheckVerdict nv = CheckText(n.Whole, nr);
    EXPECT_TRUE(nv.Ok) << nv.Text;
    EXPECT_NE(nv.Text.find("(17 datagrams were not kept while the recorder's buffer was full; the "
                           "replay took over the controller's recorded memory 1 time)"),
              std::string::npos)
        << nv.Text;
    const std::string info = InfoText(n, MakeInfo(n.Whole));
    EXPECT_NE(info.find("  not kept: 17 (counted while the recorder's buffer was full; the "
                        "controller's memory was recorded after them 1 time)"),
              std::string::npos)
        << info;

    // Records of a kind a newer console added, amid a sound ride.
    RecordedRun newer = SampleRide(true);
    // length 11, kind 42, t = 1 s, two bytes, the checksum.
    std::vector<std::uint8_t> unknown{11, 0, 0, 0, 42, 0x40, 0x42, 0x0F, 0, 0,
                                      0,  0, 0, 7, 7,  0,    0,    0,    0};
    // The length of 11 counts the kind, eight bytes of time and two of content, but neither itself
    // nor the checksum, so the record is 4 + 11 + 4 = 19 bytes long. Its last four are zero until
    // the checksum is filled in here; a reader can then step over it by its length without knowing
    // the kind.
    Reseal(unknown);
    for (int i = 0; i < 3; ++i)
        newer.Records.insert(newer.Records.begin() + 40 + i, unknown);
    const LoadedRun u = RunOf({newer.File()});
    EXPECT_EQ(u.Whole.UnknownRecords, 3u);
    const rec::CheckResult ur = CheckRun(u);
    EXPECT_FALSE(ur.First) << "passed over, not taken for an input";
    const CheckVerdict uv = CheckText(u.Whole, ur);
    // No frame differs, yet the verdict is not good: an unknown record might have been an input
    // that the replay did not get, so agreement so far proves too little.
    EXPECT_FALSE(uv.Ok);
    EXPECT_NE(uv.Text.find("but 3 records are of kinds this program does not know"),
              std::string::npos)
        << uv.Text;
    EXPECT_NE(InfoText(u, MakeInfo(u.Whole))
                  .find("unknown     3 records of kinds this program does not know"),
              std::string::npos);

    // Nothing but unknown records: no frame, nothing compared.
    RecordedRun only{SampleRide().Head, {unknown, unknown}};
    const LoadedRun o = RunOf({only.File()});
    const CheckVerdict ov = CheckText(o.Whole, CheckRun(o));
    EXPECT_FALSE(ov.Ok);
    EXPECT_EQ(ov.Text.rfind("0 frames, 0 differ\nbut the recording holds no frame", 0), 0u)
        << ov.Text;
}

// Names and details are whatever a settings file or a game said: printed,
// they cannot move a terminal's cursor or retitle its window.
TEST(ReplayReport, InfoAndCheckPrintNoControlCharacters) {
    RecordingBuilder b;
    b.header().Seat = "bay\x1B[2J";
    // The text is split in two because a hex escape takes in as many hex digits as follow it:
    // joined up, \x07 and the e's of "eed" would be read as one number. The tab separates the
    // game's name from its program, and the summary shows the name alone.
    b.header().Games = {"sp\x1B]0;x\x07"
                        "eed\t/usr/bin/true"};
    b.Command(rec::Command::Start);
    b.Command(rec::Command::Prepare);
    b.Advance(200'000);
    b.Event(static_cast<std::uint16_t>(rec::SessionEvent::SenderRefused), "10.0.0.1\r\nforged");
    b.Datagram("x\x1B[1m");
    b.Advance(200'000);
    b.End(rec::Command::Close);
    const LoadedRun run = RunOf({b.File()});
    const std::string info = InfoText(run, MakeInfo(run.Whole));
    EXPECT_NE(info.find("seat \"bay\\x1B[2J\""), std::string::npos) << info;
    EXPECT_NE(info.find("games       sp\\x1B]0;x\\x07eed (the console's list)"), std::string::npos)
        << info;
    EXPECT_NE(info.find("sender refused: 10.0.0.1\\x0D\\x0Aforged"), std::string::npos) << info;
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // there and would fail the comparison, although they are no control characters.
    for (const char c : info)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

// ---------------------------------------------------------------- the CSV files

TEST(ReplayCsv, FramesFileHasOneRowPerFrameSent) {
    const TwoRides s;
    const LoadedRun run = RunOf({s.B.File()});
    const auto rows = ParseCsv(Collect(&WriteFramesCsv, run.Whole));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"t", "p1", "p2", "p3", "p4", "p5", "p6", "c1", "c2", "c3",
                                        "c4", "c5", "c6", "effects", "state"}));
    // Row 0 is the heading. Records that are no frames are passed over without moving on in the
    // table, so the assertion inside the loop catches a missing row and the comparison after it a
    // row too many.
    std::size_t row = 1;
    std::set<std::string> states;
    bool limited = false;
    for (const rec::Record& r : run.Whole.Records) {
        const auto f = rec::ReadFrame(r);
        if (!f) continue;
        ASSERT_LT(row, rows.size());
        const std::vector<std::string>& cells = rows[row++];
        ASSERT_EQ(cells.size(), 15u);
        EXPECT_EQ(cells[0], SecondsText(r.T));
        for (std::size_t a = 0; a < 6; ++a) {
            EXPECT_EQ(cells[1 + a], std::to_string(f->Facts.Sent[a]));
            EXPECT_EQ(cells[7 + a], std::to_string(f->Facts.Commanded[a]));
        }
        limited = limited || f->Facts.Sent != f->Facts.Commanded;
        if (f->Type == rec::FrameType::Position) {
            // The positions are also decoded from the bytes that were sent, so the table, the
            // recorded facts and the frame itself must agree. Stop and release frames have no
            // effects to decode, and their cell stays empty.
            const DecodedFrame d = DecodeFrame(f->Bytes);
            EXPECT_EQ(cells[13], std::to_string(d.Effects));
            EXPECT_EQ(d.Positions, f->Facts.Sent);
        } else {
            EXPECT_EQ(cells[13], "");
        }
        EXPECT_EQ(cells[14], FrameState(*f));
        states.insert(cells[14]);
    }
    EXPECT_EQ(row, rows.size());
    EXPECT_TRUE(limited) << "the speed limit held the sent positions back somewhere";
    // Each state the two rides pass through appears, and no other: neither a rise ramp nor a
    // self-test is part of the script. This guards against a loop that passes because the
    // recording held too little.
    EXPECT_EQ(states, (std::set<std::string>{"unprepared", "prepare-ramp", "prepared", "park",
                                             "fall-ramp", "estop", "estop-release"}));
}

TEST(ReplayCsv, TextCellsSurviveASpreadsheet) {
    struct Case {
        std::string Text, Cell;
    };
    // Three rules meet here. Commas and quotes are quoted as CSV asks; a first character of =, +,
    // - or @ gets an apostrophe, since a spreadsheet would read the cell as a formula; control
    // characters and bytes that are not valid UTF-8 are written as \x and two digits. Valid
    // Chinese text and a four-byte character pass unchanged.
    for (const Case& c : std::vector<Case>{
             {"plain text", "plain text"},
             {"a,b", "\"a,b\""},
             {"say \"hi\"", "\"say \"\"hi\"\"\""},
             {"=HYPERLINK(1)", "'=HYPERLINK(1)"},
             {"+1", "'+1"},
             {"-2", "'-2"},
             {"@x", "'@x"},
             {"line\r\nend\ttab", "line\\x0D\\x0Aend\\x09tab"},
             {"信号中断", "信号中断"},
             {"\xFF\xFE", "\\xFF\\xFE"},
             {"\xC0\xAF", "\\xC0\\xAF"},          // overlong '/'
             {"\xED\xA0\x80", "\\xED\\xA0\\x80"}, // a surrogate
             {"\xE4\xBF", "\\xE4\\xBF"},          // cut short
             {"\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80"},
         })
        EXPECT_EQ(CsvCell(c.Text), c.Cell) << c.Text;

    RecordingBuilder b;
    b.Command(rec::Command::Start);
    b.Datagram("x,\"=1\"\n\xFF", RecordingBuilder::Loopback, 5000,
               static_cast<std::uint8_t>(DatagramReason::Length));
    b.Refused("-run", 0x0A000009, 6000);
    b.Event(static_cast<std::uint16_t>(rec::SessionEvent::ControllerLinkDown),
            "Network is unreachable, \"192.168.15.255\"");
    b.Event(static_cast<std::uint16_t>(ControllerEvent::GameSilent), "信号中断");
    b.Command(rec::Command::Jog, rec::JogArgs(30, {true, false, true, false, false, true}));
    b.End(rec::Command::Close);
    const LoadedRun run = RunOf({b.File()});
    const std::string text = Collect(&WriteEventsCsv, run.Whole);
    const auto rows = ParseCsv(text);
    // The length column counts the bytes received, not the characters written: the first message
    // has 8 bytes although its escaped text is longer. It starts with x, so the = inside it needs
    // no apostrophe, whereas -run does. Jog flags 0, 2 and 5 are printed as actuators 1, 3 and 6.
    const std::vector<std::vector<std::string>> expected = {
        {"t", "type", "name", "sender", "length", "reason", "text"},
        {"0.000000", "command", "start", "", "", "", ""},
        {"0.000000", "datagram", "dropped", "127.0.0.1:5000", "8", "length", "x,\"=1\"\\x0A\\xFF"},
        {"0.000000", "datagram", "refused", "10.0.0.9:6000", "4", "sender not allowed", "'-run"},
        {"0.000000", "event", "controller link down", "", "", "",
         "Network is unreachable, \"192.168.15.255\""},
        {"0.000000", "event", "park (signal lost)", "", "", "", "信号中断"},
        {"0.000000", "command", "jog", "", "", "", "slider 30, actuators 1 3 6"},
        {"0.000000", "end", "close", "", "", "", ""},
    };
    EXPECT_EQ(rows, expected) << text;
}

// ---------------------------------------------------------------- times

// Times by the seat's own wall clock, found by the recording's start: a
// time of day on the recording's day (or the next, past midnight), a date
// and time in the recording's offset, or ISO 8601 with an offset of its own;
// seconds as before. Whatever lies outside the recording says its span.
TEST(ReplayTime, WallClockTimesAreFoundInTheRecording) {
    rec::Header h;
    h.StartedWallTime = "2026-12-16T23:50:00.250+01:00";
    h.StartedUnixUs = 1'797'461'400'250'000;  // 2026-12-16 22:50:00.25 UTC
    const std::int64_t lastT = 3'600'000'000; // an hour: past midnight
    struct Case {
        const char* Text;
        std::optional<std::int64_t> T; // nothing: refused with the span
        const char* Why;
    };
    // The recording starts a quarter of a second past 23:50, so 23:55 is 300 - 0.25 = 299.75 s
    // into it. 00:10:30 would lie before the start on the same day and is taken as the next day,
    // 1229.75 s in. 23:40 fits on neither day and is refused with the span.
    const Case cases[] = {
        {"12.5", 12'500'000, ""},
        {"23:55", 299'750'000, ""},
        {"23:50:00.250", 0, ""},
        {"00:10:30", 1'229'750'000, ""}, // the next day
        {"2026-12-16 23:55:00", 299'750'000, ""},
        {"2026-12-16T22:55:00Z", 299'750'000, ""},
        {"2026-12-17T00:55:00+02:00", 299'750'000, ""},
        {"2026-12-16T23:55:00.5+0100", 300'250'000, ""},
        {"23:40", std::nullopt,
         "23:40 is before the recording began: it spans 0.000 s to 3600.000 "
         "s, 2026-12-16 23:50:00 to 2026-12-17 00:50:00"},
        {"1e9", std::nullopt, "1e9 s is after the recording's end: it spans 0.000 s"},
        {"2026-12-18 00:00", std::nullopt, "is after the recording's end"},
    };
    for (const Case& c : cases) {
        const auto a = ParseTimeArgument(c.Text);
        ASSERT_TRUE(a) << c.Text;
        const ResolvedTime r = ResolveTime(*a, h, lastT);
        EXPECT_EQ(r.T, c.T) << c.Text << ": " << r.Why;
        EXPECT_NE(r.Why.find(c.Why), std::string::npos) << c.Text << ": " << r.Why;
    }
    // These fail as text, before any recording is looked at: an hour or minute out of range, a
    // date that does not exist (2026 is no leap year), an offset cut short, a dot with no digits
    // after it.
    for (const char* bad : {"-1", "24:00", "10:60", "10:42:30+1", "2026-13-01 10:00", "10.42.30",
                            "2026-02-29 10:00", "10:42:30.", "x"})
        EXPECT_FALSE(ParseTimeArgument(bad)) << bad;

    // A wall time without an offset (the first consoles'): the offset is
    // the one between it and the Unix time.
    h.StartedWallTime = "2026-12-16T23:50:00.250";
    // The wall clock says 23:50 and the Unix time is 22:50 UTC, so the offset comes out as 60
    // minutes. Ten minutes into the recording the clock stands at 00:00:00.25 on the next day, and
    // the text leaves out the fraction.
    EXPECT_EQ(ClockOf(h).OffsetMinutes, 60);
    EXPECT_EQ(WallText(ClockOf(h), 600'000'000), "2026-12-17 00:00:00");
}

// ---------------------------------------------------------------- list

TEST(ReplayList, GroupsPartsIntoRunsAndSaysWhatIsWrongWithEach) {
    // Only the last number of a name is the part. The name with -2-000 therefore belongs to a
    // second run of the same second and is not joined to the one without the -2. Runs come out
    // sorted by name and parts by number, whatever the order of the input.
    EXPECT_EQ(
        GroupRuns({"/r/seat-07-20261216T104230-001.krec", "/r/incident.krec",
                   "/r/kestrel-20261216T101500-4242-000.krec",
                   "/r/seat-07-20261216T104230-000.krec", "/r/seat-07-20261216T104230-2-000.krec"}),
        (std::vector<std::vector<std::string>>{
            {"/r/incident.krec"},
            {"/r/kestrel-20261216T101500-4242-000.krec"},
            {"/r/seat-07-20261216T104230-000.krec", "/r/seat-07-20261216T104230-001.krec"},
            {"/r/seat-07-20261216T104230-2-000.krec"}}));

    RecordingBuilder b;
    b.header().Seat = "seat-07";
    b.Command(rec::Command::Start);
    b.Command(rec::Command::Prepare);
    // The game's name is what stands before the colon. It is started again further down, with
    // another game in between, yet the line is expected to list it once, at the place of its first
    // start.
    b.Event(static_cast<std::uint16_t>(rec::SessionEvent::GameStarted), "正弦: profile none");
    b.Advance(600'000);
    b.Event(static_cast<std::uint16_t>(rec::SessionEvent::GameStarted), "B\x1B: profile none");
    b.Event(static_cast<std::uint16_t>(rec::SessionEvent::GameStarted), "正弦: profile none");
    b.Command(rec::Command::Fall);
    b.Advance(2'000'000);
    b.End(rec::Command::Close);
    const RecordedRun whole = b.Result();
    const std::size_t half = whole.Records.size() / 2;
    std::vector<std::uint8_t> torn = whole.File();
    torn.resize(torn.size() - 3);
    struct Case {
        const char* What;
        std::vector<std::vector<std::uint8_t>> Files;
        std::size_t Names; // the run's names found in the folder
        const char* Says;
        bool Problem;
    };
    // Names says how many files the folder holds for the run and Files what could be loaded. Three
    // names with one part joined leave "2 more parts not joined". A run with no end recorded is
    // mentioned but is no problem, since a console that was switched off leaves just that; torn,
    // missing or unjoined parts are.
    const Case cases[] = {
        {"whole",
         {whole.File()},
         1,
         "seat-07  2026-12-16 10:00:00 to 10:00:02  1 ride  games: 正弦, B\\x1B  10 kB  ok  "
         "run-000.krec",
         false},
        {"in two parts",
         {whole.File(0, 0, half), whole.File(1, half)},
         2,
         "ok  run-000.krec (2 parts)",
         false},
        {"torn", {torn}, 1, "  torn  ", true},
        {"its first parts removed", {whole.File(3, half)}, 1, "  parts 0..2 missing", true},
        {"a part not joined",
         {whole.File(0, 0, half)},
         3,
         "2 more parts not joined after part 0",
         true},
        {"no end", {whole.File(0, 0, half)}, 1, "  no end recorded  ", false},
        {"not a recording", {Bytes("hello")}, 1, "?  run-000.krec  not a Kestrel recording", true},
    };
    for (const Case& c : cases) {
        const LoadedRun run = RunOf(c.Files);
        const ListEntry e =
            ListEntryOf(std::vector<std::string>(c.Names, "run-000.krec"), run, "run-000.krec");
        EXPECT_NE(e.Line.find(c.Says), std::string::npos) << c.What << ": " << e.Line;
        EXPECT_EQ(e.Problem, c.Problem) << c.What << ": " << e.Line;
    }
}

// ---------------------------------------------------------------- send

TEST(ReplaySend, PlanSendsWhatTheParserTookAtTheRecordedSpacing) {
    // Ends with messages at 0.1, 0.2, 0.25, 0.3 and 0.4 s. Starting from 0.15 s drops the first,
    // and the third comes from a refused sender, which leaves three to send.
    RecordingBuilder b;
    b.Command(rec::Command::Start);
    b.Advance(100'000);
    b.Datagram(Pose); // before --from
    b.Advance(100'000);
    b.Datagram("run"); // 0.2 s: the first sent
    b.Advance(50'000);
    b.Refused(Pose, 0x0A000009);
    b.Advance(50'000);
    b.Datagram("x+0000"); // dropped, and sent again: the console drops it again
    b.Advance(100'000);
    std::array<std::uint8_t, 64> buf{};
    b.Append(std::span(buf).first(rec::PutDatagramsNotKept(buf, b.Now(), 17)));
    b.Datagram(Pose); // 0.4 s
    const LoadedRun run = RunOf({b.File()});

    const ReplaySendPlan plan = PlanReplaySend(run.Whole, 0.15, 2);
    ASSERT_EQ(plan.Datagrams.size(), 3u);
    EXPECT_EQ(plan.Datagrams[0].Message, "run");
    EXPECT_EQ(plan.Datagrams[1].Message, "x+0000");
    EXPECT_EQ(plan.Datagrams[2].Message, Pose);
    // Times count from the first message sent, not from the start asked for, so there is no wait
    // at the beginning. At double speed 0.2, 0.3 and 0.4 s become 0, 0.05 and 0.1 s. FirstT and
    // LastT stay in the recording's own microseconds.
    EXPECT_DOUBLE_EQ(plan.Datagrams[0].AtSeconds, 0);
    EXPECT_DOUBLE_EQ(plan.Datagrams[1].AtSeconds, 0.05);
    EXPECT_DOUBLE_EQ(plan.Datagrams[2].AtSeconds, 0.1);
    EXPECT_EQ(plan.FirstT, 200'000);
    EXPECT_EQ(plan.LastT, 400'000);
    EXPECT_EQ(plan.RefusedSkipped, 1u);
    EXPECT_EQ(plan.NotKept, 17u);
    const Schedule schedule = ScheduleOf(plan);
    ASSERT_EQ(schedule.Size(), 3u);
    EXPECT_EQ(schedule.At(2).Message, Pose);
}

TEST(ReplaySend, RefusesBroadcastAndMulticastDestinations) {
    const auto ip = [](unsigned a, unsigned b, unsigned c, unsigned d) {
        return static_cast<std::uint32_t>(a << 24 | b << 16 | c << 8 | d);
    };
    const std::vector<LocalNetwork> seat = {{ip(127, 0, 0, 1), ip(255, 0, 0, 0)},
                                            {ip(192, 168, 15, 1), ip(255, 255, 255, 0)},
                                            {ip(10, 1, 2, 3), ip(255, 255, 0, 0)},
                                            {ip(172, 16, 0, 1), 0xFFFFFFFFu}};
    struct Case {
        std::uint32_t To;
        bool TestNamespace;
        const char* Refusal; // empty: allowed
    };
    // The test namespace opens one single address, 192.168.15.255. The broadcast of another local
    // network and the one to every host stay refused even there, which the paired cases check.
    const std::vector<Case> cases = {
        {ip(127, 0, 0, 1), false, ""},
        {ip(10, 1, 7, 7), false, ""},
        {ip(192, 168, 15, 20), false, ""},
        {ip(192, 168, 1, 255), false, ""}, // not a network of this machine
        {ip(255, 255, 255, 255), false, "the broadcast to every host"},
        {ip(255, 255, 255, 255), true, "the broadcast to every host"},
        {ip(192, 168, 15, 255), false, "broadcast address of 192.168.15.0"},
        {ip(192, 168, 15, 255), true, ""},
        {ip(10, 1, 255, 255), false, "broadcast address of 10.1.0.0"},
        {ip(10, 1, 255, 255), true, "broadcast address of 10.1.0.0"},
        {ip(127, 255, 255, 255), false, "broadcast address of 127.0.0.0"},
        {ip(239, 1, 2, 3), false, "multicast"},
        {0, false, "no destination"},
    };
    for (const Case& c : cases) {
        const auto refusal = RefuseDestination(c.To, seat, c.TestNamespace);
        if (*c.Refusal == 0) {
            EXPECT_FALSE(refusal) << FormatIpv4(c.To) << ": " << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal) << FormatIpv4(c.To);
        EXPECT_NE(refusal->find(c.Refusal), std::string::npos) << *refusal;
    }
}

// ---------------------------------------------------------------- the command line

QStringList Args(std::initializer_list<const char*> words) {
    // The program's name takes the first place, as it does in the arguments of a real start, so
    // the parser can skip it.
    QStringList out{QStringLiteral("kestrel-replay")};
    for (const char* w : words)
        out << QString::fromUtf8(w);
    return out;
}

TEST(ReplayOptions, ReadsEachCommandsOptions) {
    auto p = ParseReplayArgs(Args({"info", "run-000.krec"}));
    ASSERT_TRUE(p.Options) << p.Error;
    EXPECT_EQ(p.Options->Command, ReplayCommand::Info);
    EXPECT_EQ(p.Options->File, "run-000.krec");

    p = ParseReplayArgs(Args({"export", "r.krec", "--csv", "f.csv", "--events=e.csv"}));
    ASSERT_TRUE(p.Options) << p.Error;
    EXPECT_EQ(p.Options->CsvPath, "f.csv");
    EXPECT_EQ(p.Options->EventsPath, "e.csv");

    // The option --to has two meanings: for send it is a host with an optional port, for plot
    // further down it is the end of the time span. Without a port, 1030 is used.
    p = ParseReplayArgs(
        Args({"send", "r.krec", "--to", "127.0.0.1:1031", "--speed", "2.5", "--from", "12"}));
    ASSERT_TRUE(p.Options) << p.Error;
    EXPECT_EQ(p.Options->Host, "127.0.0.1");
    EXPECT_EQ(p.Options->Port, 1031);
    EXPECT_DOUBLE_EQ(p.Options->Speed, 2.5);
    EXPECT_DOUBLE_EQ(p.Options->FromSeconds, 12);
    p = ParseReplayArgs(Args({"send", "r.krec", "--to", "seat-3"}));
    ASSERT_TRUE(p.Options) << p.Error;
    EXPECT_EQ(p.Options->Port, 1030);

    p = ParseReplayArgs(Args(
        {"plot", "r.krec", "--png", "p.png", "--from", "1.5", "--to", "9", "--size", "800x600"}));
    ASSERT_TRUE(p.Options) << p.Error;
    EXPECT_EQ(p.Options->PngPath, "p.png");
    EXPECT_EQ(p.Options->PlotFrom, 1.5);
    EXPECT_EQ(p.Options->PlotTo, 9);
    EXPECT_EQ(p.Options->Width, 800);
    EXPECT_EQ(p.Options->Height, 600);

    // Help is answered before anything is required, so "plot --help" gets its text although
    // neither a recording nor --png is given.
    for (const auto& help : {Args({"--help"}), Args({"-h"}), Args({"plot", "--help"})}) {
        p = ParseReplayArgs(help);
        EXPECT_TRUE(p.Help);
        EXPECT_FALSE(p.HelpText.isEmpty());
    }
    EXPECT_TRUE(ParseReplayArgs(Args({"--version"})).Version);
}

TEST(ReplayOptions, RefusesWhatItCannotDo) {
    struct Case {
        QStringList Args;
        const char* Says;
    };
    // Each entry breaks one rule, and the message must name that rule. The port 70000 shows why
    // the range is tested before the number is narrowed: in 16 bits it would become 4464 and look
    // valid. A span from 5 to 5 is refused because it is empty, and 1e9x because characters are
    // left over after the number.
    const std::vector<Case> cases = {
        {Args({}), "no command"},
        {Args({"r.krec"}), "unknown command 'r.krec'"},
        {Args({"--csv", "x", "export", "r.krec"}), "the command comes first"},
        {Args({"show", "r.krec"}), "unknown command 'show'"},
        {Args({"info"}), "info needs a recording"},
        {Args({"check", "a.krec", "b.krec"}), "one recording at a time"},
        {Args({"info", "r.krec", "--csv", "x"}), "Unknown option 'csv'"},
        {Args({"export", "r.krec"}), "export needs --csv"},
        {Args({"export", "r.krec", "--csv", "x.csv", "--events", "x.csv"}), "the same file"},
        {Args({"export", "r.krec", "--csv", "x.csv", "--events", "-"}), "--events needs a file"},
        {Args({"send", "r.krec"}), "send needs --to"},
        {Args({"send", "r.krec", "--to", ":1030"}), "no host"},
        {Args({"send", "r.krec", "--to", "h:0"}), "port must be 1..65535"},
        {Args({"send", "r.krec", "--to", "h:70000"}), "port must be 1..65535"},
        {Args({"send", "r.krec", "--to", "h", "--speed", "0"}), "above 0 and at most 1000"},
        {Args({"send", "r.krec", "--to", "h", "--speed", "1001"}), "above 0 and at most 1000"},
        {Args({"send", "r.krec", "--to", "h", "--from", "-1"}), "0 or more seconds"},
        {Args({"send", "r.krec", "--to", "h", "--png", "x"}), "Unknown option 'png'"},
        {Args({"plot", "r.krec"}), "plot needs --png"},
        {Args({"plot", "r.krec", "--png", "p", "--from", "5", "--to", "5"}), "after --from"},
        {Args({"plot", "r.krec", "--png", "p", "--to", "1e9x"}), "0 or more seconds"},
        {Args({"plot", "r.krec", "--png", "p", "--from", "25:00:00"}), "or a wall-clock time"},
        {Args({"plot", "r.krec", "--png", "p", "--from", "2026-02-30 10:00"}), "wall-clock"},
        {Args({"plot", "r.krec", "--png", "p", "--from", "10:42:30+1"}), "wall-clock"},
        {Args({"list", "a", "b"}), "one folder at a time"},
        {Args({"plot", "r.krec", "--png", "p", "--size", "100x100"}), "400..8000 by 300..8000"},
        {Args({"plot", "r.krec", "--png", "p", "--size", "800"}), "WxH"},
    };
    for (const Case& c : cases) {
        const ReplayParse p = ParseReplayArgs(c.Args);
        EXPECT_FALSE(p.Options) << c.Args.join(' ').toStdString();
        EXPECT_NE(p.Error.find(c.Says), std::string::npos)
            << c.Args.join(' ').toStdString() << ": " << p.Error;
    }
}

// ---------------------------------------------------------------- the picture

class PlotCommand : public testing::Test {
  protected:
    // Drawing text needs a QGuiApplication, and a process may have one at a time, so one that is
    // already there is used. The platform must be set before it is created, and offscreen makes a
    // display unnecessary. Qt keeps references to argc and argv, so they are static like the
    // application itself.
    static void SetUpTestSuite() {
        if (QGuiApplication::instance() != nullptr) return;
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "replay_plot_test";
        static char* argv[] = {name, nullptr};
        static QGuiApplication app(argc, argv);
    }
};

// The span runs from the first prepare to the fall, both ends included, since the commands on the
// edges must appear as marks. The refused sender lies inside the span but gets no mark, and the
// emergency stop of the second ride lies outside it.
TEST_F(PlotCommand, ShowsTheCommandedPositionsAndMarksTheIncidents) {
    const TwoRides s;
    const LoadedRun run = RunOf({s.B.File()});
    const double from = static_cast<double>(s.Ride1) / 1e6, to = static_cast<double>(s.Fall) / 1e6;
    const ReplayPlot plot = MakeReplayPlot(run.Whole, from, to);
    ASSERT_FALSE(plot.Sent.empty());
    // Sent and commanded positions are paired by index, here and in the search below, so the two
    // lists must be equally long.
    EXPECT_EQ(plot.Sent.size(), plot.Extras.Commanded.size());
    EXPECT_GE(plot.Sent.front().AtSeconds, from);
    EXPECT_LE(plot.Sent.back().AtSeconds, to);
    EXPECT_EQ(plot.StrokeMin, 0);
    EXPECT_EQ(plot.StrokeMax, 20000);
    std::vector<std::pair<QString, PlotMark::What>> marks;
    for (const PlotMark& m : plot.Extras.Marks)
        marks.emplace_back(m.Label, m.Kind);
    const std::vector<std::pair<QString, PlotMark::What>> expected = {
        {"prepare", PlotMark::What::Command},
        {"park (signal lost)", PlotMark::What::Safety},
        {"restore (signal back)", PlotMark::What::Safety},
        {"fall", PlotMark::What::Command}};
    EXPECT_EQ(marks, expected);

    // Where the speed limit holds the sent positions back, the commanded one
    // shows faint on its own, and the sent one in full colour.
    std::size_t apart = plot.Sent.size();
    // Takes the first moment at which the two lines are more than 3,000 units of the 20,000 stroke
    // apart. Nearer together, one line could cover the pixels where the other is looked for. The
    // list's size stands for not found.
    for (std::size_t i = 0; i < plot.Sent.size() && apart == plot.Sent.size(); ++i)
        if (std::abs(plot.Sent[i].Positions[0] - plot.Extras.Commanded[i].Positions[0]) > 3000)
            apart = i;
    ASSERT_LT(apart, plot.Sent.size());
    const QSize size(1600, 1000);
    const QImage image = DrawReplayPlot(plot, "test", size);
    ASSERT_EQ(image.size(), size);
    // The layout is worked out from the same data and size as the picture, so its X and Y give the
    // pixels where a value was drawn.
    const PlotLayout l = LayoutFor(plot.Sent, plot.Extras, plot.StrokeMin, plot.StrokeMax, size);
    // Looks two pixels up and down and allows a total colour difference below 60 over the three
    // channels, because rounding and smoothed edges shift both a little.
    const auto colourNear = [&](double t, double v, QColor want) {
        for (int dy = -2; dy <= 2; ++dy) {
            const QColor got =
                image.pixelColor(static_cast<int>(l.X(t)), static_cast<int>(l.Y(v)) + dy);
            if (std::abs(got.red() - want.red()) + std::abs(got.green() - want.green()) +
                    std::abs(got.blue() - want.blue()) <
                60)
                return true;
        }
        return false;
    };
    const double t = plot.Sent[apart].AtSeconds;
    // All six actuators move alike here, so actuator 6's colours are on top.
    EXPECT_TRUE(colourNear(t, plot.Extras.Commanded[apart].Positions[5], CommandedColour(5)));
    EXPECT_TRUE(colourNear(t, plot.Sent[apart].Positions[5], ActuatorColour(5)));
}

// Frames whose send failed are drawn, but never as if they had left: a
// shaded stretch from the first of them to the next frame that left.
TEST_F(PlotCommand, FramesThatNeverLeftAreShadedApart) {
    RecordedRun ride = SampleRide(true);
    std::vector<double> frameTimes;
    std::size_t frames = 0;
    for (auto& r : ride.Records) {
        if (r[4] != static_cast<std::uint8_t>(rec::RecordKind::Frame)) continue;
        ++frames;
        // Counting from one, frames 21 to 40 are marked as not sent, which are indices 20 to 39 in
        // frameTimes. The shaded stretch therefore starts at index 20 and ends at index 40, the
        // first frame that left again.
        if (frames > 20 && frames <= 40) {
            r[4 + 1 + 8 + 1] = 101; // the send's errno: ENETUNREACH
            Reseal(r);
        }
    }
    const LoadedRun run = RunOf({ride.File()});
    for (const rec::Record& r : run.Whole.Records)
        if (r.Kind == rec::RecordKind::Frame) frameTimes.push_back(static_cast<double>(r.T) / 1e6);
    const ReplayPlot plot = MakeReplayPlot(run.Whole, std::nullopt, std::nullopt);
    EXPECT_EQ(plot.UnsentFrames, 20u);
    ASSERT_EQ(plot.Extras.Unsent.size(), 1u);
    EXPECT_DOUBLE_EQ(plot.Extras.Unsent[0].first, frameTimes[20]);
    EXPECT_DOUBLE_EQ(plot.Extras.Unsent[0].second, frameTimes[40]);

    const QSize size(1600, 1000);
    const QImage image = DrawReplayPlot(plot, "test", size);
    const PlotLayout l = LayoutFor(plot.Sent, plot.Extras, plot.StrokeMin, plot.StrokeMax, size);
    // The share of grey pixels along the top of the traces panel between two times.
    const auto grey = [&](double t0, double t1) {
        // Samples one row three pixels below the panel's upper edge and leaves out two pixels at
        // either end, where rounding could bring in the neighbouring stretch.
        const int y = static_cast<int>(l.Traces.top()) + 3;
        int n = 0, all = 0;
        for (int x = static_cast<int>(l.X(t0)) + 2; x < static_cast<int>(l.X(t1)) - 2; ++x, ++all) {
            const QColor c = image.pixelColor(x, y);
            // Grey means darker than the background with red and blue nearly equal, which keeps
            // the coloured traces from being counted.
            n += c.red() < 235 && std::abs(c.red() - c.blue()) < 12 ? 1 : 0;
        }
        return all == 0 ? 0.0 : static_cast<double>(n) / all;
    };
    // The limits of 0.8 and 0.2 leave room for other things drawn across the row. The second
    // stretch, of frames that did leave, shows that the shade belongs to the failed sends and is
    // not the panel's own colour.
    EXPECT_GT(grey(frameTimes[20], frameTimes[40]), 0.8);
    EXPECT_LT(grey(frameTimes[60], frameTimes[80]), 0.2);
}

} // namespace
} // namespace kestrel::tools
