#include "recording/recording.h"

#include "core/settings_schema.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

namespace kestrel::rec {

namespace {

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
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

// Little-endian writes into a fixed buffer; a write that does not fit
// spoils the whole record.
class Out {
  public:
    explicit Out(std::span<std::uint8_t> out) : out_(out) {}
    void U8(std::uint8_t v) noexcept { Raw(&v, 1); }
    void U16(std::uint16_t v) noexcept { Le(v, 2); }
    void U32(std::uint32_t v) noexcept { Le(v, 4); }
    void I32(std::int32_t v) noexcept { Le(static_cast<std::uint32_t>(v), 4); }
    void I64(std::int64_t v) noexcept { Le(static_cast<std::uint64_t>(v), 8); }
    void U64(std::uint64_t v) noexcept { Le(v, 8); }
    void F64(double v) noexcept { Le(std::bit_cast<std::uint64_t>(v), 8); }
    void Bool(bool v) noexcept { U8(v ? 1 : 0); }
    void Bytes(std::span<const std::uint8_t> b) noexcept { Raw(b.data(), b.size()); }
    void Pulses(const ActuatorPulses& p) noexcept {
        for (const std::int32_t v : p)
            I32(v);
    }
    // Opens a record: its length is filled in by Close.
    void Open(RecordKind kind, std::int64_t t) noexcept {
        U32(0);
        U8(static_cast<std::uint8_t>(kind));
        I64(t);
    }
    std::size_t Close() noexcept {
        if (!ok_ || pos_ < 5) return 0;
        const auto length = static_cast<std::uint32_t>(pos_ - 4);
        for (std::size_t i = 0; i < 4; ++i)
            out_[i] = static_cast<std::uint8_t>(length >> (8 * i));
        return pos_;
    }

