/*
 * Turns recordings into bytes and back. Each Put function opens a record in the caller's buffer,
 * walks the kind's field list and fills in the length. AppendSealed then adds the record and its
 * checksum to a file that EncodeHeaderFile began. Going back, ReadRecording checks signature,
 * header and each record's checksum and lists the records, and the Read functions walk the same
 * field lists over one record's payload. ReadRecordingFrom does this from a byte source, piece by
 * piece. Views in what is read point into the file's bytes, which must outlive them.
 */
#include "recording/recording.h"

#include "core/settings_schema.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kestrel::rec {

namespace {

// Each entry is the remainder of one byte value after eight shifts of the reflected CRC-32, so
// that Crc32 can take a whole byte per step. Entry 0 is 0; for entry 128 seven shifts bring the
// set bit down to bit 0 and the eighth leaves 0xEDB88320.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
// Worked out at compile time, so Crc32 can be used at any point of the program's start.
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

// Every record's payload after its time, and every command's arguments, is
// one list of fields below, walked by Out to write it and by In to read it:
// a field added there is written and read alike. The field calls name the
// width on the wire, so the lists read as the byte layout they are. Limits
// (a largest value, a longest tail) are the reader's to hold; the writer
// writes what it is given, as far as the layout can carry it.

// Little-endian writes into a fixed buffer; a write that does not fit
// spoils the whole record.
class Out {
  public:
    // Lets a layout keep code for the reading side alone: under `if constexpr` it is not even
    // compiled for Out, whose values are const.
    static constexpr bool Reads = false;
    explicit Out(std::span<std::uint8_t> out) : out_(out) {}
    void U8(std::uint8_t v) noexcept { Raw(&v, 1); }
    void U16(std::uint16_t v) noexcept { Le(v, 2); }
    void U32(std::uint32_t v) noexcept { Le(v, 4); }
    // Signed numbers go out in two's complement through the unsigned type of the same width: -1
    // becomes FF FF FF FF, and In::I32 turns it back the same way.
    void I32(std::int32_t v) noexcept { Le(static_cast<std::uint32_t>(v), 4); }
    void I64(std::int64_t v) noexcept { Le(static_cast<std::uint64_t>(v), 8); }
    void U64(std::uint64_t v) noexcept { Le(v, 8); }
    // The bit pattern is stored, not a rounded text, so a double comes back bit for bit.
    void F64(double v) noexcept { Le(std::bit_cast<std::uint64_t>(v), 8); }
    void Bool(bool v) noexcept { U8(v ? 1 : 0); }
    void StrictBool(bool v) noexcept { Bool(v); }
    template <class E>
    requires std::is_enum_v<E>
    void U8(E e) noexcept {
        // One byte is all that goes out, so an enum of a wider type must not compile here.
        static_assert(sizeof(E) == 1);
        U8(static_cast<std::uint8_t>(e));
    }
    template <class E>
    requires std::is_enum_v<E>
    void U8(E e, E /*lowest*/, E /*highest*/) noexcept { U8(e); }
    void Pulses(const ActuatorPulses& p) noexcept {
        for (const std::int32_t v : p)
            I32(v);
    }
    // Bit 0 the first.
    template <class... B> void Flags(const B&... bits) noexcept {
        // The fold goes through the arguments from left to right and moves `bit` up one place for
        // each, so the order of the arguments is the layout. With the first and third set, the
        // mask is 1 + 4 = 5. A byte has room for eight flags.
        unsigned mask = 0;
        unsigned bit = 1;
        ((mask |= bits ? bit : 0u, bit <<= 1), ...);
        U8(static_cast<std::uint8_t>(mask));
    }
    // A count that bounds an array of the record: one beyond it would
    // write from past the array's end.
    void Count(std::uint8_t n, std::size_t most) noexcept {
        // Spoiling the record here also makes Ok() false, which stops the loop over the array that
        // follows in the layout.
        if (n > most) ok_ = false;
        U8(n);
    }
    // The bytes to the record's end, at most `most` of them.
    void Rest(std::span<const std::uint8_t> b, std::size_t most = SIZE_MAX) noexcept {
        Bytes(b.first(std::min(b.size(), most)));
    }
    void Rest(std::string_view text) noexcept {
        Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // A u8 count, then that many bytes.
    void Counted(std::span<const std::uint8_t> b) noexcept {
        // The count is a single byte, so longer data is cut: of 300 bytes the count says 255 and
        // the first 255 follow.
        const std::size_t n = std::min<std::size_t>(b.size(), 255);
        U8(static_cast<std::uint8_t>(n));
        Bytes(b.first(n));
    }
    // A part at the record's end that older consoles did not write: written
    // when `write` says so.
    bool Tail(bool write) const noexcept { return write && ok_; }
    bool Ok() const noexcept { return ok_; }

    // Opens a record: its length is filled in by Close.
    void Open(RecordKind kind, std::int64_t t) noexcept {
        // Four bytes kept free for the length, which is known only at the end. With the kind and
        // the time, a record's fields begin at byte 13.
        U32(0);
        U8(kind);
        I64(t);
    }
    std::size_t Close() noexcept {
        // A spoiled record gives 0, but the buffer may already hold part of it, so the caller must
        // go by the returned size and not by the buffer.
        if (!ok_ || pos_ < 5) return 0;
        // The length counts kind, time and fields, but neither itself nor the checksum that
        // AppendSealed adds. A tick takes 4 + 1 + 8 + 1 = 14 bytes and its length says 10.
        const auto length = static_cast<std::uint32_t>(pos_ - 4);
        for (std::size_t i = 0; i < 4; ++i)
            out_[i] = static_cast<std::uint8_t>(length >> (8 * i));
        return pos_;
    }

  private:
    void Bytes(std::span<const std::uint8_t> b) noexcept { Raw(b.data(), b.size()); }
    void Le(std::uint64_t v, std::size_t n) noexcept {
        if (!Room(n)) return;
        for (std::size_t i = 0; i < n; ++i)
            out_[pos_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void Raw(const std::uint8_t* p, std::size_t n) noexcept {
        if (!Room(n)) return;
        // An empty span may carry a null pointer, which memcpy must not be given even for no
        // bytes.
        if (n > 0) std::memcpy(out_.data() + pos_, p, n);
        pos_ += n;
    }
    bool Room(std::size_t n) noexcept {
        // pos_ never passes the buffer's size, so the subtraction cannot wrap. Once ok_ is false
        // it stays so: a small field after one that did not fit is not written into the gap
        // either.
        if (!ok_ || out_.size() - pos_ < n) ok_ = false;
        return ok_;
    }
    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Little-endian reads; a read past the end, or a value the layout does not
// allow, spoils the whole record.
class In {
  public:
    // The mark by which a layout knows that it is filling the value rather than writing it.
    static constexpr bool Reads = true;
    explicit In(std::span<const std::uint8_t> in) : in_(in) {}
    // After a failed read this gives 0, as do the other numbers. The layouts therefore run on
    // without checking each field, and Done or Ok tells at the end whether the values count.
    std::uint8_t U8() noexcept { return static_cast<std::uint8_t>(Le(1)); }
    std::uint32_t U32() noexcept { return static_cast<std::uint32_t>(Le(4)); }
    std::int64_t I64() noexcept { return static_cast<std::int64_t>(Le(8)); }

    void U8(std::uint8_t& v) noexcept { v = U8(); }
    void U16(std::uint16_t& v) noexcept { v = static_cast<std::uint16_t>(Le(2)); }
    void U32(std::uint32_t& v) noexcept { v = U32(); }
    void I32(std::int32_t& v) noexcept {
        v = static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(4)));
    }
    void I64(std::int64_t& v) noexcept { v = I64(); }
    void U64(std::uint64_t& v) noexcept { v = Le(8); }
    void F64(double& v) noexcept { v = std::bit_cast<double>(Le(8)); }
    // Any byte but 0 is true here; StrictBool is the one that refuses a 2.
    void Bool(bool& v) noexcept { v = U8() != 0; }
    // 0 or 1, nothing else.
    void StrictBool(bool& v) noexcept {
        const std::uint8_t b = U8();
        if (b > 1) ok_ = false;
        v = b == 1;
    }
    template <class E>
    requires std::is_enum_v<E>
    void U8(E& e) noexcept {
        static_assert(sizeof(E) == 1);
        // No range is checked in this form, so the value may be one the enum does not name.
        // Whoever uses it has to cope with that, as CommandName does.
        e = static_cast<E>(U8());
    }
    template <class E>
    requires std::is_enum_v<E>
    void U8(E& e, E lowest, E highest) noexcept {
        U8(e);
        // The bounds are compared as enum values, so they must be the lowest and highest of the
        // enum. A value added at either end needs the layout's bound moved, or its records no
        // longer read.
        if (e < lowest || e > highest) ok_ = false;
    }
    void Pulses(ActuatorPulses& p) noexcept {
        for (std::int32_t& v : p)
            I32(v);
    }
    // Bits beyond the ones named are passed over.
    template <class... B> void Flags(B&... bits) noexcept {
        const unsigned mask = U8();
        unsigned bit = 1;
        ((bits = (mask & bit) != 0, bit <<= 1), ...);
    }
    void Count(std::uint8_t& n, std::size_t most) noexcept {
        n = U8();
        if (n > most) {
            // Setting the count to 0 as well as spoiling the record keeps the loop that follows
            // from running past the array, whatever the byte said.
            ok_ = false;
            n = 0;
        }
    }
    void Rest(std::span<const std::uint8_t>& b, std::size_t most = SIZE_MAX) noexcept {
        // A view into the record, not a copy. It takes everything that is left, so it can only be
        // the last field of a layout.
        b = ok_ ? in_.subspan(pos_) : std::span<const std::uint8_t>{};
        pos_ = in_.size();
        // The writer cuts its bytes at `most`, the reader refuses the record instead: more than
        // that cannot have come from Out.
        if (b.size() > most) ok_ = false;
    }
    void Rest(std::string_view& text) noexcept {
        std::span<const std::uint8_t> b;
        Rest(b);
        text = {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    void Counted(std::span<const std::uint8_t>& b) noexcept {
        const std::uint8_t n = U8();
        b = Take(n);
    }
    // Whether the record goes on: an older console's ends before the tail.
    bool Tail(bool /*write*/) const noexcept { return ok_ && pos_ < in_.size(); }
    bool Ok() const noexcept { return ok_; }
    // Both conditions matter: nothing went wrong, and no byte is left over. A record with one byte
    // too many is refused just as one with a byte too few.
    bool Done() const noexcept { return ok_ && pos_ == in_.size(); }

  private:
    std::span<const std::uint8_t> Take(std::size_t n) noexcept {
        // Compared by what is left rather than by pos_ + n, so a large n cannot wrap round and
        // pass.
        if (!ok_ || in_.size() - pos_ < n) {
            ok_ = false;
            return {};
        }
        const auto r = in_.subspan(pos_, n);
        pos_ += n;
        return r;
    }
    std::uint64_t Le(std::size_t n) noexcept {
        if (!ok_ || in_.size() - pos_ < n) {
            ok_ = false;
            return 0;
        }
        // The first byte is the lowest: 2C 01 reads as 0x2C + 0x01 * 256 = 300. Each byte is
        // widened to 64 bits before the shift, which for the eighth byte is 56 places.
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= std::uint64_t{in_[pos_++]} << (8 * i);
        return v;
    }
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// ------------------------------------------------------------ the layouts
// Each takes the visitor and the value, const for Out and not for In.

template <class V, class M> void InputsFields(V& v, M& m) noexcept {
    // The order of the names in this list, and in the one for the pose below, is the order on the
    // wire. Changing it would make older recordings read with their values swapped. The same
    // fields serve the Resync record, the inputs command and the exit command.
    for (auto* f : {&m.HandleFront, &m.HandleBack, &m.HandleRight, &m.HandleLeft})
        v.I32(*f);
    for (auto& f : m.ThreeAxis)
        v.I32(f);
    for (auto& f : m.SixAxis)
        v.I32(f);
    for (auto* f : {&m.PoseX, &m.PoseY, &m.PoseZ, &m.PoseU, &m.PoseV, &m.PoseW})
        v.I32(*f);
}

// Four 32-bit numbers, 16 bytes, shared by the Resync record and the game profile's command.
// ProfileArgs gives its array just this size, so a field added here needs that size changed too.
template <class V, class P> void ProfileFields(V& v, P& p) noexcept {
    for (auto* f : {&p.MotionPercent, &p.LowPulses, &p.HighPulses, &p.MaxStepPulses})
        v.I32(*f);
}

// The payload of each record kind after its time.
template <RecordKind> struct Layout;

// Fate and kind are held to their enums when read, while the reason is taken as any byte. The
// datagram's own bytes have no count: they are whatever the record's length leaves after the fixed
// fields.
template <> struct Layout<RecordKind::Datagram> {
    template <class V, class D> static void Fields(V& v, D& d) noexcept {
        v.U32(d.Ip);
        v.U16(d.Port);
        v.U8(d.Fate, DatagramFate::Handled, DatagramFate::Refused);
        v.U8(d.Kind, MessageKind::Dropped, MessageKind::Stop);
        v.U8(d.Reason);
        v.Rest(d.Bytes);
    }
};

template <> struct Layout<RecordKind::DatagramsNotKept> {
    template <class V, class N> static void Fields(V& v, N& count) noexcept { v.U32(count); }
};

// The code is not checked here, so a record with an unknown command still reads and can be named
// as such. Whether the arguments fit the code is for the functions that read arguments.
template <> struct Layout<RecordKind::Command> {
    template <class V, class C> static void Fields(V& v, C& c) noexcept {
        v.U8(c.Code);
        v.Rest(c.Args);
    }
};

template <> struct Layout<RecordKind::Tick> {
    template <class V, class N> static void Fields(V& v, N& timerId) noexcept { v.U8(timerId); }
};

// The frame's bytes carry a count although they come last, so the record must end exactly with
// them; surplus bytes make Get refuse it. The three flags share one byte, in the order given here.
template <> struct Layout<RecordKind::Frame> {
    template <class V, class F> static void Fields(V& v, F& f) noexcept {
        v.U8(f.Type, FrameType::Position, FrameType::EStopRelease);
        v.I32(f.Facts.SendError);
        v.Pulses(f.Facts.Sent);
        v.Pulses(f.Facts.Commanded);
        v.Flags(f.Facts.Prepared, f.Facts.RampActive, f.Facts.SelfTest);
        v.U8(f.Facts.Ramp);
        v.U8(f.Facts.Watch);
        v.Counted(f.Bytes);
    }
};

template <> struct Layout<RecordKind::ControllerDatagram> {
    template <class V, class D> static void Fields(V& v, D& d) noexcept {
        v.U32(d.Ip);
        v.Rest(d.Bytes);
    }
};

template <> struct Layout<RecordKind::Event> {
    template <class V, class E> static void Fields(V& v, E& e) noexcept {
        v.U16(e.Code);
        v.Rest(e.Detail);
    }
};

// Whether the controller stands as one without profiles would: then the
// profile's part is left off, as consoles before profiles wrote it.
bool WithoutProfile(const ControllerMemory& m) noexcept {
    const ControllerMemory plain;
    // GameProfile itself is not compared: without HasGameProfile its numbers alone do not bring
    // the profile's part into the record. A field added to that part belongs in this comparison
    // too, or a change in it alone would be left out.
    return !m.HasGameProfile && m.IntensityPercent == plain.IntensityPercent &&
           m.GameCommanded == plain.GameCommanded &&
           m.GamePositionsInForce == plain.GamePositionsInForce &&
           m.GameActuators == plain.GameActuators && m.ProfileChangeCap == plain.ProfileChangeCap;
}

// The two later parts can only be told by whether bytes remain, so their order is fixed and a new
// part can only go after them. A record that ends inside a part, rather than before it, fails to
// read.
template <> struct Layout<RecordKind::Resync> {
    template <class V, class M> static void Fields(V& v, M& m) noexcept {
        auto& s = m.State;
        v.I32(s.RampStepIndex);
        v.I32(s.RampStepCount);
        v.Bool(s.RampActive);
        v.U8(s.Ramp);
        v.Bool(s.Prepared);
        v.I32(s.TickPeriodMs);
        v.I32(s.FullTimeMs);
        v.U8(s.Watch);
        auto& e = m.Effects;
        for (auto& f : e.EffectFlags)
            v.I32(f);
        v.I32(e.Effect1Counter);
        v.I32(e.Effect2Counter);
        v.I32(e.Effect1Number);
        v.I32(e.Effect2Number);
        InputsFields(v, m.Inputs);
        auto& p = m.Pose;
        for (auto* f : {&p.TranslationX, &p.TranslationY, &p.TranslationZ, &p.PitchAngle,
                        &p.RollAngle, &p.YawAngle})
            v.F64(*f);
        v.Pulses(m.Commanded);
        v.Pulses(m.Sent);
        v.Pulses(m.RampTarget);
        v.Pulses(m.RampIncrement);
        v.I64(m.LastGameMotionMs);
        v.Bool(m.MotionTimerRunning);
        v.Bool(m.AckSeen);
        v.Bool(m.SelfTestRunning);
        v.Bool(m.SelfTestFallNext);
        // Recordings made before the speed limit held over 50 ms end here:
        // the platform stood where the last frame put it.
        if (!v.Tail(true)) {
            // Sent must have been read by now, since the window is started from it. The writer
            // never gets here with a sound record: its Tail(true) is false only once the record is
            // spoiled.
            if constexpr (V::Reads) RestartWindow(m.Window, m.Sent);
            return;
        }
        auto& w = m.Window;
        v.Pulses(w.Before);
        // The count comes before the entries because only the used ones are written. A window with
        // 3 entries takes one count byte and three times a time and a set of pulses.
        v.Count(w.Count, MotionWindow::Capacity);
        // When writing, a count that is too large stays in w.Count, and it is v.Ok() that keeps
        // the loop off the array's end. When reading, Count has set it to 0.
        for (std::size_t k = 0; k < w.Count && v.Ok(); ++k) {
            v.I64(w.AtMs[k]);
            v.Pulses(w.Positions[k]);
        }
        // The profile's part, only when something of it differs from a
        // console without profiles; absent, no profile was in force.
        if (!v.Tail(!WithoutProfile(m))) return;
        // This part is all or nothing: once one value of it differs, every one is written, and the
        // reader expects them all.
        v.Bool(m.HasGameProfile);
        ProfileFields(v, m.GameProfile);
        v.I32(m.IntensityPercent);
        v.Pulses(m.GameCommanded);
        v.Bool(m.GamePositionsInForce);
        v.U8(m.GameActuators);
        v.Pulses(m.ProfileChangeCap);
    }
};

template <> struct Layout<RecordKind::End> {
    template <class V, class C> static void Fields(V& v, C& how) noexcept { v.U8(how); }
};

// The flag is read strictly, so any first byte but 0 or 1 makes the record unreadable. The bytes
// at the end are limited to RefusedBytesKept on both sides: cut when written, refused when read.
template <> struct Layout<RecordKind::RefusedSenders> {
    template <class V, class S> static void Fields(V& v, S& s) noexcept {
        v.StrictBool(s.Others);
        v.U32(s.Ip);
        v.U16(s.Port);
        v.U32(s.Datagrams);
        v.I64(s.FirstT);
        v.U32(s.FirstLength);
        v.Rest(s.FirstBytes, RefusedBytesKept);
    }
};

// Length is written apart from the bytes because these may be only the datagram's beginning. That
// there are not more of them than Length says is checked in ReadDatagramNotRead.
template <> struct Layout<RecordKind::DatagramNotRead> {
    template <class V, class D> static void Fields(V& v, D& d) noexcept {
        v.U32(d.Ip);
        v.U16(d.Port);
        v.U32(d.Length);
        v.Rest(d.FirstBytes, NotReadBytesKept);
    }
};

// All fields have a fixed width, 29 bytes after the time: 1 for the cause, three times 8, and 4
// for the error.
template <> struct Layout<RecordKind::RecordsLost> {
    template <class V, class L> static void Fields(V& v, L& l) noexcept {
        v.U8(l.Cause, LossCause::RingFull, LossCause::WriteFailed);
        v.U64(l.Records);
        v.I64(l.FromT);
        v.I64(l.ToT);
        v.I32(l.Error);
    }
};

// The value is const, which makes the layout take its fields as const. Returns the record's size
// without the checksum, or 0 when it did not fit.
template <RecordKind K, class T>
std::size_t Put(std::span<std::uint8_t> out, std::int64_t t, const T& value) noexcept {
    Out o(out);
    o.Open(K, t);
    Layout<K>::Fields(o, value);
    return o.Close();
}

// The record's value, or nothing when it is of another kind or does not
// read to its last byte.
template <RecordKind K, class T> std::optional<T> Get(const Record& r) noexcept {
    // Eight bytes are the time; a payload without room for it cannot be cut at 8 and holds no
    // record of these kinds. Checking the kind first keeps one kind's bytes from being read by
    // another's layout.
    if (r.Kind != K || r.Payload.size() < 8) return std::nullopt;
    In in(r.Payload.subspan(8)); // after the time, already in r.T
    // Fields a layout does not touch keep their defaults, and so do those of a tail that is
    // absent.
    T value{};
    Layout<K>::Fields(in, value);
    if (!in.Done()) return std::nullopt;
    return value;
}

// A command's arguments, written and read through one layout as the
// records are.
template <std::size_t N, class T, class F>
std::array<std::uint8_t, N> ArgsOf(const T& value, F fields) noexcept {
    // N must be exactly the width of the fields, and nothing here checks it. Too small an N would
    // leave the last fields out, too large a one would add zeros that ArgsFrom refuses as
    // left-over bytes.
    std::array<std::uint8_t, N> a{};
    Out o(a);
    fields(o, value);
    return a;
}
template <class T, class F>
std::optional<T> ArgsFrom(std::span<const std::uint8_t> args, F fields) noexcept {
    In in(args);
    T value{};
    fields(in, value);
    // Arguments must read to their last byte, so those of one command do not pass for those of
    // another with a different size: the 5 bytes of a jog are refused as a 4-byte intensity.
    if (!in.Done()) return std::nullopt;
    return value;
}

// Five bytes: the slider as a 32-bit number, then the six ticks as bits 0 to 5 of one byte. Slider
// 10 with the first and last ticked gives 0A 00 00 00 21.
constexpr auto JogFields = [](auto& v, auto& j) noexcept {
    v.I32(j.first);
    auto& t = j.second;
    v.Flags(t[0], t[1], t[2], t[3], t[4], t[5]);
};
// The read-back flag takes one byte before the 76 of the inputs, which makes the 77 bytes of
// ExitArgs.
constexpr auto ExitFields = [](auto& v, auto& x) noexcept {
    v.Bool(x.first);
    InputsFields(v, x.second);
};
constexpr auto InputsArgFields = [](auto& v, auto& m) noexcept { InputsFields(v, m); };
constexpr auto PulsesFields = [](auto& v, auto& p) noexcept { v.Pulses(p); };
constexpr auto ProfileArgFields = [](auto& v, auto& p) noexcept { ProfileFields(v, p); };
constexpr auto IntensityFields = [](auto& v, auto& percent) noexcept { v.I32(percent); };

// Header values stand one to a line, so line breaks inside them, as in the settings text, must go.
// The backslash is doubled too, or a backslash followed by an n in the value would come back as a
// line break.
std::string Escape(std::string_view v) {
    std::string out;
    for (const char c : v) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescape(std::string_view v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A backslash at the very end has nothing to join with and is kept as it is.
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char n = v[++i];
        // Any other character after a backslash stands for itself, which is how a doubled
        // backslash becomes one again.
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

// Lenient, for header values that decide nothing about the reading: text without a leading number,
// or a number too large, gives 0, and "12x" gives 12. HeaderNumber is the strict one.
std::int64_t ToInt(std::string_view v) {
    std::int64_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
}

} // namespace

// Standard CRC-32: the text "123456789" gives 0xCBF43926. The value is inverted on the way in and
// out, so the result of one piece can be passed as `crc` for the next, and no bytes leave it
// unchanged.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    crc = ~crc;
    for (const std::uint8_t b : bytes)
        crc = CrcTable[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// The record must already be closed, since the checksum covers its length field as well as its
// contents. NextRecord computes it over the same stretch.
void AppendSealed(std::vector<std::uint8_t>& file, std::span<const std::uint8_t> record) {
    file.insert(file.end(), record.begin(), record.end());
    const std::uint32_t crc = Crc32(record);
    for (int i = 0; i < 4; ++i)
        file.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

std::size_t PutDatagram(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                        std::uint16_t port, DatagramFate fate, MessageKind kind,
                        std::uint8_t reason, std::span<const std::uint8_t> bytes) noexcept {
    return Put<RecordKind::Datagram>(out, t, DatagramRecord{ip, port, fate, kind, reason, bytes});
}

std::size_t PutDatagramsNotKept(std::span<std::uint8_t> out, std::int64_t t,
                                std::uint32_t count) noexcept {
    return Put<RecordKind::DatagramsNotKept>(out, t, count);
}

std::size_t PutCommand(std::span<std::uint8_t> out, std::int64_t t, Command command,
                       std::span<const std::uint8_t> args) noexcept {
    return Put<RecordKind::Command>(out, t, CommandRecord{command, args});
}

std::size_t PutTick(std::span<std::uint8_t> out, std::int64_t t, std::uint8_t timerId) noexcept {
    return Put<RecordKind::Tick>(out, t, timerId);
}

std::size_t PutFrame(std::span<std::uint8_t> out, std::int64_t t, FrameType type,
                     std::span<const std::uint8_t> bytes, const FrameFacts& facts) noexcept {
    return Put<RecordKind::Frame>(out, t, FrameRecord{type, bytes, facts});
}

std::size_t PutControllerDatagram(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                                  std::span<const std::uint8_t> bytes) noexcept {
    // Only address and bytes are part of this layout; port, fate, kind and reason are not written
    // and come back as the defaults of DatagramRecord.
    DatagramRecord d;
    d.Ip = ip;
    d.Bytes = bytes;
    return Put<RecordKind::ControllerDatagram>(out, t, d);
}

std::size_t PutEvent(std::span<std::uint8_t> out, std::int64_t t, std::uint16_t code,
                     std::string_view detail) noexcept {
    return Put<RecordKind::Event>(out, t, EventRecord{code, detail});
}

std::size_t PutResync(std::span<std::uint8_t> out, std::int64_t t,
                      const ControllerMemory& memory) noexcept {
    return Put<RecordKind::Resync>(out, t, memory);
}

std::size_t PutEnd(std::span<std::uint8_t> out, std::int64_t t, Command how) noexcept {
    return Put<RecordKind::End>(out, t, how);
}

std::size_t PutRefusedSenders(std::span<std::uint8_t> out, std::int64_t t,
                              const RefusedSummary& summary) noexcept {
    return Put<RecordKind::RefusedSenders>(out, t, summary);
}

std::size_t PutDatagramNotRead(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                               std::uint16_t port, std::uint32_t length,
                               std::span<const std::uint8_t> first) noexcept {
    return Put<RecordKind::DatagramNotRead>(out, t, NotReadRecord{ip, port, length, first});
}

std::size_t PutRecordsLost(std::span<std::uint8_t> out, std::int64_t t,
                           const LossRecord& loss) noexcept {
    return Put<RecordKind::RecordsLost>(out, t, loss);
}

std::optional<DatagramRecord> ReadDatagram(const Record& r) noexcept {
    return Get<RecordKind::Datagram, DatagramRecord>(r);
}
std::optional<std::uint32_t> ReadNotKept(const Record& r) noexcept {
    return Get<RecordKind::DatagramsNotKept, std::uint32_t>(r);
}
std::optional<CommandRecord> ReadCommand(const Record& r) noexcept {
    return Get<RecordKind::Command, CommandRecord>(r);
}
std::optional<std::uint8_t> ReadTick(const Record& r) noexcept {
    return Get<RecordKind::Tick, std::uint8_t>(r);
}
std::optional<FrameRecord> ReadFrame(const Record& r) noexcept {
    return Get<RecordKind::Frame, FrameRecord>(r);
}
std::optional<DatagramRecord> ReadControllerDatagram(const Record& r) noexcept {
    return Get<RecordKind::ControllerDatagram, DatagramRecord>(r);
}
std::optional<EventRecord> ReadEvent(const Record& r) noexcept {
    return Get<RecordKind::Event, EventRecord>(r);
}
std::optional<ControllerMemory> ReadResync(const Record& r) noexcept {
    return Get<RecordKind::Resync, ControllerMemory>(r);
}
std::optional<Command> ReadEnd(const Record& r) noexcept {
    return Get<RecordKind::End, Command>(r);
}
std::optional<RefusedSummary> ReadRefusedSenders(const Record& r) noexcept {
    return Get<RecordKind::RefusedSenders, RefusedSummary>(r);
}
std::optional<NotReadRecord> ReadDatagramNotRead(const Record& r) noexcept {
    auto d = Get<RecordKind::DatagramNotRead, NotReadRecord>(r);
    // A datagram of 10 bytes cannot have begun with 12, so such a record is taken as unreadable
    // although its layout was right.
    if (d && d->FirstBytes.size() > d->Length) return std::nullopt;
    return d;
}
std::optional<LossRecord> ReadRecordsLost(const Record& r) noexcept {
    return Get<RecordKind::RecordsLost, LossRecord>(r);
}

std::array<std::uint8_t, 5> JogArgs(std::int32_t slider,
                                    const std::array<bool, 6>& ticked) noexcept {
    return ArgsOf<5>(std::pair{slider, ticked}, JogFields);
}
std::array<std::uint8_t, 76> InputsArgs(const MotionInputs& inputs) noexcept {
    return ArgsOf<76>(inputs, InputsArgFields);
}
std::array<std::uint8_t, 77> ExitArgs(bool readBackOk, const MotionInputs& inputs) noexcept {
    return ArgsOf<77>(std::pair{readBackOk, inputs}, ExitFields);
}
// Six 32-bit numbers, one for each actuator, make the 24 bytes.
std::array<std::uint8_t, 24> PulsesArgs(const ActuatorPulses& pulses) noexcept {
    return ArgsOf<24>(pulses, PulsesFields);
}
std::array<std::uint8_t, 16> ProfileArgs(const MotionProfile& profile) noexcept {
    return ArgsOf<16>(profile, ProfileArgFields);
}
std::array<std::uint8_t, 4> IntensityArgs(std::int32_t percent) noexcept {
    return ArgsOf<4>(percent, IntensityFields);
}

std::optional<std::pair<std::int32_t, std::array<bool, 6>>>
ReadJogArgs(std::span<const std::uint8_t> args) noexcept {
    return ArgsFrom<std::pair<std::int32_t, std::array<bool, 6>>>(args, JogFields);
}
std::optional<std::pair<bool, MotionInputs>>
ReadExitArgs(std::span<const std::uint8_t> args) noexcept {
    return ArgsFrom<std::pair<bool, MotionInputs>>(args, ExitFields);
}
std::optional<MotionInputs> ReadInputsArgs(std::span<const std::uint8_t> args) noexcept {
    return ArgsFrom<MotionInputs>(args, InputsArgFields);
}
std::optional<ActuatorPulses> ReadPulsesArgs(std::span<const std::uint8_t> args) noexcept {
    return ArgsFrom<ActuatorPulses>(args, PulsesFields);
}
std::optional<std::optional<MotionProfile>>
ReadProfileArgs(std::span<const std::uint8_t> args) noexcept {
    // Two levels of optional keep two answers apart: the outer one empty means the arguments did
    // not read, the inner one empty means there were none and the command names no profile.
    if (args.empty()) return std::optional<MotionProfile>{};
    const auto p = ArgsFrom<MotionProfile>(args, ProfileArgFields);
    if (!p) return std::nullopt;
    return std::optional<MotionProfile>{*p};
}
std::optional<std::int32_t> ReadIntensityArgs(std::span<const std::uint8_t> args) noexcept {
    return ArgsFrom<std::int32_t>(args, IntensityFields);
}

// Reads the controller as it stands at the call, so it must be called before anything changes the
// state that the frame is to be recorded with.
FrameFacts FactsOf(const Controller& c, std::int32_t sendError) noexcept {
    FrameFacts f;
    f.SendError = sendError;
    f.Sent = c.SentPulses();
    f.Commanded = c.CommandedPulses();
    f.Prepared = c.State().Prepared;
    f.RampActive = c.State().RampActive;
    f.SelfTest = c.SelfTestRunning();
    f.Ramp = c.State().Ramp;
    f.Watch = c.State().Watch;
    return f;
}

std::string SettingsText(const MotionSettings& s) {
    // Every key of the schema, every text quoted: the reader drops one outer
    // pair of quotes and nothing inside them, so blanks at either end
    // survive. The recorder's section only when it was there.
    std::string text;
    std::string_view section;
    for (const SettingField& f : SettingsSchema()) {
        if (f.Section == RecorderSection && !s.Recorder) continue;
        if (f.Section == RemoteSection && !s.Remote) continue;
        // A heading is written whenever the section changes from one field to the next, so the
        // fields of a section must stand together in the schema, or its heading would appear
        // twice.
        if (f.Section != section) {
            section = f.Section;
            text.append("[").append(section).append("]\n");
        }
        const std::string value = SettingText(f, s);
        text.append(f.Key).append("=");
        if (f.Kind == SettingKind::Integer)
            text.append(value);
        else
            text.append("\"").append(value).append("\"");
        text.append("\n");
    }
    // Recorder settings that brought no heading through the loop still get one here, so that the
    // text shows the section was there.
    if (s.Recorder && text.find("[RECORDER]") == std::string::npos) text.append("[RECORDER]\n");
    return text;
}

// Gathers what a new recording says of itself. The settings are fixed as text at this moment, and
// Format, Part and Other keep the defaults of Header.
Header ConsoleHeader(std::string program, const MotionSettings& settings, std::string seat,
                     std::vector<std::string> games, std::uint32_t rules,
                     std::int64_t clockOriginUs, StartTime started) {
    Header h;
    h.Program = std::move(program);
    h.Rules = rules;
    h.StartedUnixUs = started.UnixUs;
    h.StartedWallTime = std::move(started.WallTime);
    h.ClockOriginUs = clockOriginUs;
    h.Settings = SettingsText(settings);
    h.Seat = std::move(seat);
    h.Games = std::move(games);
    return h;
}

std::vector<std::uint8_t> EncodeHeaderFile(const Header& h) {
    std::string text;
    const auto line = [&text](std::string_view key, std::string_view value) {
        // Only the value is escaped. A key must hold neither an equals sign nor a line break,
        // because ReadHeaderText cuts the line at the first equals sign.
        text.append(key).append("=").append(Escape(value)).append("\n");
    };
    line("format", std::to_string(h.Format));
    line("program", h.Program);
    line("seat", h.Seat);
    line("started", h.StartedWallTime);
    line("started_unix_us", std::to_string(h.StartedUnixUs));
    line("clock_origin_us", std::to_string(h.ClockOriginUs));
    line("part", std::to_string(h.Part));
    // Under the first rules the line is left out, and a reader then keeps the default of Header.
    if (h.Rules != FirstRules) line("rules", std::to_string(h.Rules));
    line("settings", h.Settings);
    for (const std::string& g : h.Games)
        line("game", g);
    // Keys that ReadHeaderText did not know are written out again, so they survive a header being
    // read and written anew.
    for (const auto& [k, v] : h.Other)
        line(k, v);
    // The header is built by hand, as its text follows the kind at once, without the time other
    // records carry. With 100 bytes of text the record has 105 bytes and its length says 101.
    std::vector<std::uint8_t> record(5);
    record[4] = static_cast<std::uint8_t>(RecordKind::Header);
    record.insert(record.end(), text.begin(), text.end());
    const auto length = static_cast<std::uint32_t>(record.size() - 4);
    for (std::size_t i = 0; i < 4; ++i)
        record[i] = static_cast<std::uint8_t>(length >> (8 * i));
    std::vector<std::uint8_t> file(Signature.begin(), Signature.end());
    AppendSealed(file, record);
    return file;
}

namespace {

// Goes by the two ends of the enum, so a kind added after RecordsLost counts as unknown until the
// upper end is moved.
bool KnownKind(RecordKind k) {
    const auto n = static_cast<std::uint8_t>(k);
    return n >= static_cast<std::uint8_t>(RecordKind::Datagram) &&
           n <= static_cast<std::uint8_t>(RecordKind::RecordsLost);
}

// The next record at `at`, or why there is none.
enum class Next : std::uint8_t { Ok, End, Short, Damaged };
// `at` must not lie beyond the file's end. Short means that the bytes stop before the record does,
// Damaged that its length is out of range or its checksum differs. A damaged length that is still
// in range can therefore show as Short when it points past the end. `out` is filled only for Ok.
Next NextRecord(std::span<const std::uint8_t> file, std::size_t at, Record& out) {
    if (at == file.size()) return Next::End;
    if (file.size() - at < 4) return Next::Short;
    In head(file.subspan(at, 4));
    const std::uint32_t length = head.U32();
    // The shortest record is a lone kind byte. The upper limit catches a damaged length before it
    // is used to find the checksum.
    if (length < 1 || length > MaxRecordLength) return Next::Damaged;
    // The 8 are the length field and the checksum, neither of which the length counts.
    if (file.size() - at < std::size_t{length} + 8) return Next::Short;
    const auto sealed = file.subspan(at, std::size_t{length} + 4);
    In tail(file.subspan(at + length + 4, 4));
    if (Crc32(sealed) != tail.U32()) return Next::Damaged;
    out.Offset = at;
    out.Kind = static_cast<RecordKind>(sealed[4]);
    out.Payload = sealed.subspan(5);
    out.T = 0;
    // The time stays in the payload too, which is why Get skips 8 bytes. A record too short for a
    // time gets 0 here and is refused by Get when it is read.
    if (out.Kind != RecordKind::Header && out.Payload.size() >= 8) {
        In t(out.Payload.subspan(0, 8));
        out.T = t.I64();
    }
    return Next::Ok;
}

// A header number written as the writer writes it: decimal digits, an
// optional minus sign, nothing else.
std::optional<std::int64_t> HeaderNumber(std::string_view v) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The number must take up the whole text, so "12x", " 12" and "+12" are refused, as are an
    // empty text and a number beyond 64 bits.
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

// What ReadHeaderText could not take as written: the format and the rules
// decide how everything after them is read, so neither is guessed.
struct HeaderTrouble {
    std::optional<std::string> Format; // the text of a format that is not a version
    std::optional<std::string> Rules;  // the text of rules that are not a number
};

HeaderTrouble ReadHeaderText(std::string_view text, Header& h) {
    HeaderTrouble trouble;
    // An empty text stands for a format line that never came. A good one clears it, a bad one puts
    // its own text there, so the caller can tell the two cases apart.
    trouble.Format = "";

    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack its line break; then all that is left is taken off, which ends
        // the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t eq = line.find('=');
        // A line without an equals sign is passed over rather than spoiling the header.
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string value = Unescape(line.substr(eq + 1));
        if (key == "format") {
            const auto n = HeaderNumber(value);
            // The range is checked before the cast to 32 bits; otherwise 4294967297 would come out
            // as format 1.
            if (n && *n >= 1 && *n <= std::int64_t{UINT32_MAX}) {
                h.Format = static_cast<std::uint32_t>(*n);
                trouble.Format.reset();
            } else {
                trouble.Format = value;
            }
        } else if (key == "program")
            h.Program = value;
        else if (key == "seat")
            h.Seat = value;
        else if (key == "started")
            h.StartedWallTime = value;
        else if (key == "started_unix_us")
            h.StartedUnixUs = ToInt(value);
        else if (key == "clock_origin_us")
            h.ClockOriginUs = ToInt(value);
        else if (key == "part")
            h.Part = static_cast<std::uint32_t>(ToInt(value));
        else if (key == "rules") {
            const auto n = HeaderNumber(value);
            if (n && *n >= 1 && *n <= std::int64_t{UINT32_MAX})
                h.Rules = static_cast<std::uint32_t>(*n);
            else
                trouble.Rules = value;
        } else if (key == "settings")
            h.Settings = value;
        else if (key == "game")
            h.Games.push_back(value);
        else
            h.Other.emplace_back(std::string(key), value);
    }
    return trouble;
}

} // namespace

Recording ReadRecording(std::span<const std::uint8_t> bytes) {
    Recording r;
    r.FileBytes = bytes.size();
    // The size is compared first, since std::equal would read as many bytes as the signature has.
    if (bytes.size() < Signature.size() ||
        !std::equal(Signature.begin(), Signature.end(), bytes.begin())) {
        r.Trouble = Recording::Problem::NotARecording;
        r.Why = "not a Kestrel recording (its first bytes are not a recording's signature)";
        return r;
    }
    Record header;
    // The first record must be the header: another kind in its place ends the reading as surely as
    // a damaged one.
    if (NextRecord(bytes, Signature.size(), header) != Next::Ok ||
        header.Kind != RecordKind::Header) {
        r.Trouble = Recording::Problem::NoHeader;
        r.Why = "the recording's header is cut short or damaged: nothing in it can be trusted";
        return r;
    }
    const HeaderTrouble trouble = ReadHeaderText(
        {reinterpret_cast<const char*>(header.Payload.data()), header.Payload.size()}, r.Head);
    if (trouble.Format) {
        r.Trouble = Recording::Problem::NoHeader;
        r.Why = trouble.Format->empty()
                    ? "the recording's header names no format: it cannot be read"
                    : "the recording's header names format \"" + PrintableText(*trouble.Format) +
                          "\", which is no format version: it cannot be read";
        return r;
    }
    if (trouble.Rules) {
        r.Trouble = Recording::Problem::NoHeader;
        r.Why = "the recording's header names controller rules \"" + PrintableText(*trouble.Rules) +
                "\", which are no rules: it cannot be replayed";
        return r;
    }
    // The rules are looked at before the format, so a recording that is newer in both is reported
    // by its rules.
    if (r.Head.Rules > CurrentRules) {
        r.Trouble = Recording::Problem::Newer;
        r.Why = "recorded under controller rules " + std::to_string(r.Head.Rules) +
                " by a newer Kestrel; this program replays rules " + std::to_string(FirstRules) +
                " to " + std::to_string(CurrentRules);
        return r;
    }
    if (r.Head.Format > FormatVersion) {
        r.Trouble = Recording::Problem::Newer;
        r.Why = "recorded in format " + std::to_string(r.Head.Format) +
                " by a newer Kestrel; "
                "this program reads format " +
                std::to_string(FormatVersion) + " and older";
        return r;
    }
    // Skips the header's length field, its kind byte and text, and its checksum. The 1 is the
    // kind, which is not part of the payload.
    std::size_t at = header.Offset + 4 + (header.Payload.size() + 1) + 4;
    while (true) {
        Record rec;
        const Next n = NextRecord(bytes, at, rec);
        if (n == Next::End) break;
        // Nothing after a bad record is looked for, since its length cannot be relied on to find
        // the next one. The records before it stay in the result.
        if (n != Next::Ok) {
            r.Trouble = Recording::Problem::Torn;
            r.Why = std::string(n == Next::Short ? "the last record is cut short"
                                                 : "a record is damaged") +
                    " at byte " + std::to_string(at) + " of " + std::to_string(bytes.size()) +
                    ": the " + std::to_string(r.Records.size()) + " records before it are used";
            break;
        }
        // An unknown kind is counted but still listed: its checksum was right, and its length is
        // enough to step over it.
        if (!KnownKind(rec.Kind)) ++r.UnknownRecords;
        r.Records.push_back(rec);
        at += std::size_t{4} + 1 + rec.Payload.size() + 4;
    }
    // The offset just after the last whole record, which is the file's end unless the reading
    // stopped early. The returns above leave it at its default.
    r.SoundBytes = at;
    return r;
}

// Reads only as far as records prove whole, then has ReadRecording work on what was gathered. The
// result's records are views into `bytes`, so the caller must keep that vector alive and unchanged
// for as long as the result is used.
Recording ReadRecordingFrom(const ByteSource& read, std::uint64_t fileBytes,
                            std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const auto take = [&](std::size_t n) {
        const std::size_t at = bytes.size();
        bytes.resize(at + n);
        const std::size_t got = read(std::span(bytes).subspan(at, n));
        // Cut back to what really came, so the zeros that resize added never pass for file
        // contents.
        bytes.resize(at + std::min(got, n));
        return got >= n;
    };
    const auto result = [&](std::size_t soundBytes) {
        bytes.resize(soundBytes);
        Recording r = ReadRecording(bytes);
        // fileBytes is the size the caller was told; if more bytes than that were read, their
        // number stands instead.
        r.FileBytes = static_cast<std::size_t>(std::max<std::uint64_t>(fileBytes, bytes.size()));
        return r;
    };
    if (!take(Signature.size()) || !std::equal(Signature.begin(), Signature.end(), bytes.begin()))
        return result(bytes.size());
    // The header first: a newer format or foreign rules end the reading
    // before the records they govern.
    std::size_t sound = bytes.size();
    std::string why;
    // `header` is true for the first round only, the one in which the first record is judged.
    for (bool header = true;; header = false) {
        if (!take(4)) {
            // No byte at all after a whole record is the ordinary end. One to three bytes are the
            // beginning of a length that was cut off.
            if (bytes.size() > sound) why = "the last record is cut short";
            break;
        }
        const std::span<const std::uint8_t> all(bytes);
        In head(all.subspan(sound, 4));
        const std::uint32_t length = head.U32();
        // Checked before the next take, which makes room for the whole length first: a damaged
        // length must not ask for gigabytes.
        if (length < 1 || length > MaxRecordLength) {
            why = "a record is damaged";
            break;
        }
        // The length field is already here, so what is missing is the counted bytes and the 4 of
        // the checksum.
        if (!take(std::size_t{length} + 4)) {
            why = "the last record is cut short";
            break;
        }
        // The second take may have moved the vector's storage, so the earlier span can no longer
        // be used and a new one is made.
        const std::span<const std::uint8_t> record(bytes);
        In tail(record.subspan(sound + 4 + length, 4));
        if (Crc32(record.subspan(sound, std::size_t{length} + 4)) != tail.U32()) {
            why = "a record is damaged";
            break;
        }
        if (header) {
            // This result serves the check alone and is dropped if all is well: the next take may
            // move the bytes its views point to. The final one is read anew at the end.
            Recording r = result(bytes.size());
            if (r.Trouble != Recording::Problem::None) return r;
        }
        // Moved on only when the checksum has matched, so it always marks the end of the last
        // whole record.
        sound = bytes.size();
    }
    Recording r = result(sound);
    // The bytes were cut at `sound`, so ReadRecording saw no torn record and the trouble found
    // here has to be added. A problem it did report, such as a missing header, is the graver one
    // and is left alone.
    if (!why.empty() && r.Trouble == Recording::Problem::None) {
        r.Trouble = Recording::Problem::Torn;
        r.Why = why + " at byte " + std::to_string(sound) + " of " + std::to_string(r.FileBytes) +
                ": the " + std::to_string(r.Records.size()) + " records before it are used";
    }
    return r;
}

std::string PrintableText(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char b) {
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Doubled so that a backslash in the text cannot be mistaken for the start of an escape:
        // the four characters \x41 come out as \\x41.
        if (b == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                escape(b);
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        // One whole UTF-8 sequence, not overlong, no surrogate, no C1
        // control (U+0080..U+009F), or its first byte escaped.
        const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        // The length is checked before the loop, which reads up to n - 1 bytes beyond this one. No
        // valid sequence begins above F4.
        bool whole = n != 0 && b <= 0xF4 && i + n <= text.size();
        // Keeps the payload bits of the first byte: five for two bytes, four for three, three for
        // four. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        std::uint32_t cp = b & (0xFFu >> (n + 1));
        for (std::size_t k = 1; whole && k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            whole = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // A number below the least its length is needed for is overlong: E0 80 80 gives 0, far
        // under 0x800. For two bytes the least is A0 instead of 80, which also shuts out the C1
        // controls.
        whole = whole &&
                cp >= (n == 2   ? 0xA0u
                       : n == 3 ? 0x800u
                                : 0x10000u) &&
                !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
        // Only the first byte is escaped and the next one is tried afresh, so good text after a
        // bad byte survives: C3 41 becomes \xC3 and then A.
        if (!whole) {
            escape(b);
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string_view CommandName(Command c) noexcept {
    switch (c) {
    case Command::Prepare:
        return "prepare";
    case Command::Rise:
        return "rise";
    case Command::Fall:
        return "fall";
    case Command::EStop:
        return "emergency stop";
    case Command::EStopRelease:
        return "emergency stop release";
    case Command::ToggleSelfTest:
        return "self-test";
    case Command::StopSelfTest:
        return "self-test stopped";
    case Command::SixAxisTest:
        return "six-axis test";
    case Command::Jog:
        return "jog";
    case Command::SetInputs:
        return "inputs";
    case Command::StartOutputCycle:
        return "output cycle started";
    case Command::StopOutputCycle:
        return "output cycle stopped";
    case Command::Exit:
        return "exit";
    case Command::Close:
        return "close";
    case Command::Start:
        return "start";
    case Command::Restore:
        return "restored after an unclean end";
    case Command::GameProfile:
        return "game profile";
    case Command::Intensity:
        return "ride intensity";
    }
    // Reached for a code the enum does not name, which a Command record can hold because its
    // layout does not check the code.
    return "unknown command";
}

std::string_view KindName(RecordKind k) noexcept {
    switch (k) {
    case RecordKind::Header:
        return "header";
    case RecordKind::Datagram:
        return "datagram";
    case RecordKind::DatagramsNotKept:
        return "datagrams not kept";
    case RecordKind::Command:
        return "command";
    case RecordKind::Tick:
        return "tick";
    case RecordKind::Frame:
        return "frame";
    case RecordKind::ControllerDatagram:
        return "controller datagram";
    case RecordKind::Event:
        return "event";
    case RecordKind::Resync:
        return "controller memory";
    case RecordKind::End:
        return "end";
    case RecordKind::RefusedSenders:
        return "refused senders";
    case RecordKind::DatagramNotRead:
        return "datagram not read";
    case RecordKind::RecordsLost:
        return "records lost";
    }
    // An unknown kind gives an empty name; ReadRecording does list such records, so a caller
    // showing the name has to expect it.
    return {};
}

std::string_view FateName(DatagramFate f) noexcept {
    switch (f) {
    case DatagramFate::Handled:
        return "handled";
    case DatagramFate::Refused:
        return "refused";
    }
    return {};
}

std::string EventName(std::uint16_t code) {
    // Codes under 100 are tried as the controller's events first. One that matches none falls
    // through to the session's events, and then to its bare number.
    if (code < 100) {
        switch (static_cast<ControllerEvent>(code)) {
        case ControllerEvent::PrepareRamp:
            return "prepare ramp";
        case ControllerEvent::RiseRamp:
            return "rise ramp";
        case ControllerEvent::FallRamp:
            return "fall ramp";
        case ControllerEvent::RampLanded:
            return "ramp landed";
        case ControllerEvent::RampTakenOver:
            return "take-over";
        case ControllerEvent::GameSilent:
            return "park (signal lost)";
        case ControllerEvent::GameResumed:
            return "restore (signal back)";
        case ControllerEvent::EStop:
            return "emergency stop";
        case ControllerEvent::EStopRelease:
            return "emergency stop release";
        case ControllerEvent::SelfTestStarted:
            return "self-test started";
        case ControllerEvent::SelfTestStopped:
            return "self-test stopped";
        case ControllerEvent::FirstControllerAck:
            return "first acknowledgement";
        case ControllerEvent::GateRefused:
            return "motion refused: not prepared";
        case ControllerEvent::FallAfterUncleanEnd:
            return "fall after an unclean end";
        case ControllerEvent::CommandRefusedByStroke:
            return "command refused: impossible stroke";
        case ControllerEvent::MotionRefusedByStroke:
            return "motion refused: impossible stroke";
        }
    }
    switch (static_cast<SessionEvent>(code)) {
    case SessionEvent::ControllerLinkUp:
        return "controller link up";
    case SessionEvent::ControllerLinkDown:
        return "controller link down";
    case SessionEvent::SenderRefused:
        return "sender refused";
    case SessionEvent::GameStarted:
        return "game started";
    case SessionEvent::GameFailed:
        return "game failed";
    case SessionEvent::GameEnded:
        return "game ended";
    case SessionEvent::SettingsInForce:
        return "settings in force";
    case SessionEvent::RecordsNotKept:
        return "records not kept";
    case SessionEvent::CommandSource:
        return "command source";
    case SessionEvent::RemoteRefused:
        return "remote command refused";
    case SessionEvent::RideTimerSet:
        return "ride timer set";
    case SessionEvent::RideTimerCancelled:
        return "ride timer cancelled";
    case SessionEvent::RideTimerMinuteLeft:
        return "ride timer: one minute left";
    case SessionEvent::RideTimerEnded:
        return "ride timer ended";
    case SessionEvent::RideTimerResumed:
        return "ride timer resumed";
    }
    // The number is kept in the name, so events unknown to this program can still be told apart.
    return "event " + std::to_string(code);
}

} // namespace kestrel::rec
