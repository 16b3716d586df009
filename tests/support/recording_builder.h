#pragma once
// A console in virtual time that records as the session does, into memory:
// each input is recorded and then handed to a real controller, each frame
// the controller sends is recorded with its facts, each controller event
// as an event. What it writes replays to the frame, so tests and the
// benchmark get true recordings without a session, a clock or a disk.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/controller.h"
#include "core/operator_command.h"
#include "net/controller_frames.h"
#include "recording/command_record.h"
#include "recording/recording.h"
#include "support/virtual_timers.h"

namespace kestrel::test {

// What a builder wrote: the header and each record sealed, in order.
struct RecordedRun {
    rec::Header Head;
    std::vector<std::vector<std::uint8_t>> Records;

    // The header of part `part` and records [first, last).
    std::vector<std::uint8_t> File(std::uint32_t part = 0, std::size_t first = 0,
                                   std::size_t last = SIZE_MAX) const {
        rec::Header h = Head;
        h.Part = part;
        std::vector<std::uint8_t> file = rec::EncodeHeaderFile(h);
        for (std::size_t i = first; i < std::min(last, Records.size()); ++i)
            file.insert(file.end(), Records[i].begin(), Records[i].end());
        return file;
    }
};

class RecordingBuilder final : public ControllerPort {
  public:
    static constexpr std::uint32_t Loopback = 0x7F000001;