  private:
    void Le(std::uint64_t v, std::size_t n) noexcept {
        if (!Room(n)) return;
        for (std::size_t i = 0; i < n; ++i)
            out_[pos_++] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void Raw(const std::uint8_t* p, std::size_t n) noexcept {
        if (!Room(n)) return;
        if (n > 0) std::memcpy(out_.data() + pos_, p, n);
        pos_ += n;
    }
    bool Room(std::size_t n) noexcept {
        if (!ok_ || out_.size() - pos_ < n) ok_ = false;
        return ok_;
    }
    std::span<std::uint8_t> out_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Little-endian reads; a read past the end spoils the whole record.
class In {
  public:
    explicit In(std::span<const std::uint8_t> in) : in_(in) {}
    std::uint8_t U8() noexcept { return static_cast<std::uint8_t>(Le(1)); }
    std::uint16_t U16() noexcept { return static_cast<std::uint16_t>(Le(2)); }
    std::uint32_t U32() noexcept { return static_cast<std::uint32_t>(Le(4)); }
    std::int32_t I32() noexcept {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(Le(4)));
    }
    std::int64_t I64() noexcept { return static_cast<std::int64_t>(Le(8)); }
    std::uint64_t U64() noexcept { return Le(8); }
    double F64() noexcept { return std::bit_cast<double>(Le(8)); }
    bool Bool() noexcept { return U8() != 0; }
    ActuatorPulses Pulses() noexcept {
        ActuatorPulses p{};
        for (std::int32_t& v : p)
            v = I32();
        return p;
    }
    std::span<const std::uint8_t> Rest() noexcept {
        const auto r = in_.subspan(pos_);
        pos_ = in_.size();
        return r;
    }
    std::span<const std::uint8_t> Take(std::size_t n) noexcept {
        if (!ok_ || in_.size() - pos_ < n) {
            ok_ = false;
            return {};
        }
        const auto r = in_.subspan(pos_, n);
        pos_ += n;
        return r;
    }
    bool Ok() const noexcept { return ok_; }
    bool Done() const noexcept { return ok_ && pos_ == in_.size(); }

  private:
    std::uint64_t Le(std::size_t n) noexcept {
        if (!ok_ || in_.size() - pos_ < n) {
            ok_ = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= std::uint64_t{in_[pos_++]} << (8 * i);
        return v;
    }
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

void PutInputs(Out& o, const MotionInputs& m) noexcept {
    for (const std::int32_t v : {m.HandleFront, m.HandleBack, m.HandleRight, m.HandleLeft})
        o.I32(v);
    for (const std::int32_t v : m.ThreeAxis)
        o.I32(v);
    for (const std::int32_t v : m.SixAxis)
        o.I32(v);
    for (const std::int32_t v : {m.PoseX, m.PoseY, m.PoseZ, m.PoseU, m.PoseV, m.PoseW})
        o.I32(v);
}

void PutProfile(Out& o, const MotionProfile& p) noexcept {
    for (const std::int32_t v : {p.MotionPercent, p.LowPulses, p.HighPulses, p.MaxStepPulses})
        o.I32(v);
}

MotionProfile GetProfile(In& in) noexcept {
    MotionProfile p;
    for (std::int32_t* v : {&p.MotionPercent, &p.LowPulses, &p.HighPulses, &p.MaxStepPulses})
        *v = in.I32();
    return p;
}

MotionInputs GetInputs(In& in) noexcept {
    MotionInputs m;
    for (std::int32_t* v : {&m.HandleFront, &m.HandleBack, &m.HandleRight, &m.HandleLeft})
        *v = in.I32();
    for (std::int32_t& v : m.ThreeAxis)
        v = in.I32();
    for (std::int32_t& v : m.SixAxis)
        v = in.I32();
    for (std::int32_t* v : {&m.PoseX, &m.PoseY, &m.PoseZ, &m.PoseU, &m.PoseV, &m.PoseW})
        *v = in.I32();
    return m;
}

// A record's fixed part after its time; nullopt when it is not of `kind`.
std::optional<In> Body(const Record& r, RecordKind kind) noexcept {
    if (r.Kind != kind || r.Payload.size() < 8) return std::nullopt;
    In in(r.Payload);
    (void)in.I64(); // the time, already in r.T
    return in;
}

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
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const char n = v[++i];
        out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    }
    return out;
}

std::int64_t ToInt(std::string_view v) {
    std::int64_t n = 0;
    std::from_chars(v.data(), v.data() + v.size(), n);
    return n;
}

} // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
    crc = ~crc;
    for (const std::uint8_t b : bytes)
        crc = CrcTable[(crc ^ b) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

void AppendSealed(std::vector<std::uint8_t>& file, std::span<const std::uint8_t> record) {
    file.insert(file.end(), record.begin(), record.end());
    const std::uint32_t crc = Crc32(record);
    for (int i = 0; i < 4; ++i)
        file.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

std::size_t PutDatagram(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                        std::uint16_t port, DatagramFate fate, MessageKind kind,
                        std::uint8_t reason, std::span<const std::uint8_t> bytes) noexcept {
    Out o(out);
    o.Open(RecordKind::Datagram, t);
    o.U32(ip);
    o.U16(port);
    o.U8(static_cast<std::uint8_t>(fate));
    o.U8(static_cast<std::uint8_t>(kind));
    o.U8(reason);
    o.Bytes(bytes);
    return o.Close();
}

std::size_t PutDatagramsNotKept(std::span<std::uint8_t> out, std::int64_t t,
                                std::uint32_t count) noexcept {
    Out o(out);
    o.Open(RecordKind::DatagramsNotKept, t);
    o.U32(count);
    return o.Close();
}

std::size_t PutCommand(std::span<std::uint8_t> out, std::int64_t t, Command command,
                       std::span<const std::uint8_t> args) noexcept {
    Out o(out);
    o.Open(RecordKind::Command, t);
    o.U8(static_cast<std::uint8_t>(command));
    o.Bytes(args);
    return o.Close();
}

std::size_t PutTick(std::span<std::uint8_t> out, std::int64_t t, std::uint8_t timerId) noexcept {
    Out o(out);
    o.Open(RecordKind::Tick, t);
    o.U8(timerId);
    return o.Close();
}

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

std::size_t PutFrame(std::span<std::uint8_t> out, std::int64_t t, FrameType type,
                     std::span<const std::uint8_t> bytes, const FrameFacts& f) noexcept {
    Out o(out);
    o.Open(RecordKind::Frame, t);
    o.U8(static_cast<std::uint8_t>(type));
    o.I32(f.SendError);
    o.Pulses(f.Sent);
    o.Pulses(f.Commanded);
    o.U8(static_cast<std::uint8_t>((f.Prepared ? 1 : 0) | (f.RampActive ? 2 : 0) |
                                   (f.SelfTest ? 4 : 0)));
    o.U8(static_cast<std::uint8_t>(f.Ramp));
    o.U8(static_cast<std::uint8_t>(f.Watch));
    o.U8(static_cast<std::uint8_t>(bytes.size()));
    o.Bytes(bytes);
    return o.Close();
}

std::size_t PutControllerDatagram(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                                  std::span<const std::uint8_t> bytes) noexcept {
    Out o(out);
    o.Open(RecordKind::ControllerDatagram, t);
    o.U32(ip);
    o.Bytes(bytes);
    return o.Close();
}

std::size_t PutEvent(std::span<std::uint8_t> out, std::int64_t t, std::uint16_t code,
                     std::string_view detail) noexcept {
    Out o(out);
    o.Open(RecordKind::Event, t);
    o.U16(code);
    o.Bytes({reinterpret_cast<const std::uint8_t*>(detail.data()), detail.size()});
    return o.Close();
}

std::size_t PutResync(std::span<std::uint8_t> out, std::int64_t t,
                      const ControllerMemory& m) noexcept {
    Out o(out);
    o.Open(RecordKind::Resync, t);
    const PlatformState& s = m.State;
    o.I32(s.RampStepIndex);
    o.I32(s.RampStepCount);
    o.Bool(s.RampActive);
    o.U8(static_cast<std::uint8_t>(s.Ramp));
    o.Bool(s.Prepared);
    o.I32(s.TickPeriodMs);
    o.I32(s.FullTimeMs);
    o.U8(static_cast<std::uint8_t>(s.Watch));
    const EffectOutputs& e = m.Effects;
    for (const std::int32_t f : e.EffectFlags)
        o.I32(f);
    o.I32(e.Effect1Counter);
    o.I32(e.Effect2Counter);
    o.I32(e.Effect1Number);
    o.I32(e.Effect2Number);
    PutInputs(o, m.Inputs);
    for (const double d : {m.Pose.TranslationX, m.Pose.TranslationY, m.Pose.TranslationZ,
                           m.Pose.PitchAngle, m.Pose.RollAngle, m.Pose.YawAngle})
        o.F64(d);
    o.Pulses(m.Commanded);
    o.Pulses(m.Sent);
    o.Pulses(m.RampTarget);
    o.Pulses(m.RampIncrement);
    o.I64(m.LastGameMotionMs);
    o.Bool(m.MotionTimerRunning);
    o.Bool(m.AckSeen);
    o.Bool(m.SelfTestRunning);
    o.Bool(m.SelfTestFallNext);
    const MotionWindow& w = m.Window;
    o.Pulses(w.Before);
    o.U8(w.Count);
    for (std::size_t k = 0; k < w.Count; ++k) {
        o.I64(w.AtMs[k]);
        o.Pulses(w.Positions[k]);
    }
    // The profile's part, after the speed limit's window, and only when
    // something of it differs from a console without profiles.
    const ControllerMemory plain;
    if (!m.HasGameProfile && m.IntensityPercent == plain.IntensityPercent &&
        m.GameCommanded == plain.GameCommanded &&
        m.GamePositionsInForce == plain.GamePositionsInForce &&
        m.GameActuators == plain.GameActuators && m.ProfileChangeCap == plain.ProfileChangeCap)
        return o.Close();
    o.Bool(m.HasGameProfile);
    PutProfile(o, m.GameProfile);
    o.I32(m.IntensityPercent);
    o.Pulses(m.GameCommanded);
    o.Bool(m.GamePositionsInForce);
    o.U8(m.GameActuators);
    o.Pulses(m.ProfileChangeCap);
    return o.Close();
}

std::size_t PutEnd(std::span<std::uint8_t> out, std::int64_t t, Command how) noexcept {
    Out o(out);
    o.Open(RecordKind::End, t);
    o.U8(static_cast<std::uint8_t>(how));
    return o.Close();
}

std::size_t PutRefusedSenders(std::span<std::uint8_t> out, std::int64_t t,
                              const RefusedSummary& s) noexcept {
    Out o(out);
    o.Open(RecordKind::RefusedSenders, t);
    o.U8(s.Others ? 1 : 0);
    o.U32(s.Ip);
    o.U16(s.Port);
    o.U32(s.Datagrams);
    o.I64(s.FirstT);
    o.U32(s.FirstLength);
    o.Bytes(s.FirstBytes.first(std::min(s.FirstBytes.size(), RefusedBytesKept)));
    return o.Close();
}

std::size_t PutDatagramNotRead(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                               std::uint16_t port, std::uint32_t length,
                               std::span<const std::uint8_t> first) noexcept {
    Out o(out);
    o.Open(RecordKind::DatagramNotRead, t);
    o.U32(ip);
    o.U16(port);
    o.U32(length);
    o.Bytes(first.first(std::min<std::size_t>(first.size(), 256)));
    return o.Close();
}

std::size_t PutRecordsLost(std::span<std::uint8_t> out, std::int64_t t,
                           const LossRecord& loss) noexcept {
    Out o(out);
    o.Open(RecordKind::RecordsLost, t);
    o.U8(static_cast<std::uint8_t>(loss.Cause));
    o.U64(loss.Records);
    o.I64(loss.FromT);
    o.I64(loss.ToT);
    o.I32(loss.Error);
    return o.Close();
}

std::optional<RefusedSummary> ReadRefusedSenders(const Record& r) noexcept {
    auto in = Body(r, RecordKind::RefusedSenders);
    if (!in) return std::nullopt;
    RefusedSummary s;
    const std::uint8_t what = in->U8();
    s.Others = what == 1;
    s.Ip = in->U32();
    s.Port = in->U16();
    s.Datagrams = in->U32();
    s.FirstT = in->I64();
    s.FirstLength = in->U32();
    s.FirstBytes = in->Rest();
    if (!in->Ok() || what > 1 || s.FirstBytes.size() > RefusedBytesKept) return std::nullopt;
    return s;
}

std::optional<NotReadRecord> ReadDatagramNotRead(const Record& r) noexcept {
    auto in = Body(r, RecordKind::DatagramNotRead);
    if (!in) return std::nullopt;
    NotReadRecord d;
    d.Ip = in->U32();
    d.Port = in->U16();
    d.Length = in->U32();
    d.FirstBytes = in->Rest();
    if (!in->Ok() || d.FirstBytes.size() > 256 || d.FirstBytes.size() > d.Length)
        return std::nullopt;
    return d;
}

std::optional<LossRecord> ReadRecordsLost(const Record& r) noexcept {
    auto in = Body(r, RecordKind::RecordsLost);
    if (!in) return std::nullopt;
    LossRecord l;
    l.Cause = static_cast<LossCause>(in->U8());
    l.Records = in->U64();
    l.FromT = in->I64();
    l.ToT = in->I64();
    l.Error = in->I32();
    if (!in->Done() || (l.Cause != LossCause::RingFull && l.Cause != LossCause::WriteFailed))
        return std::nullopt;
    return l;
}

std::array<std::uint8_t, 5> JogArgs(std::int32_t slider,
                                    const std::array<bool, 6>& ticked) noexcept {
    std::array<std::uint8_t, 5> a{};
    Out o(a);
    o.I32(slider);
    std::uint8_t mask = 0;
    for (std::size_t i = 0; i < 6; ++i)
        if (ticked[i]) mask = static_cast<std::uint8_t>(mask | (1u << i));
    o.U8(mask);
    return a;
}

std::array<std::uint8_t, 76> InputsArgs(const MotionInputs& inputs) noexcept {
    std::array<std::uint8_t, 76> a{};
    Out o(a);
    PutInputs(o, inputs);
    return a;
}

std::array<std::uint8_t, 77> ExitArgs(bool readBackOk, const MotionInputs& inputs) noexcept {
    std::array<std::uint8_t, 77> a{};
    Out o(a);
    o.Bool(readBackOk);
    PutInputs(o, inputs);
    return a;
}

std::array<std::uint8_t, 24> PulsesArgs(const ActuatorPulses& pulses) noexcept {
    std::array<std::uint8_t, 24> a{};
    Out o(a);
    o.Pulses(pulses);
    return a;
}

std::array<std::uint8_t, 16> ProfileArgs(const MotionProfile& profile) noexcept {
    std::array<std::uint8_t, 16> a{};
    Out o(a);
    PutProfile(o, profile);
    return a;
}

std::array<std::uint8_t, 4> IntensityArgs(std::int32_t percent) noexcept {
    std::array<std::uint8_t, 4> a{};
    Out o(a);
    o.I32(percent);
    return a;
}

std::string SettingsText(const MotionSettings& s) {
    // Every key of the schema, every text quoted: the reader drops one outer
    // pair of quotes and nothing inside them, so blanks at either end
    // survive. The recorder's section only when it was there.
    std::string text;
    std::string_view section;
    for (const SettingField& f : SettingsSchema()) {
        if (f.Section == RecorderSection && !s.Recorder) continue;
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
    if (s.Recorder && text.find("[RECORDER]") == std::string::npos) text.append("[RECORDER]\n");
    return text;
}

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
        text.append(key).append("=").append(Escape(value)).append("\n");
    };
    line("format", std::to_string(h.Format));
    line("program", h.Program);
    line("seat", h.Seat);
    line("started", h.StartedWallTime);
    line("started_unix_us", std::to_string(h.StartedUnixUs));
    line("clock_origin_us", std::to_string(h.ClockOriginUs));
    line("part", std::to_string(h.Part));
    if (h.Rules != FirstRules) line("rules", std::to_string(h.Rules));
    line("settings", h.Settings);
    for (const std::string& g : h.Games)
        line("game", g);
    for (const auto& [k, v] : h.Other)
        line(k, v);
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

std::optional<DatagramRecord> ReadDatagram(const Record& r) noexcept {
    auto in = Body(r, RecordKind::Datagram);
    if (!in) return std::nullopt;
    DatagramRecord d;
    d.Ip = in->U32();
    d.Port = in->U16();
    d.Fate = static_cast<DatagramFate>(in->U8());
    d.Kind = static_cast<MessageKind>(in->U8());
    d.Reason = in->U8();
    d.Bytes = in->Rest();
    if (!in->Ok() || d.Fate > DatagramFate::Refused || d.Kind > MessageKind::Stop)
        return std::nullopt;
    return d;
}

std::optional<std::uint32_t> ReadNotKept(const Record& r) noexcept {
    auto in = Body(r, RecordKind::DatagramsNotKept);
    if (!in) return std::nullopt;
    const std::uint32_t n = in->U32();
    return in->Done() ? std::optional(n) : std::nullopt;
}

std::optional<CommandRecord> ReadCommand(const Record& r) noexcept {
    auto in = Body(r, RecordKind::Command);
    if (!in) return std::nullopt;
    CommandRecord c;
    c.Code = static_cast<Command>(in->U8());
    c.Args = in->Rest();
    if (!in->Ok()) return std::nullopt;
    return c;
}

std::optional<std::uint8_t> ReadTick(const Record& r) noexcept {
    auto in = Body(r, RecordKind::Tick);
    if (!in) return std::nullopt;
    const std::uint8_t id = in->U8();
    return in->Done() ? std::optional(id) : std::nullopt;
}

std::optional<FrameRecord> ReadFrame(const Record& r) noexcept {
    auto in = Body(r, RecordKind::Frame);
    if (!in) return std::nullopt;
    FrameRecord f;
    f.Type = static_cast<FrameType>(in->U8());
    f.Facts.SendError = in->I32();
    f.Facts.Sent = in->Pulses();
    f.Facts.Commanded = in->Pulses();
    const std::uint8_t flags = in->U8();
    f.Facts.Prepared = (flags & 1) != 0;
    f.Facts.RampActive = (flags & 2) != 0;
    f.Facts.SelfTest = (flags & 4) != 0;
    f.Facts.Ramp = static_cast<RampKind>(in->U8());
    f.Facts.Watch = static_cast<MotionWatch>(in->U8());
    const std::uint8_t n = in->U8();
    f.Bytes = in->Take(n);
    if (!in->Done() || f.Type > FrameType::EStopRelease) return std::nullopt;
    return f;
}

std::optional<DatagramRecord> ReadControllerDatagram(const Record& r) noexcept {
    auto in = Body(r, RecordKind::ControllerDatagram);
    if (!in) return std::nullopt;
    DatagramRecord d;
    d.Ip = in->U32();
    d.Bytes = in->Rest();
    if (!in->Ok()) return std::nullopt;
    return d;
}

std::optional<EventRecord> ReadEvent(const Record& r) noexcept {
    auto in = Body(r, RecordKind::Event);
    if (!in) return std::nullopt;
    EventRecord e;
    e.Code = in->U16();
    const auto rest = in->Rest();
    e.Detail = {reinterpret_cast<const char*>(rest.data()), rest.size()};
    if (!in->Ok()) return std::nullopt;
    return e;
}

std::optional<ControllerMemory> ReadResync(const Record& r) noexcept {
    auto in = Body(r, RecordKind::Resync);
    if (!in) return std::nullopt;
    ControllerMemory m;
    PlatformState& s = m.State;
    s.RampStepIndex = in->I32();
    s.RampStepCount = in->I32();
    s.RampActive = in->Bool();
    s.Ramp = static_cast<RampKind>(in->U8());
    s.Prepared = in->Bool();
    s.TickPeriodMs = in->I32();
    s.FullTimeMs = in->I32();
    s.Watch = static_cast<MotionWatch>(in->U8());
    EffectOutputs& e = m.Effects;
    for (std::int32_t& f : e.EffectFlags)
        f = in->I32();
    e.Effect1Counter = in->I32();
    e.Effect2Counter = in->I32();
    e.Effect1Number = in->I32();
    e.Effect2Number = in->I32();
    m.Inputs = GetInputs(*in);
    for (double* d : {&m.Pose.TranslationX, &m.Pose.TranslationY, &m.Pose.TranslationZ,
                      &m.Pose.PitchAngle, &m.Pose.RollAngle, &m.Pose.YawAngle})
        *d = in->F64();
    m.Commanded = in->Pulses();
    m.Sent = in->Pulses();
    m.RampTarget = in->Pulses();
    m.RampIncrement = in->Pulses();
    m.LastGameMotionMs = in->I64();
    m.MotionTimerRunning = in->Bool();
    m.AckSeen = in->Bool();
    m.SelfTestRunning = in->Bool();
    m.SelfTestFallNext = in->Bool();
    // Recordings made before the speed limit held over 50 ms end here: the
    // platform stood where the last frame put it.
    if (in->Done()) {
        RestartWindow(m.Window, m.Sent);
        return m;
    }
    MotionWindow& w = m.Window;
    w.Before = in->Pulses();
    w.Count = in->U8();
    if (w.Count > MotionWindow::Capacity) return std::nullopt;
    for (std::size_t k = 0; k < w.Count; ++k) {
        w.AtMs[k] = in->I64();
        w.Positions[k] = in->Pulses();
    }
    if (in->Done()) return m; // no profile was in force
    m.HasGameProfile = in->Bool();
    m.GameProfile = GetProfile(*in);
    m.IntensityPercent = in->I32();
    m.GameCommanded = in->Pulses();
    m.GamePositionsInForce = in->Bool();
    m.GameActuators = in->U8();
    m.ProfileChangeCap = in->Pulses();
    if (!in->Done()) return std::nullopt;
    return m;
}

std::optional<Command> ReadEnd(const Record& r) noexcept {
    auto in = Body(r, RecordKind::End);
    if (!in) return std::nullopt;
    const auto how = static_cast<Command>(in->U8());
    return in->Done() ? std::optional(how) : std::nullopt;
}

std::optional<std::pair<std::int32_t, std::array<bool, 6>>>
ReadJogArgs(std::span<const std::uint8_t> args) noexcept {
    In in(args);
    const std::int32_t slider = in.I32();
    const std::uint8_t mask = in.U8();
    if (!in.Done()) return std::nullopt;
    std::array<bool, 6> ticked{};
    for (std::size_t i = 0; i < 6; ++i)
        ticked[i] = (mask >> i) & 1u;
    return std::pair{slider, ticked};
}

std::optional<MotionInputs> ReadInputsArgs(std::span<const std::uint8_t> args) noexcept {
    In in(args);
    const MotionInputs m = GetInputs(in);
    return in.Done() ? std::optional(m) : std::nullopt;
}

std::optional<ActuatorPulses> ReadPulsesArgs(std::span<const std::uint8_t> args) noexcept {
    In in(args);
    const ActuatorPulses p = in.Pulses();
    return in.Done() ? std::optional(p) : std::nullopt;
}

std::optional<std::optional<MotionProfile>>
ReadProfileArgs(std::span<const std::uint8_t> args) noexcept {
    if (args.empty()) return std::optional<MotionProfile>{};
    In in(args);
    const MotionProfile p = GetProfile(in);
    if (!in.Done()) return std::nullopt;
    return std::optional<MotionProfile>{p};
}

std::optional<std::int32_t> ReadIntensityArgs(std::span<const std::uint8_t> args) noexcept {
    In in(args);
    const std::int32_t percent = in.I32();
    return in.Done() ? std::optional(percent) : std::nullopt;
}

namespace {

bool KnownKind(RecordKind k) {
    const auto n = static_cast<std::uint8_t>(k);
    return n >= static_cast<std::uint8_t>(RecordKind::Datagram) &&
           n <= static_cast<std::uint8_t>(RecordKind::RecordsLost);
}

// The next record at `at`, or why there is none.
enum class Next : std::uint8_t { Ok, End, Short, Damaged };
Next NextRecord(std::span<const std::uint8_t> file, std::size_t at, Record& out) {
    if (at == file.size()) return Next::End;
    if (file.size() - at < 4) return Next::Short;
    In head(file.subspan(at, 4));
    const std::uint32_t length = head.U32();
    if (length < 1 || length > MaxRecordLength) return Next::Damaged;
    if (file.size() - at < std::size_t{length} + 8) return Next::Short;
    const auto sealed = file.subspan(at, std::size_t{length} + 4);
    In tail(file.subspan(at + length + 4, 4));
    if (Crc32(sealed) != tail.U32()) return Next::Damaged;
    out.Offset = at;
    out.Kind = static_cast<RecordKind>(sealed[4]);
    out.Payload = sealed.subspan(5);
    out.T = 0;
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
    trouble.Format = "";

    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string value = Unescape(line.substr(eq + 1));
        if (key == "format") {
            const auto n = HeaderNumber(value);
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
    if (bytes.size() < Signature.size() ||
        !std::equal(Signature.begin(), Signature.end(), bytes.begin())) {
        r.Trouble = Recording::Problem::NotARecording;
        r.Why = "not a Kestrel recording (its first bytes are not a recording's signature)";
        return r;
    }
    Record header;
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
    std::size_t at = header.Offset + 4 + (header.Payload.size() + 1) + 4;
    while (true) {
        Record rec;
        const Next n = NextRecord(bytes, at, rec);
        if (n == Next::End) break;
        if (n != Next::Ok) {
            r.Trouble = Recording::Problem::Torn;
            r.Why = std::string(n == Next::Short ? "the last record is cut short"
                                                 : "a record is damaged") +
                    " at byte " + std::to_string(at) + " of " + std::to_string(bytes.size()) +
                    ": the " + std::to_string(r.Records.size()) + " records before it are used";
            break;
        }
        if (!KnownKind(rec.Kind)) ++r.UnknownRecords;
        r.Records.push_back(rec);
        at += std::size_t{4} + 1 + rec.Payload.size() + 4;
    }
    r.SoundBytes = at;
    return r;
}

Recording ReadRecordingFrom(const ByteSource& read, std::uint64_t fileBytes,
                            std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const auto take = [&](std::size_t n) {
        const std::size_t at = bytes.size();
        bytes.resize(at + n);
        const std::size_t got = read(std::span(bytes).subspan(at, n));
        bytes.resize(at + std::min(got, n));
        return got >= n;
    };
    const auto result = [&](std::size_t soundBytes) {
        bytes.resize(soundBytes);
        Recording r = ReadRecording(bytes);
        r.FileBytes = static_cast<std::size_t>(std::max<std::uint64_t>(fileBytes, bytes.size()));
        return r;
    };
    if (!take(Signature.size()) || !std::equal(Signature.begin(), Signature.end(), bytes.begin()))
        return result(bytes.size());
    // The header first: a newer format or foreign rules end the reading
    // before the records they govern.
    std::size_t sound = bytes.size();
    std::string why;
    for (bool header = true;; header = false) {
        if (!take(4)) {
            if (bytes.size() > sound) why = "the last record is cut short";
            break;
        }
        const std::span<const std::uint8_t> all(bytes);
        In head(all.subspan(sound, 4));
        const std::uint32_t length = head.U32();
        if (length < 1 || length > MaxRecordLength) {
            why = "a record is damaged";
            break;
        }
        if (!take(std::size_t{length} + 4)) {
            why = "the last record is cut short";
            break;
        }
        const std::span<const std::uint8_t> record(bytes);
        In tail(record.subspan(sound + 4 + length, 4));
        if (Crc32(record.subspan(sound, std::size_t{length} + 4)) != tail.U32()) {
            why = "a record is damaged";
            break;
        }
        if (header) {
            Recording r = result(bytes.size());
            if (r.Trouble != Recording::Problem::None) return r;
        }
        sound = bytes.size();
    }
    Recording r = result(sound);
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
        bool whole = n != 0 && b <= 0xF4 && i + n <= text.size();
        std::uint32_t cp = b & (0xFFu >> (n + 1));
        for (std::size_t k = 1; whole && k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            whole = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        whole = whole &&
                cp >= (n == 2   ? 0xA0u
                       : n == 3 ? 0x800u
                                : 0x10000u) &&
                !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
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
    return "unknown command";
}

std::string EventName(std::uint16_t code) {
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
    }
    return "event " + std::to_string(code);
}

} // namespace kestrel::rec
