// The recording format: every kind of record reads back as written, a file
// cut anywhere keeps every record before the cut, and foreign or newer
// files are refused with their reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/recording.h"
#include "core/replay.h"

namespace kestrel::rec {
namespace {

// AppendSealed adds to the end of the vector it is given, so starting from an empty one yields a
// single record's sealed bytes, ready to be joined to a file.
std::vector<std::uint8_t> Sealed(std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> out;
    AppendSealed(out, record);
    return out;
}

// A small file with one record of every kind.
struct Sample {
    Header Head;
    ControllerMemory Memory;
    std::vector<std::uint8_t> File;
    std::vector<std::size_t> Ends; // where each record after the header ends

    // The order of the add calls fixes the index by which the tests reach each record: 0 the pose,
    // 1 the refused datagram, 2 the count not kept, 3 the jog, 4 the tick, 5 the frame, 6 the
    // controller's datagram, 7 the event, 8 the resync, 9 the end. Moving or inserting one shifts
    // those indexes and makes the file differ from the kept version-1 sample.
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
        // The first entry has a tab in its middle and characters outside ASCII, the second ends in
        // its tab. A header that split or trimmed its entries would lose something here.
        Head.Games = {"正弦\tkestrel-send --rate 60", "B\t"};
        File = EncodeHeaderFile(Head);
        Memory.Commanded = {1, 2, 3, 4, 5, -6};
        Memory.Inputs.PoseW = -1024;
        Memory.Pose.YawAngle = -0.5235987;
        Memory.Effects.Effect1Counter = 7;
        Memory.State.Ramp = RampKind::Park;
        // The number needs more than 32 bits, so a field stored at that width would read back
        // wrong.
        Memory.LastGameMotionMs = 123456789012;
        Memory.SelfTestFallNext = true;
        Memory.Window.Before = {7, 7, 7, 7, 7, 7};
        NoteInWindow(Memory.Window, 123456789000, {8, 9, 10, 11, 12, -13});
        // One scratch buffer serves every record: each Put call writes from its start and returns
        // the length, so add has to copy those bytes into File before the next call overwrites
        // them.
        std::array<std::uint8_t, 1024> buf{};
        // ASSERT_GT needs a function that returns void, which this lambda is and a constructor is
        // not. When it fails it leaves only the lambda: the record is missing from File and Ends,
        // and the constructor goes on.
        const auto add = [&](std::size_t n) {
            ASSERT_GT(n, 0u);
            const auto sealed = Sealed(std::span(buf).first(n));
            File.insert(File.end(), sealed.begin(), sealed.end());
            Ends.push_back(File.size());
        };
        const std::string pose = "x+0010y-0020z+0500u-0200v+0100w-0030";
        // The span points into the string and copies nothing. A temporary made from a literal
        // still lives long enough, because it lasts until the whole add statement has finished.
        const auto bytes = [](const std::string& t) {
            return std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
        };
        // The address is a number with its first part in the highest byte: 0x7F000001 is
        // 127.0.0.1.
        add(PutDatagram(buf, 10, 0x7F000001, 5000, DatagramFate::Handled, MessageKind::SixAxisPose,
                        0, bytes(pose)));
        add(PutDatagram(buf, 11, 0x0A000009, 6000, DatagramFate::Refused, MessageKind::Dropped, 0,
                        bytes("run")));
        add(PutDatagramsNotKept(buf, 12, 4000));
        add(PutCommand(buf, 13, Command::Jog,
                       JogArgs(30, {true, false, true, false, false, true})));
        add(PutTick(buf, 50'000, 2));
        // RampActive is left unset while Prepared and SelfTest are set, so the reading test can
        // tell a mixed-up flag from a right one.
        FrameFacts f;
        f.SendError = 101;
        f.Sent = {10000, 10000, 10000, 10000, 10000, -1};
        f.Commanded = {20000, 0, 0, 0, 0, 0};
        f.Prepared = true;
        f.SelfTest = true;
        f.Ramp = RampKind::Rise;
        f.Watch = MotionWatch::Silent;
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
    // The records point into the bytes they were read from, so the sample has to outlive the
    // recording.
    const Recording r = ReadRecording(s.File);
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
    // The lines below index records 0 to 9 directly, so a wrong count has to end the test here.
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
    // The comparison is exact. An angle that went through text with six digits would come back as
    // -0.523599 and fail.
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
    // With ten records this is Ends[5], the end of the frame, so the cuts run byte by byte through
    // the last four records and up to the full length.
    const std::size_t from = s.Ends[s.Ends.size() - 5];
    for (std::size_t cut = from; cut <= s.File.size(); ++cut) {
        const Recording r = ReadRecording(std::span(s.File).first(cut));
        // Counts the ends at or before the cut. A cut exactly at Ends[6] gives 7, one byte less
        // gives 6; lower_bound would miss the record that ends right at the cut.
        const auto whole = static_cast<std::size_t>(
            std::upper_bound(s.Ends.begin(), s.Ends.end(), cut) - s.Ends.begin());
        ASSERT_EQ(r.Records.size(), whole) << "cut at " << cut;
        // A cut between two records leaves no partial one, so it is no trouble even when the end
        // record is gone, as at Ends[8].
        const bool boundary = std::find(s.Ends.begin(), s.Ends.end(), cut) != s.Ends.end();
        EXPECT_EQ(r.Trouble, boundary ? Recording::Problem::None : Recording::Problem::Torn)
            << "cut at " << cut;
        // SoundBytes is where the last whole record stops, so the bytes of a partial one are not
        // counted.
        EXPECT_EQ(r.SoundBytes, whole == 0 ? from : s.Ends[whole - 1]) << "cut at " << cut;
    }
}

TEST(RecordingFormat, ADamagedRecordEndsTheSoundPart) {
    Sample s;
    // Ends[3] is the end of the jog and so the first byte of the tick. One flipped bit must be
    // noticed, and the five intact records after the tick are given up with it.
    s.File[s.Ends[3] + 9] ^= 0x01; // inside the tick's record
    const Recording r = ReadRecording(s.File);
    EXPECT_EQ(r.Trouble, Recording::Problem::Torn);
    EXPECT_EQ(r.Records.size(), 4u);
    // A cut and a damaged record both report Torn; the wording of Why tells them apart.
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
    // The signature is whole but the header breaks off after ten bytes: the file is known as a
    // recording, yet there is nothing to read it by.
    EXPECT_EQ(ReadRecording(std::span(s.File).first(Signature.size() + 10)).Trouble,
              Recording::Problem::NoHeader);
    Header newer = s.Head;
    newer.Format = FormatVersion + 1;
    // The encoded bytes are a temporary that is gone after this statement, so the checks below use
    // Trouble and Why and leave the records alone.
    const Recording r = ReadRecording(EncodeHeaderFile(newer));
    EXPECT_EQ(r.Trouble, Recording::Problem::Newer);
    // The text names the file's own format, here 1 + 1 = 2, so this expectation moves when
    // FormatVersion is raised.
    EXPECT_NE(r.Why.find("format 2"), std::string::npos) << r.Why;
}

// A version-1 file made when the format was new: whatever the code becomes,
// it must keep reading it exactly. (tests/core/data/v1-sample.krec is the
// Sample above, written once.)
std::vector<std::uint8_t> KeptFile(const std::string& name) {
    std::ifstream in(std::string(KESTREL_SOURCE_DIR) + "/tests/core/data/" + name,
                     std::ios::binary);
    // EXPECT_TRUE is used because an ASSERT cannot return from a function with a result. A missing
    // file is reported and yields an empty vector.
    EXPECT_TRUE(in) << "tests/core/data/" << name << " is missing";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RecordingFormat, Version1FilesStayReadable) {
    const std::vector<std::uint8_t> kept = KeptFile("v1-sample.krec");
    // Being set is enough, even to an empty value. The sample in the source tree is then
    // overwritten.
    if (std::getenv("KESTREL_WRITE_SAMPLE_RECORDING")) {
        // Only for a deliberate change of what version 1 writes.
        const auto file = Sample().File;
        std::ofstream(std::string(KESTREL_SOURCE_DIR) + "/tests/core/data/v1-sample.krec",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        // Skipping returns from the test. Without that, the comparison below would use the old
        // bytes, which were read before the write.
        GTEST_SKIP() << "tests/core/data/v1-sample.krec written";
    }
    // Checks the writer byte for byte, while the rest of the test checks the reader; as an EXPECT
    // it lets both report.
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
    // The file holds no window, so ReadResync has to fill one in: no entries, and the position
    // before them taken from Sent.
    EXPECT_EQ(m->Window.Count, 0u);
    EXPECT_EQ(m->Window.Before, m->Sent);
}

} // namespace
} // namespace kestrel::rec