    explicit RecordingBuilder(MotionSettings settings = DefaultSettings(),
                              std::int64_t originUs = 5'000'000'000)
        : originUs_(originUs), controller_(*this) {
        head_.Program = "kestrel test";
        head_.Seat = "seat-test";
        head_.StartedWallTime = "2026-12-16T10:00:00.000+01:00";
        head_.StartedUnixUs = 1'797'411'600'000'000;
        head_.ClockOriginUs = originUs;
        head_.Settings = rec::SettingsText(settings);
        head_.Rules = controller_.Rules();
        controller_.LoadSettings(settings);
    }

    // The sample settings' safety: a 500 ms motion timeout, 1000 pulses a frame.
    static MotionSettings DefaultSettings() {
        MotionSettings s;
        s.MotionTimeoutMs = 500;
        s.MaxStepPulses = 1000;
        s.AllowedSenders = "127.0.0.1";
        s.Recorder = true;
        return s;
    }

    Controller& controller() { return controller_; }
    rec::Header& header() { return head_; }
    std::int64_t Now() const { return nowUs_; }

    // The operator's and the program's commands, recorded and performed as
    // the session does.
    void Command(const OperatorCommand& c) {
        Put([&](std::span<std::uint8_t> b) { return rec::PutOperatorCommand(b, nowUs_, c); });
        Perform(controller_, c);
    }
    // A command by its record's code and arguments; arguments that do not
    // read are recorded as they are and perform nothing, as in a replay.
    void Command(rec::Command c, std::span<const std::uint8_t> args = {}) {
        Put([&](std::span<std::uint8_t> b) { return rec::PutCommand(b, nowUs_, c, args); });
        if (const std::optional<OperatorCommand> command = rec::ReadOperatorCommand({c, args}))
            Perform(controller_, *command);
    }

    // A datagram on the command port: handled, then recorded with what the
    // parser made of it.
    MessageKind Datagram(std::string_view text, std::uint32_t ip = Loopback,
                         std::uint16_t port = 5000, std::uint8_t reason = 0) {
        const auto bytes = Bytes(text);
        const MessageKind kind = controller_.HandleMotionMessage(bytes);
        Put([&](std::span<std::uint8_t> b) {
            return rec::PutDatagram(b, nowUs_, ip, port, rec::DatagramFate::Handled, kind,
                                    kind == MessageKind::Dropped ? reason : 0, bytes);
        });
        return kind;
    }
    // A datagram from a sender the seat does not allow: never parsed.
    void Refused(std::string_view text, std::uint32_t ip, std::uint16_t port = 6000) {
        Put([&](std::span<std::uint8_t> b) {
            return rec::PutDatagram(b, nowUs_, ip, port, rec::DatagramFate::Refused,
                                    MessageKind::Dropped, 0, Bytes(text));
        });
    }
    void Event(std::uint16_t code, std::string_view detail = {}) {
        Put([&](std::span<std::uint8_t> b) { return rec::PutEvent(b, nowUs_, code, detail); });
    }
    void End(rec::Command how) {
        Put([&](std::span<std::uint8_t> b) { return rec::PutEnd(b, nowUs_, how); });
    }

    // Moves the clock on, delivering every timer tick due, each recorded
    // before the controller takes it.
    void Advance(std::int64_t us) {
        const std::int64_t end = nowUs_ + us;
        for (int guard = 0; guard < 10'000'000; ++guard) {
            const auto [id, due] = FirstDue(timers_, end);
            if (id < 0) break;
            nowUs_ = due;
            timers_[id].Due += timers_[id].Period;
            Put([&](std::span<std::uint8_t> b) {
                return rec::PutTick(b, nowUs_, static_cast<std::uint8_t>(id));
            });
            controller_.OnTimer(id);
        }
        nowUs_ = end;
    }

    const std::vector<std::vector<std::uint8_t>>& Records() const { return records_; }
    RecordedRun Result() const { return {head_, records_}; }
    std::vector<std::uint8_t> File() const { return Result().File(); }
    // A record made with the writer functions, as it is.
    void Append(std::span<const std::uint8_t> unsealed) {
        records_.emplace_back();
        rec::AppendSealed(records_.back(), unsealed);
    }

    // ControllerPort
    void StartTimer(int id, int periodMs) override {
        timers_[id] = {nowUs_ + std::int64_t{periodMs} * 1000, std::int64_t{periodMs} * 1000};
    }
    void StopTimer(int id) override { timers_.erase(id); }
    std::int64_t NowMs() const override { return (originUs_ + nowUs_) / 1000; }
    void SendToController(std::span<const std::uint8_t> bytes) override {
        const rec::FrameType type = bytes.size() == PositionFrameSize ? rec::FrameType::Position
                                    : bytes.back() == 1               ? rec::FrameType::EStop
                                                        : rec::FrameType::EStopRelease;
        const rec::FrameFacts facts = rec::FactsOf(controller_, 0);
        Put([&](std::span<std::uint8_t> b) {
            return rec::PutFrame(b, nowUs_, type, bytes, facts);
        });
    }
    void ShowInputs() override {}
    void Report(ControllerEvent e) override {
        // The session leaves the gate's refusals out: one a message.
        if (e != ControllerEvent::GateRefused) Event(static_cast<std::uint16_t>(e));
    }

    static std::span<const std::uint8_t> Bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

  private:
    template <class F> void Put(F&& put) {
        std::array<std::uint8_t, 2048> buf{};
        const std::size_t n = put(std::span(buf));
        if (n > 0) Append(std::span(buf).first(n));
    }

    struct Timer {
        std::int64_t Due = 0, Period = 0;
    };
    std::int64_t originUs_;
    std::int64_t nowUs_ = 0;
    rec::Header head_;
    std::map<int, Timer> timers_;
    std::vector<std::vector<std::uint8_t>> records_;
    Controller controller_; // last: it reaches the timers and the records from its start
};

// Start, prepare, a second of a 60 Hz game, fall, the ramp to the bottom.
// No End record unless asked.
inline RecordedRun SampleRide(bool end = false) {
    RecordingBuilder b;
    b.Command(rec::Command::Start);
    b.Advance(120'000);
    b.Command(rec::Command::Prepare);
    b.Advance(2'600'000);
    for (int i = 0; i < 60; ++i) {
        const int z = (i * 53) % 1024 - 512;
        char text[64];
        std::snprintf(text, sizeof text, "x+0000y+0000z%+05du+0100v-0050w+0000", z);
        b.Datagram(text);
        b.Advance(16'667);
    }
    b.Command(rec::Command::Fall);
    b.Advance(5'200'000);
    if (end) b.End(rec::Command::Close);
    return b.Result();
}

} // namespace kestrel::test
