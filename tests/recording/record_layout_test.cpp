// Every record kind written, read and written again: the reader takes back
// everything the writer put down, the optional tails of the controller's
// memory included, and a record cut before a tail reads as an older
// console's while one cut inside a tail is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "recording/recording.h"

namespace kestrel::rec {
namespace {

// Every field away from its default, so that one the layout forgot shows.
ControllerMemory FullMemory() {
    // The values differ from field to field where they can, so that two fields swapped between
    // writer and reader show up as well as one left out.
    ControllerMemory m;
    m.State = {3, 40, true, RampKind::Rise, true, 10, 4000, MotionWatch::Watching};
    m.Effects.EffectFlags = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    m.Effects.Effect1Counter = 9;
    m.Effects.Effect2Counter = -2;
    m.Effects.Effect1Number = 12;
    m.Effects.Effect2Number = 0;
    m.Inputs.HandleFront = 1;
    m.Inputs.HandleBack = 2;
    m.Inputs.HandleRight = 3;
    m.Inputs.HandleLeft = 4;
    m.Inputs.ThreeAxis = {5, 6, 7};
    m.Inputs.SixAxis = {8, 9, 10, 11, 12, 13};
    m.Inputs.PoseX = -14;
    m.Inputs.PoseY = 15;
    m.Inputs.PoseZ = 16;
    m.Inputs.PoseU = 17;
    m.Inputs.PoseV = 18;
    m.Inputs.PoseW = -19;
    m.Pose = {1.5, -2.25, 150.125, 0.1, -0.2, 0.3};
    m.Commanded = {100, 200, 300, 400, 500, 600};
    m.Sent = {101, 201, 301, 401, 501, 601};
    m.RampTarget = {-1, -2, -3, -4, -5, -6};
    m.RampIncrement = {7, 7, 7, 7, 7, -7};
    m.Window.Before = {99, 98, 97, 96, 95, 94};
    // Count says how many entries of the window are in use, so it must match the two filled in
    // below. Their times need more than 32 bits, which would show a time cut short.
    m.Window.Count = 2;
    m.Window.AtMs[0] = 123'456'789'000;
    m.Window.Positions[0] = {1, 2, 3, 4, 5, 6};
    m.Window.AtMs[1] = 123'456'789'010;
    m.Window.Positions[1] = {2, 3, 4, 5, 6, 7};
    m.LastGameMotionMs = 123'456'789'012;
    m.MotionTimerRunning = true;
    m.AckSeen = true;
    m.SelfTestRunning = true;
    m.SelfTestFallNext = true;
    // The seven members from here to ProfileChangeCap make up the optional profile part of the
    // record, 71 bytes in all.
    m.HasGameProfile = true;
    m.GameProfile = {50, 2000, 18000, 300};
    m.IntensityPercent = 75;
    m.GameCommanded = {11, 12, 13, 14, 15, 16};
    m.GamePositionsInForce = true;
    m.GameActuators = 3;
    m.ProfileChangeCap = {5, 5, 5, 0, 0, 0};
    return m;
}

// As a console without profiles stands: the record leaves the profile off.
ControllerMemory MemoryWithoutProfile() {
    ControllerMemory m = FullMemory();
    // Resetting from a default memory keeps this equal to what the reader leaves in place when the
    // part is absent; a test below compares the two. A new member of the profile part must be
    // reset here too.
    const ControllerMemory plain;
    m.HasGameProfile = plain.HasGameProfile;
    m.GameProfile = plain.GameProfile;
    m.IntensityPercent = plain.IntensityPercent;
    m.GameCommanded = plain.GameCommanded;
    m.GamePositionsInForce = plain.GamePositionsInForce;
    m.GameActuators = plain.GameActuators;
    m.ProfileChangeCap = plain.ProfileChangeCap;
    return m;
}

// The speed window filled to its last slot. Slot k holds the time 1000 + k and the position k six
// times, so slot 3 has 1003 and all threes, and an entry read into the wrong slot shows.
ControllerMemory FullWindow() {
    ControllerMemory m = FullMemory();
    m.Window.Count = MotionWindow::Capacity;
    for (std::size_t k = 0; k < MotionWindow::Capacity; ++k) {
        m.Window.AtMs[k] = static_cast<std::int64_t>(1000 + k);
        m.Window.Positions[k].fill(static_cast<std::int32_t>(k));
    }
    return m;
}

// A view of the text, not a copy: the characters must outlive the span, as string literals do.
std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file of the header and the one record `put` writes, read back.
struct OneRecord {
    // File owns the bytes that Written points into, so Written is good only while this object
    // lives, and a copy's Written would still point into the first object's File.
    std::vector<std::uint8_t> File;
    Recording Read;
    std::span<const std::uint8_t> Written; // length, kind and payload
    explicit OneRecord(std::span<const std::uint8_t> record) : File(EncodeHeaderFile(Header{})) {
        // The end of the header is where the record will begin. It is noted before the append,
        // since sealing may add bytes after the record.
        const std::size_t at = File.size();
        AppendSealed(File, record);
        // Taken only after the append, because a growing vector may move its bytes and leave an
        // earlier span dangling. The size of the record given in keeps anything added by the seal
        // out of the comparison.
        Written = std::span<const std::uint8_t>(File).subspan(at, record.size());
        Read = ReadRecording(File);
    }
};

using Writer = std::function<std::size_t(std::span<std::uint8_t>)>;
// Reads the record and writes what it read; 0 when it does not read.
using Rewriter = std::function<std::size_t(const Record&, std::span<std::uint8_t>)>;

// Write produces the record from fixed values; Rewrite must produce the same bytes from nothing
// but what was read back.
struct Case {
    const char* Name;
    Writer Write;
    Rewriter Rewrite;
};

// Joins a reader and a writer into one Rewriter. The time comes from the record itself, the rest
// from the value read. A writer that takes exactly a span, a time and that value can be passed as
// it is; the others need a small lambda that spreads the value over their parameters.
template <class R, class P> Rewriter Again(R read, P put) {
    return [read, put](const Record& r, std::span<std::uint8_t> out) -> std::size_t {
        const auto value = read(r);
        return value ? put(out, r.T, *value) : 0;
    };
}

// One row for each form a record can take, several for kinds with optional or variable parts. A
// new kind of record needs a row here, since nothing in the test below notices that one is absent.
std::vector<Case> EveryKind() {
    const auto datagram = Again(ReadDatagram, [](auto out, std::int64_t t, const auto& d) {
        return PutDatagram(out, t, d.Ip, d.Port, d.Fate, d.Kind, d.Reason, d.Bytes);
    });
    const auto command = Again(ReadCommand, [](auto out, std::int64_t t, const auto& c) {
        return PutCommand(out, t, c.Code, c.Args);
    });
    const auto resync = Again(
        ReadResync, [](auto out, std::int64_t t, const auto& m) { return PutResync(out, t, m); });
    FrameFacts facts;
    facts.SendError = -101;
    facts.Sent = {1, 2, 3, 4, 5, -6};
    facts.Commanded = {7, 8, 9, 10, 11, -12};
    facts.Prepared = true;
    facts.SelfTest = true;
    facts.Ramp = RampKind::Park;
    facts.Watch = MotionWatch::Silent;
    // This and the next vector are captured by value in the rows that use them. The rows outlive
    // this function, so a capture by reference would dangle.
    const std::vector<std::uint8_t> frame(50, 0xAB);
    // 300 bytes, the full length the refused and unread datagrams claim below, while the records
    // hold just the first few. The vector must be at least as long as both kept limits, or taking
    // the first bytes would run past its end.
    const std::vector<std::uint8_t> first(300, 'x');
    return {
        {"datagram handled",
         [](auto out) {
             return PutDatagram(out, 10, 0x7F000001, 5000, DatagramFate::Handled,
                                MessageKind::SixAxisPose, 0, Bytes("x+0010y-0020"));
         },
         datagram},
        {"datagram refused, dropped with a reason",
         [](auto out) {
             // Ends of the ranges: a time below zero, an address with every bit set, the highest
             // port and no bytes at all.
             return PutDatagram(out, -1, 0xFFFFFFFF, 65535, DatagramFate::Refused,
                                MessageKind::Dropped, 5, {});
         },
         datagram},
        {"datagrams not kept", [](auto out) { return PutDatagramsNotKept(out, 12, 0xFFFFFFFF); },
         Again(ReadNotKept, PutDatagramsNotKept)},
        {"command with arguments",
         [](auto out) {
             return PutCommand(out, 13, Command::Jog,
                               JogArgs(-30, {true, false, true, false, false, true}));
         },
         command},
        {"command without arguments",
         [](auto out) { return PutCommand(out, 14, Command::GameProfile); }, command},
        {"tick", [](auto out) { return PutTick(out, 50'000, 255); }, Again(ReadTick, PutTick)},
        {"frame",
         [=](auto out) { return PutFrame(out, 50'001, FrameType::EStopRelease, frame, facts); },
         Again(ReadFrame,
               [](auto out, std::int64_t t, const auto& f) {
                   return PutFrame(out, t, f.Type, f.Bytes, f.Facts);
               })},
        {"controller datagram",
         [](auto out) { return PutControllerDatagram(out, 60'000, 0xC0A80F02, Bytes("ack")); },
         Again(ReadControllerDatagram,
               [](auto out, std::int64_t t, const auto& d) {
                   return PutControllerDatagram(out, t, d.Ip, d.Bytes);
               })},
        {"event", [](auto out) { return PutEvent(out, 61'000, 101, "信号中断"); },
         Again(ReadEvent, [](auto out, std::int64_t t,
                             const auto& e) { return PutEvent(out, t, e.Code, e.Detail); })},
        {"memory with the profile's part",
         [](auto out) { return PutResync(out, 62'000, FullMemory()); }, resync},
        {"memory without the profile's part",
         [](auto out) { return PutResync(out, 62'001, MemoryWithoutProfile()); }, resync},
        {"memory with a full speed window",
         [](auto out) { return PutResync(out, 62'002, FullWindow()); }, resync},
        {"end", [](auto out) { return PutEnd(out, 70'000, Command::Close); },
         Again(ReadEnd, PutEnd)},
        {"refused sender",
         [=](auto out) {
             return PutRefusedSenders(out, 71'000,
                                      {false, 0x0A000009, 6000, 12, 70'500, 300,
                                       std::span(first).first(RefusedBytesKept)});
         },
         Again(ReadRefusedSenders, PutRefusedSenders)},
        {"refused senders beyond the table",
         [](auto out) {
             // The form that stands for the senders beyond the table: the flag is true, and
             // address, port, length and bytes are left empty.
             return PutRefusedSenders(out, 71'001, {true, 0, 0, 4000, 70'600, 0, {}});
         },
         Again(ReadRefusedSenders, PutRefusedSenders)},
        {"datagram not read",
         [=](auto out) {
             return PutDatagramNotRead(out, 72'000, 0x0A000001, 5001, 300,
                                       std::span(first).first(NotReadBytesKept));
         },
         Again(ReadDatagramNotRead,
               [](auto out, std::int64_t t, const auto& d) {
                   return PutDatagramNotRead(out, t, d.Ip, d.Port, d.Length, d.FirstBytes);
               })},
        {"records lost",
         [](auto out) {
             // The count 1ull << 40 does not fit 32 bits, so a field written too narrow would come
             // back as 0. The ull matters, as shifting a 32-bit int that far is undefined.
             return PutRecordsLost(out, 73'000,
                                   {LossCause::WriteFailed, 1ull << 40, 60'000, 72'999, 28});
         },
         Again(ReadRecordsLost, PutRecordsLost)},
    };
}

TEST(RecordLayout, EveryKindReadsBackToTheSameBytes) {
    for (const Case& c : EveryKind()) {
        SCOPED_TRACE(c.Name);
        std::array<std::uint8_t, 2048> buf{};
        const std::size_t n = c.Write(buf);
        ASSERT_GT(n, 0u);
        const OneRecord one{std::span(buf).first(n)};
        // Checked before the record is touched. The file ends right after its one record, mostly
        // without an end record, and that must not count as trouble.
        ASSERT_EQ(one.Read.Trouble, Recording::Problem::None) << one.Read.Why;
        ASSERT_EQ(one.Read.Records.size(), 1u);
        // A fresh buffer, so that bytes left from the first writing cannot stand in for ones the
        // second failed to write.
        std::array<std::uint8_t, 2048> again{};
        const std::size_t m = c.Rewrite(one.Read.Records[0], again);
        ASSERT_GT(m, 0u) << "the record does not read";
        // The lengths are compared too, so a tail that was read but not written again fails here.
        EXPECT_TRUE(std::ranges::equal(std::span(again).first(m), one.Written));
    }
}

// A console that watches interlocks: their part after the profile's, which
// it then writes whatever it holds.
ControllerMemory WithInterlocks(ControllerMemory m) {
    // 0x0D is 1101 in binary and the open mask 0x02 is 0010, so together they cover the four
    // inputs without overlap.
    m.Interlocks.Reading = {true, 0x0D};
    m.Interlocks.ReadingAtMs = 987654321;
    m.Interlocks.Open = 0x02;
    m.Interlocks.ModuleLost = false;
    m.Interlocks.ClosedSinceMs = {-1, 40, -1, 7};
    m.Interlocks.EmptySinceMs = 1234;
    m.Interlocks.LocalStopLatched = true;
    return m;
}

// Byte equality above shows the layout symmetric; equal memories show it
// holds every field of the controller's memory.
TEST(RecordLayout, TheControllerMemoryReadsBackEqual) {
    for (const ControllerMemory& m :
         {FullMemory(), MemoryWithoutProfile(), FullWindow(), WithInterlocks(FullMemory()),
          WithInterlocks(MemoryWithoutProfile())}) {
        std::array<std::uint8_t, 2048> buf{};
        const std::size_t n = PutResync(buf, 5, m);
        ASSERT_GT(n, 0u);
        const OneRecord one{std::span(buf).first(n)};
        ASSERT_EQ(one.Read.Records.size(), 1u);
        const auto read = ReadResync(one.Read.Records[0]);
        ASSERT_TRUE(read);
        // If writer and reader both forgot GameActuators, the bytes would still match, but the 3
        // would come back as the default and fail here.
        EXPECT_TRUE(*read == m);
    }
    // A console without profiles leaves the part off; it reads back as one.
    std::array<std::uint8_t, 2048> full{}, plain{};
    // The sum is 71 bytes, in the order flag, profile, intensity, six positions, flag, actuators
    // and six caps. Neither memory has interlocks set, so the profile part is the whole
    // difference.
    EXPECT_EQ(PutResync(full, 5, FullMemory()) - PutResync(plain, 5, MemoryWithoutProfile()),
              1u + 16 + 4 + 24 + 1 + 1 + 24);
}

// The controller memory's fields before the speed window: state 20,
// effects 64, inputs 76, pose 48, four pulses 96, the last motion 8, four
// flags 4. What the first consoles wrote.
constexpr std::size_t MemoryBase = 20 + 64 + 76 + 48 + 96 + 8 + 4;

// The memory record of `m`, cut to `keep` bytes of payload after its time
// and sealed again, as an older console (or a damaged writer) would leave it.
std::optional<ControllerMemory> CutMemory(const ControllerMemory& m, std::size_t keep) {
    std::array<std::uint8_t, 2048> buf{};
    const std::size_t n = PutResync(buf, 5, m);
    // 13 bytes stand before the part being cut: four of length, one of kind and eight of time.
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_GE(n, 13 + keep);
    // The length counts kind, time and kept bytes but not its own four. Keeping 316 gives 325, or
    // 0x145, stored lowest byte first as 45 01 00 00.
    const auto length = static_cast<std::uint32_t>(1 + 8 + keep);
    for (std::size_t i = 0; i < 4; ++i)
        buf[i] = static_cast<std::uint8_t>(length >> (8 * i));
    // Sealing the shortened record anew lets the file read without trouble, so a refusal comes
    // from ReadResync and not from a broken file.
    const OneRecord one{std::span(buf).first(4 + length)};
    EXPECT_EQ(one.Read.Records.size(), 1u);
    return ReadResync(one.Read.Records[0]);
}

TEST(RecordLayout, AMemoryCutBeforeATailReadsAsAnOlderConsolesAndInsideOneIsRefused) {
    const ControllerMemory m = FullMemory();
    constexpr std::size_t Base = MemoryBase;
    // 89 bytes: six positions before the window, the count, and two entries of a time and six
    // positions each. It holds only for a memory whose window count is 2.
    constexpr std::size_t Window = 24 + 1 + 2 * (8 + 24);

    const auto beforeWindow = CutMemory(m, Base);
    ASSERT_TRUE(beforeWindow);
    EXPECT_EQ(beforeWindow->Sent, m.Sent);
    EXPECT_EQ(beforeWindow->Window.Count, 0u);
    // With the window absent, the reader takes Before from Sent, 101 to 601, and not the 99 to 94
    // that were cut away.
    EXPECT_EQ(beforeWindow->Window.Before, m.Sent) << "the platform stood where it was sent";
    EXPECT_FALSE(beforeWindow->HasGameProfile);

    const auto beforeProfile = CutMemory(m, Base + Window);
    ASSERT_TRUE(beforeProfile);
    EXPECT_EQ(beforeProfile->Window, m.Window);
    EXPECT_TRUE(*beforeProfile == MemoryWithoutProfile()) << "no profile was in force";

    // With a base of 316 and a window of 89, the cuts fall at 315, 317, 340, 404, 406 and 475: one
    // byte short of the base, three inside the window, and two inside the profile part, the last a
    // single byte short of its end at 476.
    for (const std::size_t keep : {Base - 1, Base + 1, Base + 24, Base + Window - 1,
                                   Base + Window + 1, Base + Window + 70}) {
        SCOPED_TRACE(keep);
        EXPECT_FALSE(CutMemory(m, keep));
    }
}

TEST(RecordLayout, ValuesTheLayoutDoesNotAllowAreRefused) {
    // Each: a sound record with one byte of its payload (after the time) set.
    struct Spoiled {
        const char* Name;
        Writer Write;
        // Counted from the end of the time, so a change in a record's layout moves these numbers.
        // In a datagram the address takes 0 to 3 and the port 4 and 5, which puts the fate at 6
        // and the message kind at 7.
        std::size_t At;
        std::uint8_t Value;
        std::function<bool(const Record&)> Reads;
    };
    // Ten bytes kept of a datagram ten long is the most that is allowed. The case that spoils the
    // length to 9 leaves more bytes kept than the datagram had.
    const std::vector<std::uint8_t> first(10, 'x');
    const std::vector<Spoiled> cases = {
        {"datagram fate",
         [](auto out) {
             return PutDatagram(out, 1, 1, 1, DatagramFate::Handled, MessageKind::Run, 0, {});
         },
         6, 2, [](const Record& r) { return ReadDatagram(r).has_value(); }},
        {"message kind",
         [](auto out) {
             return PutDatagram(out, 1, 1, 1, DatagramFate::Handled, MessageKind::Run, 0, {});
         },
         7, 8, [](const Record& r) { return ReadDatagram(r).has_value(); }},
        {"frame type", [](auto out) { return PutFrame(out, 1, FrameType::Position, {}, {}); }, 0, 3,
         [](const Record& r) { return ReadFrame(r).has_value(); }},
        {"frame byte count past the end",
         [](auto out) { return PutFrame(out, 1, FrameType::Position, {}, {}); }, 56, 1,
         [](const Record& r) { return ReadFrame(r).has_value(); }},
        {"speed window over its capacity",
         [](auto out) { return PutResync(out, 1, MemoryWithoutProfile()); }, MemoryBase + 24,
         MotionWindow::Capacity + 1, [](const Record& r) { return ReadResync(r).has_value(); }},
        {"refused: neither one sender nor the others",
         [=](auto out) {
             // The flag false is written as 0 and true as 1; the 2 put in its place is neither.
             return PutRefusedSenders(out, 1, {false, 1, 1, 1, 1, 10, first});
         },
         0, 2, [](const Record& r) { return ReadRefusedSenders(r).has_value(); }},
        {"not read: more bytes kept than it had",
         [=](auto out) { return PutDatagramNotRead(out, 1, 1, 1, 10, first); }, 6, 9,
         [](const Record& r) { return ReadDatagramNotRead(r).has_value(); }},
        {"loss cause 0",
         [](auto out) {
             return PutRecordsLost(out, 1, {LossCause::RingFull, 1, 0, 0, 0});
         },
         0, 0, [](const Record& r) { return ReadRecordsLost(r).has_value(); }},
        {"loss cause 3",
         [](auto out) {
             return PutRecordsLost(out, 1, {LossCause::RingFull, 1, 0, 0, 0});
         },
         0, 3, [](const Record& r) { return ReadRecordsLost(r).has_value(); }},
    };
    for (const Spoiled& c : cases) {
        SCOPED_TRACE(c.Name);
        std::array<std::uint8_t, 2048> buf{};
        const std::size_t n = c.Write(buf);
        // Makes sure the byte to be changed lies inside the record, past the 13 bytes of length,
        // kind and time.
        ASSERT_GT(n, 13 + c.At);
        const OneRecord sound{std::span(buf).first(n)};
        // The untouched record must read first, or the refusal below could have some other cause
        // than the changed byte.
        ASSERT_TRUE(c.Reads(sound.Read.Records.at(0)));
        buf[13 + c.At] = c.Value;
        // Built and sealed again from the changed buffer, so the file still yields its record and
        // the kind's own reader has to refuse the value. If no record came out, at(0) would throw
        // and the test would fail.
        const OneRecord spoiled{std::span(buf).first(n)};
        EXPECT_FALSE(c.Reads(spoiled.Read.Records.at(0)));
    }
}

} // namespace
} // namespace kestrel::rec
