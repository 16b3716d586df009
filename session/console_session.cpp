#include "session/console_session.h"

#include <QByteArray>
#include <QFileInfo>
#include <cstring>

#include "core/ini_reader.h"
#include "net/controller_frames.h"
#include "net/drop_reason.h"
#include "net/wire_addresses.h"
#include "session/file_locations.h"
#include "session/log_categories.h"
#include "session/precise_timer.h"
#include "session/settings_in_force.h"
#include "ui/operator_texts.h"

namespace kestrel {

namespace {

constexpr std::size_t MaxRefusedSendersLogged = 256;

QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

const char* EventText(ControllerEvent e) {
    switch (e) {
    case ControllerEvent::PrepareRamp:
        return "prepare: ramp to the middle";
    case ControllerEvent::RiseRamp:
        return "rise: ramp to the top";
    case ControllerEvent::FallRamp:
        return "fall: ramp to the bottom";
    case ControllerEvent::RampLanded:
        return "ramp landed";
    case ControllerEvent::RampTakenOver:
        return "ramp ended: the game's motion took over";
    case ControllerEvent::LinkLost:
        return "signal lost: no motion message within the link timeout; parking at the middle";
    case ControllerEvent::LinkRestored:
        return "signal restored: motion messages move the platform again";
    case ControllerEvent::EStop:
        return "emergency stop sent";
    case ControllerEvent::EStopRelease:
        return "emergency stop release sent";
    case ControllerEvent::SelfTestStarted:
        return "self-test started";
    case ControllerEvent::SelfTestStopped:
        return "self-test stopped";
    case ControllerEvent::FirstControllerAck:
        return "controller acknowledged";
    }
    return "";
}

} // namespace

std::int32_t& InputBoxField(MotionInputs& m, int k) {
    switch (k) {
    case 0:
        return m.HandleFront;
    case 1:
        return m.HandleBack;
    case 2:
        return m.HandleLeft;
    case 3:
        return m.HandleRight;
    case 4:
        return m.ThreeAxis[0];
    case 5:
        return m.ThreeAxis[1];
    case 6:
        return m.ThreeAxis[2];
    case 7:
        return m.SixAxis[0];
    case 8:
        return m.SixAxis[1];
    case 9:
        return m.SixAxis[2];
    case 10:
        return m.SixAxis[3];
    case 11:
        return m.SixAxis[4];
    case 12:
        return m.SixAxis[5];
    case 13:
        return m.PoseU;
    case 14:
        return m.PoseV;
    case 15:
        return m.PoseW;
    case 16:
        return m.PoseX;
    case 17:
        return m.PoseY;
    default:
        return m.PoseZ;
    }
}

// The controller's world: the session's timers and motor endpoint, and its
// signals for everything shown.
class ConsoleSession::Port final : public ControllerPort {
  public:
    explicit Port(ConsoleSession& s) : s_(s) {}
    void StartTimer(int id, int periodMs) override { s_.timers_->Start(id, periodMs); }
    void StopTimer(int id) override { s_.timers_->Stop(id); }
    std::int64_t NowMs() const override { return s_.timers_->NowMs(); }
    void SendToController(std::span<const std::uint8_t> bytes) override { s_.Send(bytes); }
    void ShowStatus(std::string_view text) override {
        s_.ShowStatus(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    // Shown with the next output tick: a game sending thousands of messages
    // a second must not queue as many repaints for the window's thread.
    void ShowInputs() override { s_.inputsToShow_ = true; }
    void Report(ControllerEvent event) override { s_.LogEvent(event); }

  private:
    ConsoleSession& s_;
};

class ConsoleSession::CommandSink final : public DatagramSink {
  public:
    explicit CommandSink(ConsoleSession& s) : s_(s) {}
    void OnDatagram(std::span<const std::uint8_t> bytes, SenderAddress from) override {
        s_.OnCommandDatagram(bytes, from);
    }

  private:
    ConsoleSession& s_;
};

class ConsoleSession::MotorSink final : public DatagramSink {
  public:
    explicit MotorSink(ConsoleSession& s) : s_(s) {}
    void OnDatagram(std::span<const std::uint8_t> bytes, SenderAddress) override {
        s_.OnMotorDatagram(bytes);
    }

  private:
    ConsoleSession& s_;
};

ConsoleSession::ConsoleSession(Options options, std::unique_ptr<SessionTimers> timers,
                               QObject* parent)
    : QObject(parent), options_(std::move(options)),
      timers_(timers ? std::move(timers) : std::make_unique<PreciseTimers>()),
      port_(std::make_unique<Port>(*this)), commandSink_(std::make_unique<CommandSink>(*this)),
      motorSink_(std::make_unique<MotorSink>(*this)), controller_(*port_),
      // Children, so that they follow the session into its thread.
      command_(this), motor_(this) {
    if (options_.SettingsPath.empty()) options_.SettingsPath = ParametersFile(SettingsFileName);
    timers_->SetTickHandler([this](int id) {
        controller_.OnTimer(id);
        if (id == OutputTimer && inputsToShow_) {
            inputsToShow_ = false;
            emit inputsChanged(controller_.Inputs());
        }
    });
    // Everything the signals and slots carry between the two threads.
    qRegisterMetaType<kestrel::DiagnosticsSnapshot>();
    qRegisterMetaType<kestrel::MotionInputs>();
    qRegisterMetaType<kestrel::JogSelection>();
    qRegisterMetaType<kestrel::InputBoxValues>();
    qRegisterMetaType<kestrel::DropCause>();
    qRegisterMetaType<kestrel::ControllerLink>();
    qRegisterMetaType<kestrel::ControllerEvent>();
}

ConsoleSession::~ConsoleSession() {
    Shutdown();
}

void ConsoleSession::ApplyInputBoxes(InputBoxValues values, int count) {
    MotionInputs in = controller_.Inputs();
    for (int k = 0; k < count && k < InputBoxCount; ++k)
        InputBoxField(in, k) = values[static_cast<std::size_t>(k)];
    controller_.SetInputs(in);
}

void ConsoleSession::RequestExit(InputBoxValues values, int count, bool readBackOk) {
    controller_.StopOutputCycle();
    ApplyInputBoxes(values, count);
    // A window that stays open must go on sending: without the cycle the
    // platform would be left unattended.
    if (!readBackOk) controller_.StartOutputCycle();
    emit exitAnswered(readBackOk);
}

void ConsoleSession::ShowStatus(const QString& text) {
    // The line already shows it: a game sending to an unprepared platform
    // repeats "未准备好" with every message, and the window's thread must not
    // get one event per message.
    if (text == shownStatus_) return;
    shownStatus_ = text;
    emit statusChanged(text);
}

void ConsoleSession::Start() {
    if (started_) return;
    started_ = true;
    LoadSettings();
    emit settingsLoaded();
    OpenEndpoints();
    controller_.StartOutputCycle();
    qCInfo(lcConsole, "output cycle started: one frame every %d ms", OutputPeriodMs);
}

void ConsoleSession::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (const int id : {RampTimer, OutputTimer, SelfTestTimer, LinkTimer})
        timers_->Stop(id);
    command_.Close();
    motor_.Close();
    if (started_) qCInfo(lcConsole, "console closed: timers stopped, endpoints closed");
}

void ConsoleSession::LoadSettings() {
    if (options_.Settings) {
        statistics_.NoteSettings({}, false, DescribeSettings(*options_.Settings, nullptr));
        ApplySettings(*options_.Settings);
        return;
    }
    const QString path = QString::fromStdString(options_.SettingsPath);
    const QFileInfo file(path);
    if (!file.exists())
        qCWarning(lcCore, "settings file %s is missing: every setting takes its default",
                  qUtf8Printable(path));
    else if (!file.isFile() || !file.isReadable())
        qCWarning(lcCore, "settings file %s cannot be read: every setting takes its default",
                  qUtf8Printable(path));
    else if (static_cast<std::uintmax_t>(file.size()) > MaxIniFileBytes)
        qCCritical(lcCore,
                   "settings file %s is larger than %zu MiB: none of it is read, every "
                   "setting takes its default",
                   qUtf8Printable(path), MaxIniFileBytes >> 20);
    else
        qCInfo(lcCore, "settings from %s", qUtf8Printable(path));
    const std::optional<std::string> bytes = ReadFileBytes(options_.SettingsPath);
    const std::string text = bytes.value_or(std::string());
    const MotionSettings settings = ParseMotionSettings(text);
    statistics_.NoteSettings(path, bytes.has_value(), DescribeSettings(settings, &text));
    ApplySettings(settings);
}

void ConsoleSession::ApplySettings(const MotionSettings& s) {
    controller_.LoadSettings(s);
    qCInfo(lcCore,
           "in force: LocalPort=%d MaxSum=%d MinSum=%d FULLTIME=%d EFFECT1BIT=%d EFFECT2BIT=%d "
           "RemoteIP=%s RemotePort=%d LinkTimeoutMs=%d MaxStepPulses=%d AllowedSenders=%s",
           s.LocalPort, s.StrokeTop, s.StrokeBottom, s.FullTimeMs, s.Effect1Number, s.Effect2Number,
           s.RemoteIp.c_str(), s.RemotePort, s.LinkTimeoutMs, s.MaxStepPulses,
           s.AllowedSenders.empty() ? "(anyone)" : s.AllowedSenders.c_str());
    const std::int32_t timeout = EffectiveLinkTimeoutMs(s);
    if (timeout != s.LinkTimeoutMs && s.LinkTimeoutMs > 0)
        qCWarning(lcCore, "LinkTimeoutMs=%d is shorter than two output periods: raised to %d ms",
                  s.LinkTimeoutMs, timeout);
    if (timeout > 0)
        qCInfo(lcCore,
               "link-loss park on: the platform returns to the middle after %d ms without motion",
               timeout);
    if (s.MaxStepPulses > 0)
        qCInfo(lcCore, "speed limit on: at most %d pulses per actuator per frame", s.MaxStepPulses);
    allowed_ = ParseSenderAllowList(s.AllowedSenders);
    for (const std::string& bad : allowed_.Malformed)
        qCWarning(lcNet, "AllowedSenders: cannot read \"%s\"; it allows nobody", bad.c_str());
    for (const std::string& all : allowed_.AdmitAll)
        qCWarning(lcNet, "AllowedSenders: \"%s\" admits every sender", all.c_str());
    if (allowed_.Restricted && allowed_.Networks.empty())
        qCWarning(lcNet, "AllowedSenders names no readable address: no game can move the platform");
}

void ConsoleSession::OpenEndpoints() {
    if (!options_.OpenEndpoints) {
        qCInfo(lcNet, "endpoints not opened: frames are only reported");
        return;
    }
    const std::int32_t localPort = controller_.Settings().LocalPort;
    if (const int error = command_.Open(localPort); error == 0) {
        command_.SetSink(commandSink_.get());
        qCInfo(lcNet, "command endpoint bound to UDP port %d", localPort);
    } else {
        qCCritical(lcNet,
                   "command endpoint cannot bind UDP port %d: %s; no game can move the platform",
                   localPort, qUtf8Printable(ErrorText(error)));
        emit alertRaised(QString::fromUtf8(CommandEndpointFailedText),
                         QString::fromUtf8(CommandEndpointFailedCaption));
    }
    if (const int error = motor_.Open(MotorUdpPort); error == 0) {
        motor_.SetSink(motorSink_.get());
        motor_.EnableControllerBroadcast();
        qCInfo(lcNet, "controller endpoint bound to UDP port %d; frames go to %s:%d", MotorUdpPort,
               ControllerBroadcastAddress, ControllerUdpPort);
    } else {
        qCCritical(
            lcNet,
            "controller endpoint cannot bind UDP port %d: %s; no frame can reach the controller",
            MotorUdpPort, qUtf8Printable(ErrorText(error)));
        SetLink(ControllerLink::NoEndpoint, error);
        AnnounceLink(linkIndicator_.OnNoEndpoint(), error);
        emit alertRaised(QString::fromUtf8(MotorEndpointFailedText),
                         QString::fromUtf8(MotorEndpointFailedCaption));
    }
}

void ConsoleSession::Send(std::span<const std::uint8_t> bytes) {
    int error = 0;
    bool attempted = false;
    if (options_.SendOverride) {
        error = options_.SendOverride(bytes);
        attempted = true;
    } else if (options_.OpenEndpoints) {
        error = motor_.SendToController(bytes);
        attempted = link_ != ControllerLink::NoEndpoint || motor_.IsOpen();
    }
    if (attempted) {
        SetLink(error == 0 ? ControllerLink::Sending : ControllerLink::Failing, error);
        AnnounceLink(linkIndicator_.OnSend(error, timers_->NowMs()), error);
    }
    statistics_.NoteFrame(bytes, error, timers_->NowUs());
    emit frameSent(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<qsizetype>(bytes.size())),
                   error);
}

void ConsoleSession::SetLink(ControllerLink link, int error) {
    if (link == link_ && (link != ControllerLink::Failing || error == lastSendError_)) return;
    const ControllerLink before = link_;
    link_ = link;
    lastSendError_ = error;
    QString detail;
    switch (link) {
    case ControllerLink::Sending:
        if (before == ControllerLink::Failing)
            qCInfo(lcNet, "frames leave for the controller again");
        else
            qCInfo(lcNet, "frames leave for the controller");
        break;
    case ControllerLink::Failing:
        detail = ErrorText(error);
        qCWarning(lcNet, "frames cannot leave for %s:%d: %s", ControllerBroadcastAddress,
                  ControllerUdpPort, qUtf8Printable(detail));
        break;
    case ControllerLink::NoEndpoint:
        detail = ErrorText(error);
        break;
    case ControllerLink::Unknown:
        break;
    }
    emit controllerLinkChanged(link, detail);
}

void ConsoleSession::OnCommandDatagram(std::span<const std::uint8_t> bytes, SenderAddress from) {
    if (!allowed_.Allows(from.Ip)) {
        // Bounded, so that a spoofing flood cannot grow the log or the memory.
        if (refusedSenders_.size() < MaxRefusedSendersLogged &&
            refusedSenders_.insert(from.Ip).second)
            qCWarning(lcNet, "motion messages from %s are refused: not among AllowedSenders",
                      FormatIpv4(from.Ip).c_str());
        statistics_.NoteRefused(from);
        emit datagramDropped(DropCause::SenderRefused);
        return;
    }
    const MessageKind kind = controller_.HandleMotionMessage(bytes);
    statistics_.NoteMessage(kind, from);
    if (kind == MessageKind::Dropped) {
        // Explained only once dropped: the accepted path stays the parser's alone.
        statistics_.NoteDrop(ExplainDatagram(bytes).reason);
        qCDebug(lcNet, "dropped a %zu-byte datagram from %s:%u", bytes.size(),
                FormatIpv4(from.Ip).c_str(), unsigned{from.Port});
        emit datagramDropped(DropCause::NotAMessage);
    }
}

void ConsoleSession::OnMotorDatagram(std::span<const std::uint8_t> bytes) {
    if (IsControllerAck(bytes)) statistics_.NoteAck(timers_->NowMs());
    controller_.HandleControllerDatagram(bytes);
}

void ConsoleSession::LogEvent(ControllerEvent event) {
    const PlatformState& st = controller_.State();
    switch (event) {
    case ControllerEvent::PrepareRamp:
    case ControllerEvent::RiseRamp:
    case ControllerEvent::FallRamp:
        qCInfo(lcCore, "%s, %d steps of %d ms", EventText(event), st.RampStepCount,
               st.TickPeriodMs);
        break;
    case ControllerEvent::LinkLost:
    case ControllerEvent::EStop:
        qCWarning(lcCore, "%s", EventText(event));
        break;
    case ControllerEvent::FirstControllerAck:
        qCInfo(lcNet, "%s", EventText(event));
        break;
    default:
        qCInfo(lcCore, "%s", EventText(event));
        break;
    }
    emit controllerEvent(event);
}

void ConsoleSession::AnnounceLink(LinkIndicator::Change change, int error) {
    switch (change) {
    case LinkIndicator::Change::None:
        return;
    case LinkIndicator::Change::Down:
        if (link_ == ControllerLink::NoEndpoint)
            qCWarning(lcNet, "controller not connected: the controller endpoint is not open (%s)",
                      qUtf8Printable(ErrorText(error)));
        else
            qCWarning(lcNet, "controller not connected: no frame has left for %lld ms (%s)",
                      static_cast<long long>(LinkIndicator::DownAfterMs),
                      qUtf8Printable(ErrorText(error)));
        ShowStatus(QString::fromUtf8(ControllerDisconnectedStatus));
        return;
    case LinkIndicator::Change::Up:
        qCInfo(lcNet, "controller connected again: frames leave");
        ShowStatus(QString::fromUtf8(ControllerConnectedStatus));
        return;
    }
}

void ConsoleSession::RequestSnapshot() {
    DiagnosticsSnapshot s;
    s.AtMs = timers_->NowMs();
    statistics_.Fill(s, timers_->NowUs(), controller_);
    s.EndpointDropped = command_.OversizeDrops();
    s.Link = link_;
    if (link_ == ControllerLink::Failing || link_ == ControllerLink::NoEndpoint)
        s.LinkError = ErrorText(lastSendError_);
    s.LinkReportedDown = linkIndicator_.Down();
    emit snapshotReady(s);
}

} // namespace kestrel
