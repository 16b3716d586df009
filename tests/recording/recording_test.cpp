// The recording format: every kind of record reads back as written, a file
// cut anywhere keeps every record before the cut, and foreign or newer
// files are refused with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "recording/recording.h"
#include "recording/replay.h"

namespace kestrel::rec {
namespace {

// Gives AppendSealed an empty vector, so the result is one sealed record by itself. Sample needs
// it that way because it inserts the record into File and notes the size after each one.
std::vector<std::uint8_t> Sealed(std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> out;
    AppendSealed(out, record);
    return out;
}

// A small file with one record of every kind.
struct Sample {
    Header Head;
    ControllerMemory Memory;
    // Header and sealed records in one run of bytes. Recordings read from it hold views into these
    // bytes, so the Sample has to outlive them.
    std::vector<std::uint8_t> File;
    // Ends[i] is the offset just past record i, and so also the offset where record i + 1 starts.
    // The cut and damage tests aim at single bytes through it.
    std::vector<std::size_t> Ends; // where each record after the header ends

    // The order and every value here are fixed. Tests pick records by index (3 is the command, 4
    // the tick, 5 the frame, 8 the resync), and Version1FilesStayReadable compares File byte for
    // byte with a kept file, so a new or changed record breaks both. For the same reason nothing
    // here may come from a clock or a random source.
    Sample() {
        Head.Program = "kestrel 1.0";
        Head.Seat = "seat-07";
        Head.StartedWallTime = "2026-12-16T14:32:10.123+01:00";
        Head.StartedUnixUs = 1'797'435'130'123'000;
        Head.ClockOriginUs = 987'654'321;
        MotionSettings s;
        s.MaxStepPulses = 150;
        s.AllowedSenders = " 10.0.0.1, 10.0.0.2 ";
        s.Recorder = true;
        Head.Settings = SettingsText(s);
        // One entry has text on both sides of its tab and the other ends in the tab, so a reader
        // that dropped an empty last part would fail the comparison of Games.
        Head.Games = {"正弦\tkestrel-send --rate 60", "B\t"};
        File = EncodeHeaderFile(Head);
        // The last axis is negative, so a writer or reader that loses the sign shows up in the
        // resync check.
        Memory.Commanded = {1, 2, 3, 4, 5, -6};
        Memory.Inputs.PoseW = -1024;
        Memory.Pose.YawAngle = -0.5235987;
        Memory.Effects.Effect1Counter = 7;
        Memory.State.Ramp = RampKind::Park;
        // Needs more than 32 bits: 123456789012 is far above 4294967295, so a time narrowed on the
        // way to the file would come back different.
        Memory.LastGameMotionMs = 123456789012;
        Memory.SelfTestFallNext = true;
        Memory.Window.Before = {7, 7, 7, 7, 7, 7};
        NoteInWindow(Memory.Window, 123456789000, {8, 9, 10, 11, 12, -13});
        std::array<std::uint8_t, 1024> buf{};
        // The Put functions fill buf and return how many bytes they used, and buf is used again
        // for every record, so each one is sealed and copied out before the next call overwrites
        // it. The lambda also gives ASSERT_GT a void function to return from, which a constructor
        // is not; when it fails, that record is left out and the constructor goes on.
        const auto add = [&](std::size_t n) {
            ASSERT_GT(n, 0u);
            const auto sealed = Sealed(std::span(buf).first(n));
            File.insert(File.end(), sealed.begin(), sealed.end());
            Ends.push_back(File.size());
        };
        const std::string pose = "x+0010y-0020z+0500u-0200v+0100w-0030";
        // A view, not a copy. For a temporary such as "run" the string lives until the end of the
        // full statement, long enough for the Put call inside it, but the span must not be stored
        // for later.
        const auto bytes = [](const std::string& t) {
            return std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
        };
        add(PutDatagram(buf, 10, 0x7F000001, 5000, DatagramFate::Handled, MessageKind::SixAxisPose,
                        0, bytes(pose)));
        add(PutDatagram(buf, 11, 0x0A000009, 6000, DatagramFate::Refused, MessageKind::Dropped, 0,
                        bytes("run")));
        add(PutDatagramsNotKept(buf, 12, 4000));
        add(PutCommand(buf, 13, Command::Jog,
                       JogArgs(30, {true, false, true, false, false, true})));
        add(PutTick(buf, 50'000, 2));
        // RampActive keeps its default while Ramp, Prepared and SelfTest are set. The read test
        // expects it to be false, which shows that the flags are kept apart and not worked out
        // from each other.
        FrameFacts f;
        f.SendError = 101;
        f.Sent = {10000, 10000, 10000, 10000, 10000, -1};
        f.Commanded = {20000, 0, 0, 0, 0, 0};
        f.Prepared = true;
        f.SelfTest = true;
        f.Ramp = RampKind::Rise;
        f.Watch = MotionWatch::Silent;
        // Fifty equal bytes cannot carry the different values in f, so the facts read back must
        // come from fields of their own and not from decoding the frame.
        const std::vector<std::uint8_t> frame(50, 0xAB);
        add(PutFrame(buf, 50'001, FrameType::Position, frame, f));
        add(PutControllerDatagram(buf, 60'000, 0xC0A80F02, bytes("ack-bytes")));
        add(PutEvent(buf, 61'000, 5, "信号中断"));
        add(PutResync(buf, 62'000, Memory));
        add(PutEnd(buf, 70'000, Command::Exit));
    }
};

TEST(RecordingFormat, EveryKindReadsBackAsWritten) {
    const Sample s;
    const Recording r = ReadRecording(s.File);
    // An assertion that stops the test, as everything after it relies on a readable header and on
    // records that can be indexed.
    ASSERT_EQ(r.Trouble, Recording::Problem::None) << r.Why;
    EXPECT_EQ(r.Head.Program, s.Head.Program);
    EXPECT_EQ(r.Head.Seat, "seat-07");
    EXPECT_EQ(r.Head.StartedWallTime, s.Head.StartedWallTime);
    EXPECT_EQ(r.Head.StartedUnixUs, s.Head.StartedUnixUs);
    EXPECT_EQ(r.Head.ClockOriginUs, s.Head.ClockOriginUs);
    EXPECT_EQ(r.Head.Settings, s.Head.Settings);
    EXPECT_EQ(r.Head.Games, s.Head.Games);
    const MotionSettings settings = RecordedSettings(r.Head);
    EXPECT_EQ(settings.MaxStepPulses, 150);
    EXPECT_EQ(settings.AllowedSenders, " 10.0.0.1, 10.0.0.2 ") << "blanks at the ends survive";
    EXPECT_TRUE(settings.Recorder);
    // Guards the fixed indices 0 to 9 used from here on.
    ASSERT_EQ(r.Records.size(), 10u);

    const auto d = ReadDatagram(r.Records[0]);
    ASSERT_TRUE(d);
    EXPECT_EQ(r.Records[0].T, 10);
    EXPECT_EQ(d->Ip, 0x7F000001u);
    EXPECT_EQ(d->Port, 5000);
    EXPECT_EQ(d->Kind, MessageKind::SixAxisPose);
    EXPECT_EQ(std::string(d->Bytes.begin(), d->Bytes.end()),
              "x+0010y-0020z+0500u-0200v+0100w-0030");
    EXPECT_EQ(ReadDatagram(r.Records[1])->Fate, DatagramFate::Refused);
    EXPECT_EQ(ReadNotKept(r.Records[2]), 4000u);
    const auto jog = ReadCommand(r.Records[3]);
    ASSERT_TRUE(jog);
    EXPECT_EQ(jog->Code, Command::Jog);
    const auto jogArgs = ReadJogArgs(jog->Args);
    ASSERT_TRUE(jogArgs);
    EXPECT_EQ(jogArgs->first, 30);
    EXPECT_EQ(jogArgs->second, (std::array<bool, 6>{true, false, true, false, false, true}));
    EXPECT_EQ(ReadTick(r.Records[4]), 2);
    const auto f = ReadFrame(r.Records[5]);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Facts.SendError, 101);
    EXPECT_EQ(f->Facts.Sent[5], -1) << "kept as a number, not the wire's ambiguous bytes";
    EXPECT_EQ(f->Facts.Commanded[0], 20000);
    EXPECT_TRUE(f->Facts.Prepared && f->Facts.SelfTest && !f->Facts.RampActive);
    EXPECT_EQ(f->Facts.Ramp, RampKind::Rise);
    EXPECT_EQ(f->Facts.Watch, MotionWatch::Silent);
    EXPECT_EQ(f->Bytes.size(), 50u);
    EXPECT_EQ(ReadControllerDatagram(r.Records[6])->Ip, 0xC0A80F02u);
    EXPECT_EQ(ReadEvent(r.Records[7])->Detail, "信号中断");
    const auto m = ReadResync(r.Records[8]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Commanded, s.Memory.Commanded);
    EXPECT_EQ(m->Inputs, s.Memory.Inputs);
    // Compared for exact equality, so the angle has to be stored without rounding; a short decimal
    // text form could fail here.
    EXPECT_EQ(m->Pose.YawAngle, s.Memory.Pose.YawAngle);
    EXPECT_EQ(m->Effects.Effect1Counter, 7);
    EXPECT_EQ(m->State.Ramp, RampKind::Park);
    EXPECT_EQ(m->LastGameMotionMs, 123456789012);
    EXPECT_TRUE(m->SelfTestFallNext);
    EXPECT_EQ(m->Window, s.Memory.Window);
    EXPECT_EQ(ReadEnd(r.Records[9]), Command::Exit);
    // A record read as another kind is refused, not misread.
    EXPECT_FALSE(ReadFrame(r.Records[0]));
    EXPECT_FALSE(ReadTick(r.Records[5]));
}

TEST(RecordingFormat, ACutAnywhereKeepsEveryRecordBeforeIt) {
    const Sample s;
    // With ten records this is Ends[5], the end of the frame. The loop then cuts at every byte of
    // the last four records: controller datagram, event, resync and end.
    const std::size_t from = s.Ends[s.Ends.size() - 5];
    for (std::size_t cut = from; cut <= s.File.size(); ++cut) {
        const Recording r = ReadRecording(std::span(s.File).first(cut));
        // Counts the ends that are at or before the cut. Since upper_bound finds the first end
        // greater than the cut, a cut exactly at Ends[6] gives 7 whole records, and so does a cut
        // one byte further on.
        const auto whole = static_cast<std::size_t>(
            std::upper_bound(s.Ends.begin(), s.Ends.end(), cut) - s.Ends.begin());
        ASSERT_EQ(r.Records.size(), whole) << "cut at " << cut;
        // A cut exactly between two records leaves nothing half written, so it reads without
        // trouble even though the End record is gone. A missing End is therefore no sign of a torn
        // file to this reader.
        const bool boundary = std::find(s.Ends.begin(), s.Ends.end(), cut) != s.Ends.end();
        EXPECT_EQ(r.Trouble, boundary ? Recording::Problem::None : Recording::Problem::Torn)
            << "cut at " << cut;
        // SoundBytes is where the last whole record ends, not where the file does: a cut in the
        // middle of record 7 gives Ends[6].
        EXPECT_EQ(r.SoundBytes, whole == 0 ? from : s.Ends[whole - 1]) << "cut at " << cut;
    }
}

TEST(RecordingFormat, ADamagedRecordEndsTheSoundPart) {
    Sample s;
    // The tick is record 4 and starts at Ends[3]. Its first four bytes are the length and the
    // fifth is the kind, so offset 9 lies behind both: the record keeps its size and kind, and the
    // damage has to be found by the checksum.
    s.File[s.Ends[3] + 9] ^= 0x01; // inside the tick's record
    const Recording r = ReadRecording(s.File);
    EXPECT_EQ(r.Trouble, Recording::Problem::Torn);
    // Records 0 to 3 stay. The intact ones after the tick are not picked up again, because reading
    // ends at the first record that fails.
    EXPECT_EQ(r.Records.size(), 4u);
    EXPECT_NE(r.Why.find("damaged"), std::string::npos) << r.Why;
}

TEST(RecordingFormat, ForeignNewerAndHeaderlessFilesAreRefused) {
    const Sample s;
    EXPECT_EQ(ReadRecording(std::vector<std::uint8_t>{}).Trouble,
              Recording::Problem::NotARecording);
    const std::string png = "\x89PNG\r\n\x1a\nrest";
    EXPECT_EQ(
        ReadRecording(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()))
            .Trouble,
        Recording::Problem::NotARecording);
    // The signature is whole, but the header record stops after its length and six more bytes. The
    // file is thus known as a recording, yet has no header to go by, which is a different answer
    // from NotARecording.
    EXPECT_EQ(ReadRecording(std::span(s.File).first(Signature.size() + 10)).Trouble,
              Recording::Problem::NoHeader);
    Header newer = s.Head;
    newer.Format = FormatVersion + 1;
    const Recording r = ReadRecording(EncodeHeaderFile(newer));
    EXPECT_EQ(r.Trouble, Recording::Problem::Newer);
    // The reason must name the format that was found. FormatVersion + 1 is 2 as long as
    // FormatVersion is 1, so this text has to move along when the version is raised.
    EXPECT_NE(r.Why.find("format 2"), std::string::npos) << r.Why;
}

// A header whose format or rules are no number is not read as the first:
// what follows it would be read by rules it may not have been written by.
TEST(RecordingFormat, AFormatOrRulesThatAreNoVersionAreRefused) {
    struct Case {
        const char* Text; // the header's text
        Recording::Problem Trouble;
        // A part of the message that has to appear. An empty text is found in any string, so those
        // rows test Trouble alone.
        const char* Why;
    };
    // A header that names no rules still reads, but one that names no format does not. A number
    // too high is Newer, while zero, words and trailing letters are NoHeader. The row with the
    // escape character also checks that a value taken from the file is made printable before it
    // goes into the message.
    const Case cases[] = {
        {"format=1\npart=0\n", Recording::Problem::None, ""},
        {"format=1\nrules=2\n", Recording::Problem::None, ""},
        {"format=0\n", Recording::Problem::NoHeader, "names format \"0\""},
        {"format=one\n", Recording::Problem::NoHeader, "names format \"one\""},
        {"format=1x\n", Recording::Problem::NoHeader, "names format \"1x\""},
        {"format=\x1B[2J\n", Recording::Problem::NoHeader, "names format \"\\x1B[2J\""},
        {"program=kestrel\n", Recording::Problem::NoHeader, "names no format"},
        {"format=1\nrules=0\n", Recording::Problem::NoHeader, "controller rules \"0\""},
        {"format=1\nrules=two\n", Recording::Problem::NoHeader, "controller rules \"two\""},
        {"format=1\nrules=3\n", Recording::Problem::Newer, "controller rules 3"},
    };
    for (const Case& c : cases) {
        // The header is put together by hand because Header holds the format as a number, so
        // EncodeHeaderFile could not write "one" or "1x", or leave the line out.
        std::vector<std::uint8_t> file(Signature.begin(), Signature.end());
        std::vector<std::uint8_t> record{0, 0, 0, 0, static_cast<std::uint8_t>(RecordKind::Header)};
        record.insert(record.end(), c.Text, c.Text + std::strlen(c.Text));
        // The length counts the kind byte and the text, but neither its own four bytes nor the
        // checksum that AppendSealed adds. For "format=1\npart=0\n" that is 1 + 16 = 17, stored
        // low byte first as 17, 0, 0, 0. It is filled in before sealing so that the record is
        // sealed with its final length.
        const auto length = static_cast<std::uint32_t>(record.size() - 4);
        for (std::size_t i = 0; i < 4; ++i)
            record[i] = static_cast<std::uint8_t>(length >> (8 * i));
        AppendSealed(file, record);
        const Recording r = ReadRecording(file);
        EXPECT_EQ(r.Trouble, c.Trouble) << c.Text << r.Why;
        EXPECT_NE(r.Why.find(c.Why), std::string::npos) << c.Text << r.Why;
    }
}

// Read a piece at a time as from a file: the same records as the whole
// bytes give, and a foreign or damaged file is not read past its trouble.
TEST(RecordingFormat, AStreamIsReadNoFurtherThanItsSoundRecords) {
    const Sample s;
    struct Case {
        const char* What;
        std::vector<std::uint8_t> File;
        // Kept as tight as each case allows: the signature for a foreign file, the end of the bad
        // record for a damaged one, and for trailing zeros just the four bytes of the next length,
        // since a length of zero has no room even for a kind.
        std::size_t ReadAtMost; // bytes the reader may ask for
        Recording::Problem Trouble;
        std::size_t Records;
    };
    std::vector<std::uint8_t> foreign(1 << 20, 0); // a sparse file's zeros
    std::vector<std::uint8_t> zeroLength = s.File;
    zeroLength.resize(zeroLength.size() + (1 << 20), 0);
    std::vector<std::uint8_t> damaged = s.File;
    // Two bytes before the end of record 3, in the checksum itself, so the contents are intact and
    // the record is still refused. Records 0 to 2 remain, which is the 3 expected below.
    damaged[s.Ends[3] - 2] ^= 1; // record 3's checksum
    const Case cases[] = {
        {"whole", s.File, s.File.size(), Recording::Problem::None, s.Ends.size()},
        {"a foreign file", foreign, Signature.size(), Recording::Problem::NotARecording, 0},
        {"zeros after the records", zeroLength, s.File.size() + 4, Recording::Problem::Torn,
         s.Ends.size()},
        {"a damaged record", damaged, s.Ends[3], Recording::Problem::Torn, 3},
        {"cut in a record", std::vector(s.File.begin(), s.File.begin() + s.Ends[5] - 3),
         s.Ends[5] - 3, Recording::Problem::Torn, 5},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        // Declared outside the call so that it is still alive when the payloads of r are compared
        // further down.
        std::vector<std::uint8_t> held;
        const Recording r = ReadRecordingFrom(
            [&](std::span<std::uint8_t> into) {
                // Hands over as much as is asked for, up to the end of the file, and 0 once
                // nothing is left. That makes the final value of at the number of bytes the reader
                // asked for and got, which is what ReadAtMost limits.
                const std::size_t n = std::min(into.size(), c.File.size() - at);
                std::copy_n(c.File.begin() + static_cast<std::ptrdiff_t>(at), n, into.begin());
                at += n;
                return n;
            },
            c.File.size(), held);
        EXPECT_EQ(r.Trouble, c.Trouble) << c.What << ": " << r.Why;
        EXPECT_EQ(r.Records.size(), c.Records) << c.What;
        EXPECT_LE(at, c.ReadAtMost) << c.What;
        // The size the reader was told, not what it read: the foreign file still reports its full
        // 1 MiB although reading stopped at the signature.
        EXPECT_EQ(r.FileBytes, c.File.size()) << c.What;
        if (c.Trouble == Recording::Problem::None || c.Trouble == Recording::Problem::Torn) {
            const Recording whole = ReadRecording(c.File);
            EXPECT_EQ(r.Why, whole.Why) << c.What;
            // A differing count is reported above without ending the test, so the loop keeps to
            // the shorter list and does not index past either one.
            for (std::size_t i = 0; i < std::min(r.Records.size(), whole.Records.size()); ++i)
                EXPECT_TRUE(std::ranges::equal(r.Records[i].Payload, whole.Records[i].Payload))
                    << c.What << " record " << i;
        }
    }
}

TEST(RecordingFormat, TextIsPrintedWithoutControlCharacters) {
    struct Case {
        std::string Text, Printed;
    };
    // Line breaks and tabs are escaped too, so a printed text stays on one line. A backslash is
    // doubled, or text that already spells out \x1B could not be told from an escaped byte. Bytes
    // that are no valid UTF-8, such as the cut-off E4 BF, are escaped one by one, while whole
    // characters like 座椅 pass through. Two literals are split because a hex escape takes in every
    // hex digit after it, and the b or the 31 would become part of it.
    for (const Case& c : std::vector<Case>{
             {"bay-2", "bay-2"},
             {"座椅 7", "座椅 7"},
             {"a\x1B]0;owned\x07"
              "b",
              "a\\x1B]0;owned\\x07b"},
             {"cr\rlf\ntab\tdel\x7F", "cr\\x0Dlf\\x0Atab\\x09del\\x7F"},
             {"back\\slash", "back\\\\slash"},
             {"\xC2\x9B"
              "31m",
              "\\xC2\\x9B31m"}, // C1 control: CSI
             {"\xFF\xC0\xAF", "\\xFF\\xC0\\xAF"},
             {"\xE4\xBF", "\\xE4\\xBF"},
         })
        EXPECT_EQ(PrintableText(c.Text), c.Printed) << c.Text;
}

// A version-1 file made when the format was new: whatever the code becomes,
// it must keep reading it exactly. (tests/recording/data/v1-sample.krec is the
// Sample above, written once.)
std::vector<std::uint8_t> KeptFile(const std::string& name) {
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/recording/data/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in) << "tests/recording/data/" << name << " is missing";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RecordingFormat, Version1FilesStayReadable) {
    const std::vector<std::uint8_t> kept = KeptFile("v1-sample.krec");
    if (std::getenv("KESTREL_WRITE_SAMPLE_RECORDING")) {
        // Only for a deliberate change of what version 1 writes.
        const auto file = Sample().File;
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before the test is skipped. Skipping also keeps the old bytes, read into kept above,
        // from being compared with the new ones.
        std::ofstream(std::string(KESTREL_SOURCE_DIR) + "/tests/recording/data/v1-sample.krec",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        GTEST_SKIP() << "tests/recording/data/v1-sample.krec written";
    }
    // Checks the writer, while the lines after it check the reader. Both are needed: if the two
    // changed together, a round trip would still pass although older files could no longer be
    // read.
    EXPECT_EQ(kept, Sample().File) << "the writer no longer writes what version 1 wrote";
    const Recording r = ReadRecording(kept);
    ASSERT_EQ(r.Trouble, Recording::Problem::None) << r.Why;
    ASSERT_EQ(r.Records.size(), 10u);
    EXPECT_EQ(r.Records[5].Kind, RecordKind::Frame);
    EXPECT_EQ(r.Records[5].T, 50'001);
    EXPECT_EQ(Crc32(std::span(reinterpret_cast<const std::uint8_t*>("123456789"), 9)), 0xCBF43926u)
        << "CRC-32 (IEEE) of the standard check string";
}

// The first recordings kept the controller's memory without the speed
// limit's window: they read, and the platform stands where they sent it.
TEST(RecordingFormat, MemoryWithoutTheSpeedWindowStillReads) {
    const std::vector<std::uint8_t> file = KeptFile("v1-sample-before-window.krec");
    const Recording r = ReadRecording(file); // its records point into the file
    ASSERT_EQ(r.Trouble, Recording::Problem::None) << r.Why;
    ASSERT_EQ(r.Records.size(), 10u);
    const auto m = ReadResync(r.Records[8]);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Commanded, (ActuatorPulses{1, 2, 3, 4, 5, -6}));
    // With no window in the record the reader fills one in: no entries, and Before set to the
    // pulses last sent, so the limit starts from where the platform stands and not from zero.
    EXPECT_EQ(m->Window.Count, 0u);
    EXPECT_EQ(m->Window.Before, m->Sent);
}

// A ride of every message kind, ramps, park, the speed limit, profiles and
// the intensity, after a restart, with three-axis messages in a stroke that
// does not hold 0, recorded by the console of the first controller rules
// (README.md beside it says how): every later console checks it to the
// frame, under the rules it names, whatever settings it has added since.
TEST(RecordingCompatibility, TheFirstRulesRideChecksToTheFrame) {
    const std::vector<std::uint8_t> file = KeptFile("rules1-every-kind.krec");
    const Recording kept = ReadRecording(file);
    ASSERT_EQ(kept.Trouble, Recording::Problem::None) << kept.Why;
    ASSERT_FALSE(kept.Records.empty());
    EXPECT_EQ(kept.Head.Rules, FirstRules);
    // Everything from the first record to the end of the file, with the header left off. Each case
    // puts its own header in front, which may be longer or shorter, and the recorded bytes stay
    // untouched. It is a view into file, which must stay alive.
    const std::span<const std::uint8_t> records =
        std::span(file).subspan(kept.Records.front().Offset);
    // Changes the first place where from occurs. If the text is not there the test fails, as the
    // case would otherwise check an unchanged header and seem to pass.
    const auto replace = [](std::string text, std::string_view from, std::string_view to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* What;
        // A plain function pointer, which a lambda converts to only when it captures nothing. That
        // is why replace is handed in as an argument.
        void (*Change)(Header&, const decltype(replace)&);
        bool Ok;
        // Compared as a whole list, so order counts. Each entry is the section and the name
        // without the value, and an unknown setting is reported without failing the check.
        std::vector<std::string> Unknown;
        const char* Problem;
    };
    const Case cases[] = {
        {"as recorded", [](Header&, const auto&) {}, true, {}, ""},
        {"a setting this console does not know, in a section it knows and in one it does not",
         [](Header& h, const auto& r) {
             h.Settings =
                 r(h.Settings, "[SAFETY]\n", "[SAFETY]\nTiltLimit=5\n") + "[FUTURE]\nKnob=\"on\"\n";
         },
         true,
         {"[SAFETY] TiltLimit", "[FUTURE] Knob"},
         ""},
        {"a setting at its default not named",
         [](Header& h, const auto& r) { h.Settings = r(h.Settings, "EFFECT2BIT=2\n", ""); },
         true,
         {},
         ""},
        {"a known setting whose value would run otherwise",
         [](Header& h, const auto& r) {
             // A number with a word after it. The check refuses a value that is not written back
             // the same as it was read, since the replay might then run with another limit than
             // the ride did.
             h.Settings = r(h.Settings, "MaxSum=18000", "MaxSum=18000 pulses");
         },
         false,
         {},
         "[PULSES] MaxSum=18000 pulses does not read back"},
        {"replayed under the current rules instead",
         [](Header& h, const auto&) { h.Rules = CurrentRules; },
         false,
         {},
         ""},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one case's change does not carry over into the next.
        Header head = kept.Head;
        c.Change(head, replace);
        std::vector<std::uint8_t> changed = EncodeHeaderFile(head);
        changed.insert(changed.end(), records.begin(), records.end());
        const Recording r = ReadRecording(changed);
        // Even the headers that fail the check must read without trouble: settings and rules are
        // judged by CheckRecording and not by the reader.
        ASSERT_EQ(r.Trouble, Recording::Problem::None) << c.What << ": " << r.Why;
        const CheckResult check = CheckRecording(r);
        EXPECT_EQ(check.Ok(), c.Ok) << c.What << ": " << check.Problem;
        EXPECT_EQ(check.UnknownSettings, c.Unknown) << c.What;
        EXPECT_NE(check.Problem.find(c.Problem), std::string::npos)
            << c.What << ": " << check.Problem;
        if (c.Ok) {
            // Ok alone would also hold for a check that stopped early without finding a
            // difference, so the full number of frames in the ride is required as well.
            EXPECT_EQ(check.Frames, 314u) << c.What;
        }
    }
    // Where the rules differ: three-axis messages outside a stroke holding 0.
    Header current = kept.Head;
    current.Rules = CurrentRules;
    std::vector<std::uint8_t> underCurrent = EncodeHeaderFile(current);
    underCurrent.insert(underCurrent.end(), records.begin(), records.end());
    const CheckResult differs = CheckRecording(ReadRecording(underCurrent));
    // First is set when a replayed frame differs from the recorded one. This makes sure that the
    // ride really reaches the point where the two sets of rules part; without it, the passes above
    // would not show that the rules named in the header are the ones applied.
    ASSERT_TRUE(differs.First);
    EXPECT_LT(differs.Frames, 314u);
}

} // namespace
} // namespace kestrel::rec
