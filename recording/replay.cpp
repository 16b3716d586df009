#include "recording/replay.h"

#include <algorithm>
#include <deque>

#include "core/ini_reader.h"
#include "core/operator_command.h"
#include "core/settings_schema.h"
#include "recording/command_record.h"

namespace kestrel::rec {

namespace {

// The controller's world during a replay: the clock is the record's time,
// timers are the recording's own ticks, frames are kept for comparison.
class ReplayPort final : public ControllerPort {
  public:
    explicit ReplayPort(std::int64_t originUs) : originUs_(originUs) {}
    void At(std::int64_t t) { nowUs_ = originUs_ + t; }
    void StartTimer(int, int) override {}
    void StopTimer(int) override {}
    std::int64_t NowMs() const override { return nowUs_ / 1000; }
    void SendToController(std::span<const std::uint8_t> bytes) override {
        Produced.emplace_back(bytes.begin(), bytes.end());
    }
    void ShowInputs() override {}
    void Report(ControllerEvent) override {}

    std::deque<std::vector<std::uint8_t>> Produced;

  private:
    std::int64_t originUs_;
    std::int64_t nowUs_ = 0;
};

} // namespace

MotionSettings RecordedSettings(const Header& header) {
    return ParseMotionSettings(header.Settings);
}

SettingsReadBack ReadBackSettings(const Header& header) {
    // Setting by setting rather than the whole text: a console with a
    // setting more writes a text that no other console writes back alike,
    // yet every value it names may still read as written.
    SettingsReadBack out;
    const MotionSettings settings = RecordedSettings(header);
    for (const SettingField& f : SettingsSchema()) {
        const auto written = IniLookup(header.Settings, f.Section, f.Key);
        if (!written || SettingText(f, settings) == *written) continue;
        out.Problem = "the recorded setting [" + std::string(f.Section) + "] " +
                      std::string(f.Key) + "=" + std::string(*written) +
                      " does not read back as it was written";
        break;
    }
    IniLineCursor cursor(header.Settings);
    IniLine line;
    while (cursor.Next(line) && out.Unknown.size() < MaxUnknownSettingsNamed) {
        if (line.Kind != IniLine::Kind::Key) continue;
        const std::string section = IniSectionName(line.Section);
        if (FindSetting(section, line.Key) != nullptr) continue;
        std::string name = "[" + section + "] " + std::string(line.Key);
        if (std::find(out.Unknown.begin(), out.Unknown.end(), name) == out.Unknown.end())
            out.Unknown.push_back(std::move(name));
    }
    return out;
}

CheckResult CheckRecording(const Recording& recording) {
    CheckResult out;
    const MotionSettings settings = RecordedSettings(recording.Head);
    SettingsReadBack readBack = ReadBackSettings(recording.Head);
    out.Problem = std::move(readBack.Problem);
    out.UnknownSettings = std::move(readBack.Unknown);
    ReplayPort port(recording.Head.ClockOriginUs);
    Controller controller(port);
    controller.SetRules(recording.Head.Rules);
    controller.LoadSettings(settings);
    const std::vector<Record>& records = recording.Records;
    // A frame the replay produced that no Frame record took before the next
    // input: the console did not send it.
    const auto unmatched = [&](std::size_t at, std::int64_t t) {
        if (port.Produced.empty() || out.First) return;
        out.First = FrameDifference{t, at, {}, std::move(port.Produced.front())};
    };
    for (std::size_t i = 0; i < records.size() && !out.First; ++i) {
        const Record& r = records[i];
        // What moves the controller; a kind a newer console added is passed
        // over as no input.
        const bool input = r.Kind == RecordKind::Datagram || r.Kind == RecordKind::Command ||
                           r.Kind == RecordKind::Tick || r.Kind == RecordKind::ControllerDatagram ||
                           r.Kind == RecordKind::Resync || r.Kind == RecordKind::End;
        if (input) unmatched(i, r.T);
        if (out.First) break;
        port.At(r.T);
        switch (r.Kind) {
        case RecordKind::Datagram:
            if (const auto d = ReadDatagram(r); d && d->Fate == DatagramFate::Handled) {
                if (controller.HandleMotionMessage(d->Bytes) != d->Kind && !out.ParsedOtherwise)
                    out.ParsedOtherwise = i;
            }
            break;
        case RecordKind::DatagramsNotKept:
            out.DatagramsNotKept += ReadNotKept(r).value_or(0);
            break;
        case RecordKind::Command:
            // Performed as the session performed it; arguments that do not
            // read perform nothing.
            if (const auto c = ReadCommand(r))
                if (const std::optional<OperatorCommand> command = ReadOperatorCommand(*c))
                    Perform(controller, *command);
            break;
        case RecordKind::Tick:
            if (const auto id = ReadTick(r)) controller.OnTimer(*id);
            break;
        case RecordKind::ControllerDatagram:
            if (const auto d = ReadControllerDatagram(r))
                controller.HandleControllerDatagram(d->Bytes, d->Ip);
            break;
        case RecordKind::Resync:
            if (const auto m = ReadResync(r)) {
                controller.Resume(*m);
                ++out.Resyncs;
            }
            break;
        case RecordKind::Frame: {
            const auto f = ReadFrame(r);
            if (!f) break;
            ++out.Frames;
            std::vector<std::uint8_t> recorded(f->Bytes.begin(), f->Bytes.end());
            if (port.Produced.empty()) {
                out.First = FrameDifference{r.T, i, std::move(recorded), {}};
                break;
            }
            std::vector<std::uint8_t> replayed = std::move(port.Produced.front());
            port.Produced.pop_front();
            if (replayed != recorded)
                out.First = FrameDifference{r.T, i, std::move(recorded), std::move(replayed)};
            break;
        }
        case RecordKind::Header:
        case RecordKind::Event:
        case RecordKind::End:
        case RecordKind::RefusedSenders:
        case RecordKind::DatagramNotRead:
        case RecordKind::RecordsLost:
            break;
        default:
            ++out.UnknownRecords;
            break;
        }
    }
    // A run that was killed may end between a tick and its frame: only a
    // recording that ends properly must leave no frame unmatched.
    if (recording.Trouble == Recording::Problem::None && !records.empty() &&
        records.back().Kind == RecordKind::End)
        unmatched(records.size() - 1, records.back().T);
    return out;
}

} // namespace kestrel::rec
