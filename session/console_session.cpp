/*
 * Joins the motion controller to its surroundings: timers, two UDP endpoints, interlock readings
 * and operator or remote commands on one side; the recording, log, metrics, state files and Qt
 * signals on the other. Commands and timer ticks are stamped with a time and recorded before the
 * controller acts on them. The controller answers through Port, which leads back into Send,
 * LogEvent and ShowStatus while the event is still being handled. What changes for the views
 * gathers in seatState_ and summary_, which are emitted only when they differ from what was last
 * shown. Start loads the settings before everything that depends on them, and Shutdown stops the
 * timers and endpoints before it closes the keepers and the recording.
 */
#include "session/console_session.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QMetaMethod>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/ini_reader.h"
#include "core/operator_command.h"
#include "net/drop_reason.h"
#include "net/wire_addresses.h"
#include "recording/command_record.h"
#include "service/file_locations.h"
#include "service/log_categories.h"
#include "service/seat_name.h"
#include "service/system_error.h"
#include "session/precise_timer.h"
#include "session/settings_in_force.h"

namespace kestrel {

namespace {

QString ErrorText(int error) {
    return SystemErrorText(error);
}

} // namespace

// The controller's world: the session's timers and controller endpoint, and its
// signals for everything shown.
class ConsoleSession::Port final : public ControllerPort, public ControllerLinkState::Listener {
  public:
    explicit Port(ConsoleSession& s) : s_(s) {}
    void StartTimer(int id, int periodMs) override { s_.timers_->Start(id, periodMs); }
    void StopTimer(int id) override { s_.timers_->Stop(id); }
    // The time of the event being handled, the same for every call within it:
    // a replay gives the controller exactly these times.
    std::int64_t NowMs() const override { return s_.eventUs_ / 1000; }
    void SendToController(std::span<const std::uint8_t> bytes) override { s_.Send(bytes); }
    // Shown with the next output tick: a game sending thousands of messages
    // a second must not queue as many repaints for the window's thread.
    void ShowInputs() override { s_.inputsToShow_ = true; }
    void Report(ControllerEvent event) override { s_.LogEvent(event); }
    // What the link's changes are to the recording, the window and the
    // status line.
    void LinkChanged(ControllerLink link, const QString& detail) override {
        // Only Sending counts as up. Any other link state is recorded as down, and with the sync
        // flag, which a link that comes back does not get.
        s_.RecordEvent(static_cast<std::uint16_t>(link == ControllerLink::Sending
                                                      ? rec::SessionEvent::ControllerLinkUp
                                                      : rec::SessionEvent::ControllerLinkDown),
                       detail.toStdString(), link != ControllerLink::Sending);
        emit s_.controllerLinkChanged(link, detail);
    }
    void ShowStatus(OperatorStatus status) override { s_.ShowStatus(status); }

  private:
    ConsoleSession& s_;
};

// Lets the command endpoint deliver into the session's own handlers. It holds a plain reference,
// so it must not be used after the session is gone.
class ConsoleSession::CommandSink final : public DatagramSink {
  public:
    explicit CommandSink(ConsoleSession& s) : s_(s) {}
    void OnDatagram(std::span<const std::uint8_t> bytes, SenderAddress from) override {
        s_.OnCommandDatagram(bytes, from);
    }
    void OnDatagramNotRead(std::size_t length, std::span<const std::uint8_t> first,
                           SenderAddress from) override {
        s_.OnCommandDatagramNotRead(length, first, from);
    }

  private:
    ConsoleSession& s_;
};

// The same for the controller's endpoint. It does not override OnDatagramNotRead, so a datagram
// that could not be read on this side has no handler in the session.
class ConsoleSession::ControllerSink final : public DatagramSink {
  public:
    explicit ControllerSink(ConsoleSession& s) : s_(s) {}
    void OnDatagram(std::span<const std::uint8_t> bytes, SenderAddress from) override {
        s_.OnControllerDatagram(bytes, from);
    }

  private:
    ConsoleSession& s_;
};

// Null timers select PreciseTimers. The controller and the link are built on *port_, so port_ has
// to exist before them, and Port in turn refers back to this session.
ConsoleSession::ConsoleSession(Options options, std::unique_ptr<SessionTimers> timers,
                               QObject* parent)
    : QObject(parent), options_(std::move(options)),
      timers_(timers ? std::move(timers) : std::make_unique<PreciseTimers>()),
      port_(std::make_unique<Port>(*this)), commandSink_(std::make_unique<CommandSink>(*this)),
      controllerSink_(std::make_unique<ControllerSink>(*this)), controller_(*port_),
      // Children, so that they follow the session into its thread.
      command_(this), controllerEndpoint_(this), carrierWatch_(this), link_(*port_) {
    if (options_.SettingsPath.empty()) options_.SettingsPath = ParametersFile(SettingsFileName);
    // One handler serves all timers, and its order matters: the interlock reading goes in first,
    // the tick is recorded before the controller acts on it, and the seat state and summary come
    // last so that they show what the tick changed. The log summaries, the recorder watch, the
    // repaint and the ride timer run on the output timer's ticks alone.
    timers_->SetTickHandler([this](int id) {
        // The newest reading before the tick: the tick then sees it.
        if (id == OutputTimer) TakeInterlockReading();
        // Stamped after the interlock reading, which may perform a command with a stamp of its
        // own; the tick's record then does not carry an earlier time than that command's.
        const std::int64_t t = BeginEvent();
        if (recorder_) recorder_->Tick(t, static_cast<std::uint8_t>(id), controller_);
        controller_.OnTimer(id);
        if (id == OutputTimer) {
            eventLog_.LogParkSummary(timers_->NowMs(),
                                     EffectiveMotionTimeoutMs(controller_.Settings()));
            link_.LogSummary(timers_->NowMs());
            WatchRecorder();
        }
        if (id == OutputTimer && inputsToShow_) {
            // Cleared before the emit, so that inputs changed by a directly connected slot are
            // shown with the next tick instead of being lost.
            inputsToShow_ = false;
            emit inputsChanged(controller_.Inputs());
        }
        if (id == OutputTimer) AdvanceRideTimer();
        UpdateSeatState();
        UpdateSummary();
    });
    // Everything the signals and slots carry between the two threads.
    qRegisterMetaType<kestrel::DiagnosticsSnapshot>();
    qRegisterMetaType<kestrel::MotionInputs>();
    qRegisterMetaType<kestrel::JogSelection>();
    qRegisterMetaType<kestrel::OperatorStatus>();
    qRegisterMetaType<kestrel::Endpoint>();
    qRegisterMetaType<kestrel::DropCause>();
    qRegisterMetaType<kestrel::ControllerLink>();
    qRegisterMetaType<kestrel::ControllerEvent>();
    qRegisterMetaType<kestrel::SeatState>();
    qRegisterMetaType<kestrel::SeatSummary>();
    qRegisterMetaType<kestrel::RemoteCommand>();
    qRegisterMetaType<kestrel::RemoteAnswer>();
}

// Shutdown returns at once when it has already run, so an owner may call it earlier and destroy
// the session later.
ConsoleSession::~ConsoleSession() {
    Shutdown();
}

// Fixes the time that Port::NowMs and the recording use until the next event begins, and returns
// it counted from the recording's start. With originUs_ at 5,000,000 and the clock at 7,250,000 it
// returns 2,250,000, while the controller reads 7250 ms. A command performed inside another event,
// such as the fall at a ride's end, calls this again and moves the time on.
std::int64_t ConsoleSession::BeginEvent() noexcept {
    eventUs_ = timers_->NowUs();
    return eventUs_ - originUs_;
}

// Every command to the controller takes this path. The recorder is handed the controller before
// Perform changes it, so what it reads there is the state the command met, not the one it
// produced.
void ConsoleSession::Do(const OperatorCommand& command) {
    const std::int64_t t = BeginEvent();
    if (recorder_) {
        const rec::CommandBytes b = rec::EncodeCommand(command);
        recorder_->Command(t, b.Code, controller_, b.Arguments());
    }
    Perform(controller_, command);
}

// Uses the time of the event being handled, not the clock. A caller that has performed no command
// must call BeginEvent first, or the record carries the time of an earlier event. Without a
// recorder nothing happens.
void ConsoleSession::RecordEvent(std::uint16_t code, std::string_view detail, bool sync) noexcept {
    if (recorder_) recorder_->Event(eventUs_ - originUs_, code, detail, sync);
}

void ConsoleSession::Prepare() {
    Do(cmd::Prepare{});
}

void ConsoleSession::Rise() {
    Do(cmd::Rise{});
}

void ConsoleSession::Fall() {
    Do(cmd::Fall{});
}

void ConsoleSession::EStop() {
    Do(cmd::EStop{});
}

void ConsoleSession::EStopRelease() {
    Do(cmd::EStopRelease{});
}

void ConsoleSession::ToggleSelfTest() {
    Do(cmd::ToggleSelfTest{});
}

void ConsoleSession::StopSelfTest() {
    Do(cmd::StopSelfTest{});
}

void ConsoleSession::SixAxisTest() {
    Do(cmd::SixAxisTest{});
}

void ConsoleSession::Jog(std::int32_t slider, JogSelection ticked) {
    Do(cmd::Jog{slider, ticked});
}

void ConsoleSession::SetInputs(const MotionInputs& inputs) {
    Do(cmd::SetInputs{inputs});
}

// The figures are rephased before the command, so that a frame sent while the command is performed
// already falls on the new grid.
void ConsoleSession::StartOutputCycle() {
    figures_.Rephase();
    Do(cmd::StartOutputCycle{});
}

void ConsoleSession::StopOutputCycle() {
    Do(cmd::StopOutputCycle{});
}

// The answer is emitted after the command, for success and failure alike, so a listener that
// closes the session on it does so once the controller has handled the exit.
void ConsoleSession::RequestExit(const MotionInputs& inputs, bool readBackOk) {
    exited_ = readBackOk;
    // A failed read-back starts the cycle again on a new grid.
    if (!readBackOk) figures_.Rephase();
    Do(cmd::Exit{readBackOk, inputs});
    emit exitAnswered(readBackOk);
}

void ConsoleSession::ApplyGameProfile(const std::optional<MotionProfile>& profile) {
    Do(cmd::GameProfile{profile});
}

// game_.Start works the profile out against the controller and fills in the wording for the
// record. The profile then goes in as a command of its own, so the recording holds it ahead of the
// GameStarted event. An empty profile is handed on too, as the same command GameEnded gives.
void ConsoleSession::GameStarted(std::uint64_t launch, const QString& name,
                                 const GameProfileKeys& keys) {
    std::string described;
    const std::optional<MotionProfile> profile =
        game_.Start(launch, name, keys, controller_, described);
    figures_.SetLaunchedGameRunning(true);
    ApplyGameProfile(profile);
    RecordEvent(
        static_cast<std::uint16_t>(rec::SessionEvent::GameStarted),
        (name + QStringLiteral(": profile ") + QString::fromStdString(described)).toStdString(),
        true);
}

// The launch number tells a late end from the current game's. If launch 7 has begun when the end
// of launch 6 arrives, that end is only recorded, and the profile of 7 stays in force.
void ConsoleSession::GameEnded(std::uint64_t launch, const QString& how) {
    if (!game_.Is(launch)) {
        // No command runs on this path, so the event's time has to be taken here.
        BeginEvent();
        RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::GameEnded),
                    (QStringLiteral("an earlier game ") + how).toStdString());
        return;
    }
    // Asked before the profile is cleared below, because End is told whether one was in force.
    const QString name = game_.End(how, controller_.GameProfile().has_value());
    figures_.SetLaunchedGameRunning(false);
    ApplyGameProfile(std::nullopt);
    RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::GameEnded),
                (name + QStringLiteral(" ") + how).toStdString(), true);
}

// A value out of range is clamped, not refused: 250 becomes 100, and anything below
// MinIntensityPercent becomes that minimum. The controller, the log, the keeper and the listeners
// all get the clamped value.
void ConsoleSession::SetIntensity(std::int32_t percent) {
    percent = std::clamp(percent, MinIntensityPercent, 100);
    const std::int32_t before = controller_.IntensityPercent();
    Do(cmd::Intensity{percent});
    qCInfo(CoreLog, "ride intensity %d %% (was %d %%)", percent, before);
    if (intensityKeeper_) intensityKeeper_->Note(percent);
    emit intensityChanged(percent);
}

// Without a state folder there is no keeper, and SetIntensity then has nowhere to note the
// operator's choice for the next start.
void ConsoleSession::RestoreIntensity() {
    if (options_.StateFolder.empty()) return;
    const std::string path = options_.StateFolder + "/" + RideIntensityFileName;
    intensityKeeper_ =
        std::make_unique<StateFileKeeper>(path, "kestrel-intens", RideIntensityFileText);
    const RideIntensityFound kept = ReadRideIntensity(path);
    if (kept.State == RideIntensityFound::Is::Refused)
        // The operator may have chosen the gentlest: never start stronger.
        qCWarning(CoreLog, "ride intensity file %s %s: the gentlest, %d %%", path.c_str(),
                  kept.Why.c_str(), kept.Percent);
    else if (kept.Percent != 100)
        qCInfo(CoreLog, "ride intensity %d %%, as last chosen (%s)", kept.Percent, path.c_str());
    // At 100 % there is nothing to perform or announce. Any other value goes straight through Do
    // and not through SetIntensity, so restoring it is not noted in the keeper as a new choice.
    if (kept.Percent == 100) return;
    Do(cmd::Intensity{kept.Percent});
    emit intensityChanged(kept.Percent);
}

// HandOut calls this with every position frame, so it acts only when Check returns a turn;
// otherwise the listeners would get a signal per frame. The seat state is merely marked here and
// goes out with the next UpdateSeatState.
void ConsoleSession::CheckStateMemory() {
    const auto turn = memory_.Check(lastFrame_.get(), intensityKeeper_.get(), options_.StateFolder);
    if (!turn) return;
    seatState_.StateMemoryFailing = !turn->Ok;
    seatState_.StateMemoryDetail = turn->Why.toStdString();
    seatDetailsChanged_ = true;
    emit stateMemoryChanged(turn->Ok, turn->Why);
}

void ConsoleSession::ShowStatus(OperatorStatus status) {
    // The line already shows it: a game sending to an unprepared platform
    // is refused with every message, and the window's thread must not get
    // one event per message.
    if (shownStatus_ == status) return;
    shownStatus_ = status;
    emit statusChanged(status);
}

// The order carries dependencies. The settings supply the port for OpenEndpoints, the recorder's
// options and header, and the metrics folder. The recorder is created before cmd::Start so that
// this command is recorded too, and the restored intensity and last frame follow as commands of
// their own. A second call does nothing.
void ConsoleSession::Start() {
    if (started_) return;
    started_ = true;
    LoadSettings();
    emit settingsLoaded();
    OpenEndpoints();
    StartRecorder(controller_.Settings());
    // The first figures before the first frame: the metrics file says at
    // once that the console runs.
    figures_.Publish(timers_->NowUs(), FiguresSources());
    if (const std::string& folder = controller_.Settings().MetricsTextfileDir; !folder.empty())
        metrics_ = std::make_unique<MetricsWriter>(folder, seatName_, figures_.Feed());
    Do(cmd::Start{});
    qCInfo(ConsoleLog, "output cycle started: one frame every %d ms", OutputPeriodMs);
    RestoreIntensity();
    RestoreLastFrame();
    RestoreRideTimer();
    CheckStateMemory();
    UpdateSummary(); // the station's first state, before the first tick
}

// Options handed in by the caller win over the settings file's. With neither, recorder_ stays null
// and the session runs without a recording.
void ConsoleSession::StartRecorder(const MotionSettings& settings) {
    if (!options_.Recorder && settings.Recorder) options_.Recorder = RecorderOptionsFrom(settings);
    if (!options_.Recorder) return;
    const auto now = std::chrono::system_clock::now();
    rec::StartTime started{
        .UnixUs =
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count(),
        .WallTime = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString()};
    // Record times count from here. It is set before the recorder exists, so that the
    // SettingsInForce event below lands at time 0.
    originUs_ = timers_->NowUs();
    // The event being handled began before the recording did; what it
    // records belongs at the recording's start, not before it.
    eventUs_ = originUs_;
    recorder_ = std::make_unique<Recorder>(
        *options_.Recorder,
        rec::ConsoleHeader(std::string("kestrel ") + KESTREL_VERSION, settings, seatName_,
                           options_.Games, controller_.Rules(), originUs_, std::move(started)));
    // This record's detail says that a sender list is in force, not which addresses it holds; with
    // no list the detail is empty.
    RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::SettingsInForce),
                settings.AllowedSenders.empty() ? "" : "AllowedSenders in force");
}

void ConsoleSession::RestoreLastFrame() {
    if (options_.StateFolder.empty()) return;
    // Read before the keeper takes the page up: its first frame goes there.
    const LastFrameFound last = FindLastFrame(options_.StateFolder);
    lastFrame_ = std::make_unique<LastFrameKeeper>(options_.StateFolder);
    // FrameToRestore judges the found frame against the settings and may return nothing; no
    // restore command is given then.
    if (const std::optional<ActuatorPulses> from = FrameToRestore(last, controller_.Settings()))
        Do(cmd::Restore{*from});
}

// Works from the sources to the stores: timers, endpoints and the carrier watch stop first, then
// the state keepers finish, then the last figures are published, and the recording is closed at
// the end. A second call returns at once.
void ConsoleSession::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (const int id : {RampTimer, OutputTimer, SelfTestTimer, MotionWatchTimer})
        timers_->Stop(id);
    command_.Close();
    controllerEndpoint_.Close();
    carrierWatch_.Stop();
    // The last frame and the recording reach the disk in their own threads;
    // no frame leaves any more, so waiting for them holds nothing up.
    lastFrame_.reset();
    intensityKeeper_.reset();
    rideKeeper_.reset();
    // Published before the metrics writer is released, so that its closing file can carry the
    // final figures.
    figures_.Publish(timers_->NowUs(), FiguresSources());
    metrics_.reset(); // the file of exit: kestrel_up 0
    if (recorder_) {
        // exited_ holds the last answer given to RequestExit, so closing after a good read-back
        // ends the recording with Exit, and closing in any other way ends it with Close.
        recorder_->End(BeginEvent(), exited_ ? rec::Command::Exit : rec::Command::Close);
        // Counted where records are handed over, so final once End is.
        recorder_->Close(); // drains and syncs
        // Copied out, because the log line is written after the recorder is gone.
        const RecorderFigures f = recorder_->Figures();
        recorder_.reset();
        LogRecordingEnded(f);
    }
    if (started_) qCInfo(ConsoleLog, "console closed: timers stopped, endpoints closed");
}

// Settings handed in through the options replace the file altogether. Otherwise a file that cannot
// be read counts as empty text, so the parser still yields settings, while the statistics are told
// through bytes.has_value() that nothing was read.
void ConsoleSession::LoadSettings() {
    if (options_.Settings) {
        statistics_.NoteSettings({}, false, DescribeSettings(*options_.Settings, nullptr));
        ApplySettings(*options_.Settings);
        return;
    }
    const QString path = QString::fromStdString(options_.SettingsPath);
    LogSettingsFile(path);
    const std::optional<std::string> bytes = ReadFileBytes(options_.SettingsPath);
    const std::string text = bytes.value_or(std::string());
    const MotionSettings settings = ParseMotionSettings(text);
    statistics_.NoteSettings(path, bytes.has_value(), DescribeSettings(settings, &text));
    ApplySettings(settings);
}

void ConsoleSession::ApplySettings(const MotionSettings& s) {
    controller_.LoadSettings(s);
    // The output tick takes the interlock reading as well; the watch adds a quicker way, since a
    // raise of interlockWake_ is answered from the event loop without waiting for the next tick.
    if (s.Interlocks.Enabled) {
        // Without an event loop (tests on virtual timers) nothing could watch it.
        if (QCoreApplication::instance() != nullptr)
            interlockWatch_ =
                std::make_unique<WakeWatch>(interlockWake_, [this] { TakeInterlockReading(); });
        seatState_.InterlocksWatched = true;
        seatState_.InterlockHold = controller_.InterlockHold();
        seatDetailsChanged_ = true;
    }
    seatName_ = SeatNameOf(s);
    figures_.SetGameWindowMs(EffectiveMotionTimeoutMs(s));
    LogSettingsInForce(s);
    // This does not end the start: the setup goes on, so the sender gate is still filled and the
    // endpoints are still opened.
    if (!controller_.StrokeFits()) {
        qCCritical(CoreLog,
                   "MinSum=%d, MaxSum=%d: the stroke is wider than a 32-bit position can span; "
                   "frames leave as at start, but every command and message that would move "
                   "the platform is refused",
                   s.StrokeBottom, s.StrokeTop);
        ShowStatus(OperatorStatus::SettingsError);
        emit strokeCannotMove(s.StrokeBottom, s.StrokeTop);
    }
    // Filled before Start opens the endpoints, so that the first datagram already meets the sender
    // list.
    gate_.Allow(s.AllowedSenders);
}

// The two ports fail independently: a game port that is taken leaves the controller's side
// running, and the other way round. The game port's failure is kept in seatState_, the
// controller's in link_, and either one is told through endpointFailed.
void ConsoleSession::OpenEndpoints() {
    if (!options_.OpenEndpoints) {
        qCInfo(NetLog, "endpoints not opened: frames are only reported");
        return;
    }
    const std::int32_t localPort = controller_.Settings().LocalPort;
    if (const int error = command_.Open(localPort); error == 0) {
        command_.SetSink(commandSink_.get());
        qCInfo(NetLog, "command endpoint bound to UDP port %d", localPort);
    } else {
        qCCritical(NetLog,
                   "command endpoint cannot bind UDP port %d: %s; no game can move the platform",
                   localPort, qUtf8Printable(ErrorText(error)));
        seatState_.GamePortClosed = true;
        seatState_.GamePortDetail =
            QStringLiteral("UDP %1: %2").arg(localPort).arg(ErrorText(error)).toStdString();
        seatDetailsChanged_ = true;
        emit endpointFailed(Endpoint::Command);
    }
    if (const int error = controllerEndpoint_.Open(ControllerLinkLocalPort); error == 0) {
        controllerEndpoint_.SetSink(controllerSink_.get());
        controllerEndpoint_.EnableControllerBroadcast();
        qCInfo(NetLog, "controller endpoint bound to UDP port %d; frames go to %s:%d",
               ControllerLinkLocalPort, ControllerBroadcastAddress, ControllerUdpPort);
        if (options_.WatchCarrier) {
            if (const int e =
                    carrierWatch_.Start([this](const ControllerCarrier& c) { OnCarrier(c); });
                e != 0)
                qCWarning(NetLog,
                          "cannot watch the interface towards the controller (%s): a pulled "
                          "cable will not be reported",
                          qUtf8Printable(ErrorText(e)));
        }
    } else {
        qCCritical(
            NetLog,
            "controller endpoint cannot bind UDP port %d: %s; no frame can reach the controller",
            ControllerLinkLocalPort, qUtf8Printable(ErrorText(error)));
        link_.OnNoEndpoint(error, timers_->NowMs());
        emit endpointFailed(Endpoint::Controller);
    }
}

// A SendOverride takes the place of the network. Otherwise the open endpoint sends. With endpoints
// switched off and no override, error stays 0 and the link hears nothing, yet the frame is still
// handed out, so the statistics, recording and views work without a network.
void ConsoleSession::Send(std::span<const std::uint8_t> bytes) {
    int error = 0;
    bool attempted = false;
    if (options_.SendOverride) {
        error = options_.SendOverride(bytes);
        attempted = true;
    } else if (options_.OpenEndpoints) {
        error = controllerEndpoint_.SendToController(bytes);
        // False only while the link already stands at NoEndpoint and the endpoint is still closed,
        // so the link is not told of the same failure with every frame.
        attempted = link_.Link() != ControllerLink::NoEndpoint || controllerEndpoint_.IsOpen();
    }
    // OnSend returns the error to report, and that one replaces the raw result in the handed-out
    // frame.
    if (attempted) error = link_.OnSend(error, timers_->NowMs());
    HandOut(MakeSentFrame(bytes, error, controller_, timers_->NowUs(), eventUs_ - originUs_));
}

// Each frame reaches the statistics, the recorder and the signal. Position frames alone also feed
// the figures, the last-frame keeper, the check of the state memory, and the time by which
// UpdateSummary decides whether frames are being sent.
void ConsoleSession::HandOut(const SentFrame& frame) {
    statistics_.NoteFrame(frame);
    if (frame.Position()) {
        lastPositionFrameUs_ = frame.AtUs;
        figures_.OnPositionFrame(frame.AtUs, frame.Error(), FiguresSources());
        if (lastFrame_) lastFrame_->Note(frame.Facts.Sent);
        CheckStateMemory();
    }
    if (recorder_) recorder_->Frame(frame.RecordUs, frame.Type, frame.Bytes, frame.Facts);
    // The bytes are copied, because the span belongs to the caller and a queued slot in another
    // thread runs after this call has returned.
    emit frameSent(QByteArray(reinterpret_cast<const char*>(frame.Bytes.data()),
                              static_cast<qsizetype>(frame.Bytes.size())),
                   frame.Error());
}

// The time is taken first, because a change of the link can come back through Port::LinkChanged
// and is then recorded with it. When the link reports nothing new, the seat state is left alone.
void ConsoleSession::OnCarrier(const ControllerCarrier& carrier) {
    BeginEvent();
    if (!link_.OnCarrier(carrier, timers_->NowMs())) return;
    seatDetailsChanged_ = true; // another interface or cause
    UpdateSeatState();
}

// The sender is judged before the content, so a refused sender's bytes do not reach the
// controller's parser. What passes is either handled as a message or dropped with a reason, and
// both are counted and recorded.
void ConsoleSession::OnCommandDatagram(std::span<const std::uint8_t> bytes, SenderAddress from) {
    const std::int64_t t = BeginEvent();
    if (!gate_.Judge(from.Ip).Passes) {
        if (recorder_)
            recorder_->Refused(t, from.Ip, from.Port, static_cast<std::uint32_t>(bytes.size()),
                               bytes);
        statistics_.NoteRefused(from);
        emit datagramDropped(DropCause::SenderRefused);
        return;
    }
    const MessageKind kind = controller_.HandleMotionMessage(bytes);
    statistics_.NoteMessage(kind, from, eventUs_);
    DatagramReason reason = DatagramReason::None;
    // Explained only once dropped: the accepted path stays the parser's alone.
    if (kind == MessageKind::Dropped) reason = ExplainDatagram(bytes).Reason;
    // Written after the controller has handled the datagram, unlike ticks and commands, because
    // the record carries the kind and the reason found. Its time t is still that of the arrival,
    // so frames or events caused by this datagram may stand before it in the recording.
    if (recorder_)
        recorder_->Datagram(t, from.Ip, from.Port, rec::DatagramFate::Handled, kind,
                            static_cast<std::uint8_t>(reason), bytes);
    if (kind == MessageKind::Dropped) {
        statistics_.NoteDrop(reason);
        qCDebug(NetLog, "dropped a %zu-byte datagram from %s:%u", bytes.size(),
                FormatIpv4(from.Ip).c_str(), unsigned{from.Port});
        emit datagramDropped(DropCause::NotAMessage);
    }
}

void ConsoleSession::OnCommandDatagramNotRead(std::size_t length,
                                              std::span<const std::uint8_t> first,
                                              SenderAddress from) {
    // The endpoint counts these (the metrics' empty and too_long); the
    // recording keeps what they were, a refused sender's as counts only.
    const std::int64_t t = BeginEvent();
    // The record's length has 32 bits; a greater one is held at UINT32_MAX instead of wrapping to
    // a small number.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, UINT32_MAX));
    if (!gate_.Judge(from.Ip).Passes) {
        if (recorder_) recorder_->Refused(t, from.Ip, from.Port, n, first);
        return;
    }
    if (recorder_) recorder_->NotRead(t, from.Ip, from.Port, n, first);
}

// Runs with every output tick but reports turns only. The state is compared with the last one
// seen, so a recorder that stops writing is told once and its recovery once.
void ConsoleSession::WatchRecorder() {
    if (!recorder_) return;
    const bool writing = recorder_->Writing();
    if (writing == recorderWriting_) return;
    recorderWriting_ = writing;
    const QString why = QString::fromStdString(recorder_->WhyNotWriting());
    seatState_.RecorderFailing = !writing;
    seatState_.RecorderDetail = writing ? std::string() : why.toStdString();
    seatDetailsChanged_ = true;
    emit recorderWritingChanged(writing, why);
}

// Recorded before the controller handles it, whoever sent it. The controller then sorts it by
// sender and content: a foreign sender and an acknowledgement each have their statistic, and
// anything else is left at the record.
void ConsoleSession::OnControllerDatagram(std::span<const std::uint8_t> bytes, SenderAddress from) {
    const std::int64_t t = BeginEvent();
    if (recorder_) recorder_->ControllerDatagram(t, from.Ip, bytes, controller_);
    switch (controller_.HandleControllerDatagram(bytes, from.Ip)) {
    case Controller::ControllerReply::NotFromController:
        statistics_.NoteControllerDatagramRefused();
        break;
    case Controller::ControllerReply::Acknowledgement:
        statistics_.NoteAck(timers_->NowMs());
        break;
    case Controller::ControllerReply::Other:
        break;
    }
}

// Called from the output tick and, with an event loop, from interlockWatch_. A new post is taken
// and renews the freshness time. Without one, the last reading holds until InterlockStaleMs have
// passed and then turns into {false, 0}. A negative freshness time means that no post has been
// taken yet, and then the reading counts as stale at once.
void ConsoleSession::TakeInterlockReading() {
    if (!controller_.InterlocksWatched()) return;
    // Nothing here allocates, locks or calls the system: one atomic load,
    // and a command only when the reading differs from the last one given.
    const std::int64_t nowUs = timers_->NowUs();
    InterlockReading reading = interlockGiven_;
    if (const std::optional<InterlockReading> taken = interlockMailbox_.Take(interlockTaken_)) {
        reading = *taken;
        interlockFreshUs_ = nowUs;
        interlockReaderSilent_ = false;
    } else if (interlockFreshUs_ < 0 || nowUs - interlockFreshUs_ >= InterlockStaleMs * 1000) {
        reading = InterlockReading{false, 0}; // a reader that stopped posting
        // Silent only when it has posted before: a reader that has yet to start is not one that
        // stopped.
        interlockReaderSilent_ = interlockFreshUs_ >= 0;
    }
    if (reading == interlockGiven_) return;
    interlockGiven_ = reading;
    Do(cmd::Interlocks{reading, nowUs / 1000});
    UpdateSeatState();
}

// Carries one interlock event to the log, the recording, the figures, the status line and the seat
// state. The controller's interlock memory is read again at the end, so the seat state shows the
// present hold and open inputs, not just what this event says.
void ConsoleSession::NoteInterlockEvent(ControllerEvent event) {
    // A game's motion is held out message by message: told once a hold,
    // or the window's thread would get an event per message.
    if (event == ControllerEvent::InterlockHeldMotion && seatState_.InterlockHoldsMotion) return;
    const InterlockCause cause = controller_.InterlockSubject();
    // The reader tells the module's loss and return itself, with the
    // reason; the session only when the reader fell silent, which it cannot
    // tell.
    const bool link = event == ControllerEvent::InterlockModuleLost ||
                      event == ControllerEvent::InterlockModuleBack;
    if (!link || interlockReaderSilent_ || interlockSilenceTold_)
        eventLog_.WriteInterlock(event, cause);
    // Remembers that the loss was told here, so that the return is told here too. When the reader
    // falls silent, the loss is written and this becomes true. When it posts again,
    // interlockReaderSilent_ is already false, but this flag still lets the return be written once
    // and is then cleared.
    if (link) interlockSilenceTold_ = interlockReaderSilent_;
    // The cast gives a usable input for the causes other than ModuleLost, which gets its own name
    // in the next line.
    const auto input = static_cast<InterlockInput>(cause);
    const char* name = cause == InterlockCause::ModuleLost ? "module" : InterlockInputName(input);
    // An opening, a lost module and a local stop are recorded with sync; the other interlock
    // events are not.
    const bool sync = event == ControllerEvent::InterlockOpened ||
                      event == ControllerEvent::InterlockModuleLost ||
                      event == ControllerEvent::InterlockLocalStop;
    RecordEvent(static_cast<std::uint16_t>(event), name, sync);
    if (event == ControllerEvent::InterlockOpened && controller_.InterlockChangedDuringRide())
        figures_.OnInterlockOpenedDuringRide(cause);
    if (event == ControllerEvent::InterlockHeldMotion) seatState_.InterlockHoldsMotion = true;
    if (event == ControllerEvent::InterlockRefused) seatState_.InterlockRefused = cause;
    if (SetsInterlockStatus(event)) ShowStatus(InterlockStatus(static_cast<std::uint8_t>(cause)));
    const InterlockMemory& il = controller_.Interlocks();
    seatState_.InterlockHold = controller_.InterlockHold();
    // The hold and the latched local stop must both be gone before these marks are cleared.
    // Clearing InterlockHoldsMotion is also what lets the next hold be told again, because the
    // check at the top drops held motion while it is set.
    if (!seatState_.InterlockHold && !il.LocalStopLatched) {
        seatState_.InterlockRefused.reset();
        seatState_.InterlockHoldsMotion = false;
    }
    seatState_.InterlockModuleUp = !il.ModuleLost;
    seatState_.InterlocksOpen = il.Open;
    seatDetailsChanged_ = true;
    UpdateSeatState();
    if (event != ControllerEvent::InterlockHeldMotion) emit controllerEvent(event);
}

// Takes in what the controller reports. The figures and the activity count each event, including
// those filtered out further down. A refusal is kept for DoRemote, which looks at refusal_ once
// its command has returned.
void ConsoleSession::LogEvent(ControllerEvent event) {
    figures_.OnEvent(event);
    activity_.Note(event);
    if (collectingRefusal_ && RefusesCommand(event)) refusal_ = event;
    // Relies on the enum's order: the interlock events stand at its end, so an event of another
    // kind has to be placed before InterlockOpened or it would be treated as an interlock's.
    if (event >= ControllerEvent::InterlockOpened) {
        NoteInterlockEvent(event);
        return;
    }
    UpdateSeatState();
    if (const std::optional<OperatorStatus> status = StatusAfter(event)) ShowStatus(*status);
    // Refused once for every message of a game sending too early: the status
    // line says it, the log and the views would drown in it.
    if (event == ControllerEvent::GateRefused) return;
    // Later refusals of this kind still reach the figures, the activity and the status line above,
    // but no longer the recording, the log or the controllerEvent signal.
    if (event == ControllerEvent::MotionRefusedByStroke) {
        if (motionRefusalLogged_) return;
        motionRefusalLogged_ = true;
    }
    // The ends of ramps and the safety events reach the disk at once: they
    // are what an incident is read by.
    const bool sync =
        event == ControllerEvent::RampLanded || event == ControllerEvent::RampTakenOver ||
        event == ControllerEvent::GameSilent || event == ControllerEvent::GameResumed ||
        event == ControllerEvent::EStop || event == ControllerEvent::FallAfterUncleanEnd;
    RecordEvent(static_cast<std::uint16_t>(event), {}, sync);
    if ((event == ControllerEvent::RampLanded || event == ControllerEvent::RampTakenOver) &&
        lastFrame_)
        lastFrame_->WriteSoon();
    // The statistics note this message after the controller handled it:
    // what they hold is the game's message before.
    eventLog_.Write(
        event, controller_.State(), timers_->NowMs(),
        statistics_.LastMotionUs() < 0 ? -1 : (eventUs_ - statistics_.LastMotionUs()) / 1000);
    emit controllerEvent(event);
}

// OversizeDrops includes the empty datagrams, so they are taken off again: 7 drops with 2 empty
// ones among them give 5 that were too long.
SeatFigures::Sources ConsoleSession::FiguresSources() const {
    // The link is up unless the operator is told the controller is not
    // connected, and only once something was sent.
    return {.Control = controller_,
            .Statistics = statistics_,
            .LinkUp = link_.Up(),
            .Endpoint = {.Empty = command_.EmptyDrops(),
                         .TooLong = command_.OversizeDrops() - command_.EmptyDrops()},
            .StateWritable = memory_.Ok(),
            .Recorder = SeatFigures::Sources::RecorderState::Of(recorder_.get())};
}

// Works on a copy, so that the two times filled in here leave activity_ as the events made it.
// NowUs is the time of the event being handled, in step with what the controller saw.
SeatActivity ConsoleSession::ActivityNow() const {
    ActivityFacts facts = activity_;
    facts.LastMotionUs = statistics_.LastMotionUs();
    facts.NowUs = eventUs_;
    return ActivityOf(controller_, facts);
}

// Emits when the activity or the delivery changed, when a writer has set seatDetailsChanged_, or
// on the first call. Code that changes another field of seatState_ must set that flag; otherwise
// the change stays unseen until something else causes an emit.
void ConsoleSession::UpdateSeatState() {
    const SeatActivity activity = ActivityNow();
    const FrameDelivery delivery = link_.Delivery();
    if (seatStateShown_ && !seatDetailsChanged_ && activity == seatState_.Activity &&
        delivery == seatState_.Delivery)
        return;
    // Compared before Delivery is overwritten below, because the detail text is fetched again only
    // for a new delivery or changed details.
    const bool deliveryChanged = delivery != seatState_.Delivery;
    seatState_.Activity = activity;
    seatState_.Delivery = delivery;
    if (deliveryChanged || seatDetailsChanged_)
        seatState_.DeliveryDetail = link_.DeliveryDetail(delivery);
    seatStateShown_ = true;
    seatDetailsChanged_ = false;
    emit seatStateChanged(seatState_);
}

// A ride's end is kept in wall time because that still means something after a restart. The clock
// can be replaced through the options.
std::int64_t ConsoleSession::WallNowMs() const {
    if (options_.WallClockMs) return options_.WallClockMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Zero or less cancels, and cancelling when no ride runs leaves not even a record. More than
// MaxRideMinutes is cut to that limit. No command is performed here, so the event's time is taken
// explicitly for the records.
void ConsoleSession::SetRideTimer(std::int32_t minutes, const QString& from) {
    BeginEvent();
    minutes = std::clamp(minutes, 0, MaxRideMinutes);
    if (minutes == 0) {
        if (!ride_.Running()) return;
        ride_.Cancel();
        qCInfo(ConsoleLog, "ride timer cancelled by %s", qUtf8Printable(from));
        RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::RideTimerCancelled),
                    from.toStdString(), true);
    } else {
        // Widened before the multiplication, so the product is formed in 64 bits: 15 minutes give
        // 900,000 ms. The ride counts down on the timers' clock; the wall-clock end serves the
        // log, the recording and the file for a restart.
        const std::int64_t lengthMs = std::int64_t{minutes} * 60'000;
        ride_.Set(timers_->NowMs(), lengthMs);
        rideEndWallMs_ = WallNowMs() + lengthMs;
        const QString ends = QDateTime::fromMSecsSinceEpoch(rideEndWallMs_).toString(Qt::ISODate);
        qCInfo(ConsoleLog, "ride timer %d min set by %s: ends %s", minutes, qUtf8Printable(from),
               qUtf8Printable(ends));
        RecordEvent(
            static_cast<std::uint16_t>(rec::SessionEvent::RideTimerSet),
            QStringLiteral("%1 min by %2, ends %3").arg(minutes).arg(from, ends).toStdString(),
            true);
    }
    NoteRideTimer();
    AdvanceRideTimer(); // a ride of a minute or less says so at once
    UpdateSeatState();
    UpdateSummary();
}

// The keeper gets the wall-clock end while time is left and NoRideEnd otherwise, so a cancelled
// ride is not taken up again after a restart.
void ConsoleSession::NoteRideTimer() {
    const std::optional<std::int64_t> left = ride_.LeftSeconds(timers_->NowMs());
    if (rideKeeper_) rideKeeper_->Note(left ? rideEndWallMs_ : NoRideEnd);
    if (seatState_.RideSecondsLeft == left) return;
    seatState_.RideSecondsLeft = left;
    seatDetailsChanged_ = true;
}

// Runs with every output tick, and directly after a ride is set or restored. It only marks the
// seat state; the emit comes from the UpdateSeatState that follows in the tick or in SetRideTimer.
void ConsoleSession::AdvanceRideTimer() {
    if (!ride_.Running()) return;
    switch (ride_.Advance(timers_->NowMs())) {
    case RideTimer::Due::Nothing:
        break;
    case RideTimer::Due::OneMinuteLeft:
        qCInfo(ConsoleLog, "ride timer: one minute left");
        RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::RideTimerMinuteLeft));
        emit rideOneMinuteLeft();
        break;
    case RideTimer::Due::Ended:
        // The game goes on; its motion is held out by the fall itself, which
        // closes the prepared gate, and the ramp obeys the speed limit.
        qCInfo(ConsoleLog, "ride timer ended: the platform falls, the game keeps running");
        RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::RideTimerEnded), {}, true);
        // Recorded ahead of the command, so that a reader of the recording can tell this fall from
        // an operator's.
        RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::CommandSource), "ride timer");
        Do(cmd::Fall{});
        // The keeper has to hear of the end as well, which the comparison at the bottom would not
        // tell it.
        NoteRideTimer();
        emit rideEnded();
        return;
    }
    const std::optional<std::int64_t> left = ride_.LeftSeconds(timers_->NowMs());
    // The time left is compared in whole seconds, so the ticks within one second do not each cause
    // a new seat state.
    if (seatState_.RideSecondsLeft != left) {
        seatState_.RideSecondsLeft = left;
        seatDetailsChanged_ = true;
    }
}

// The file is read before the keeper takes it over. The time left comes from the wall clock, so
// time spent closed counts against the ride: closed with 90 s to go and started again 30 s later,
// it continues with 60 s.
void ConsoleSession::RestoreRideTimer() {
    if (options_.StateFolder.empty()) return;
    const std::string path = options_.StateFolder + "/" + RideTimerFileName;
    const std::optional<std::int64_t> end = ReadRideTimerEnd(path);
    rideKeeper_ = std::make_unique<StateFileKeeper>(path, "kestrel-ride", RideTimerFileText);
    if (!end) return;
    const std::int64_t leftMs = *end - WallNowMs();
    if (leftMs <= 0) {
        qCInfo(ConsoleLog, "the ride timer ended while the console was not running");
        // Replaces the expired end, so that the next start does not find it again.
        rideKeeper_->Note(NoRideEnd);
        return;
    }
    ride_.Set(timers_->NowMs(), leftMs);
    rideEndWallMs_ = *end;
    // Rounded up to whole seconds: 59,001 ms read as 60 s, and 1 ms reads as 1 s, not 0.
    qCInfo(ConsoleLog, "ride timer continues after the restart: %lld s left",
           static_cast<long long>((leftMs + 999) / 1000));
    RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::RideTimerResumed),
                std::to_string((leftMs + 999) / 1000) + " s left", true);
    NoteRideTimer();
    AdvanceRideTimer();
}

namespace {

const char* RemoteVerbName(RemoteVerb v) {
    switch (v) {
    case RemoteVerb::Fall:
        return "fall";
    case RemoteVerb::EStop:
        return "estop";
    case RemoteVerb::EStopRelease:
        return "estop-release";
    case RemoteVerb::Intensity:
        return "intensity";
    case RemoteVerb::RideTimer:
        return "ride-timer";
    case RemoteVerb::Prepare:
        return "prepare";
    case RemoteVerb::Rise:
        return "rise";
    }
    // Reached only by a value outside the listed verbs; each of those returns from the switch.
    return "?";
}

} // namespace

// The controller's events that say it refused the command being performed;
// a new refusal (an interlock's) is added here and in RefusalKey.
bool RefusesCommand(ControllerEvent e) noexcept {
    return e == ControllerEvent::CommandRefusedByStroke || e == ControllerEvent::InterlockRefused;
}

namespace {

// The words a refusing controller event gives the station.
QString RefusalKey(ControllerEvent e) {
    switch (e) {
    case ControllerEvent::CommandRefusedByStroke:
        return QStringLiteral("stroke-refused");
    case ControllerEvent::InterlockRefused:
        return QStringLiteral("interlock-open");
    // Catches an event that RefusesCommand accepts but that has no wording of its own here.
    default:
        return QStringLiteral("refused");
    }
}

} // namespace

// Depends on the controller reporting before Do returns: its events come through Port into
// LogEvent, which fills refusal_ while collectingRefusal_ is set. The flag is on only around the
// command, so a refusal from another event is not taken for this one's. The source is recorded
// first, so that the command's own record follows it.
RemoteAnswer ConsoleSession::DoRemote(const RemoteCommand& c, const QString& from) {
    BeginEvent();
    RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::CommandSource),
                ("remote " + from).toStdString());
    collectingRefusal_ = true;
    refusal_.reset();
    switch (c.Verb) {
    case RemoteVerb::Fall:
        Do(cmd::Fall{});
        break;
    case RemoteVerb::EStop:
        Do(cmd::EStop{});
        break;
    case RemoteVerb::EStopRelease:
        Do(cmd::EStopRelease{});
        break;
    case RemoteVerb::Intensity:
        // This and the ride timer go through the session's own methods, which also clamp, keep and
        // announce the value; the other verbs need nothing beyond the controller.
        SetIntensity(c.Number);
        break;
    case RemoteVerb::RideTimer:
        SetRideTimer(c.Number, from);
        break;
    case RemoteVerb::Prepare:
        Do(cmd::Prepare{});
        break;
    case RemoteVerb::Rise:
        Do(cmd::Rise{});
        break;
    }
    collectingRefusal_ = false;
    RemoteAnswer answer;
    if (refusal_) {
        answer.Ok = false;
        answer.Reason = RefusalKey(*refusal_);
        // The station names the input, as the window does.
        if (*refusal_ == ControllerEvent::InterlockRefused && seatState_.InterlockRefused) {
            // A lost module gives interlock-open:module; for an input, its own name follows the
            // colon.
            const InterlockCause cause = *seatState_.InterlockRefused;
            answer.Reason += QLatin1Char(':');
            answer.Reason +=
                QLatin1String(cause == InterlockCause::ModuleLost
                                  ? "module"
                                  : InterlockInputName(static_cast<InterlockInput>(cause)));
        }
        RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::RemoteRefused),
                    QStringLiteral("%1: %2")
                        .arg(QLatin1String(RemoteVerbName(c.Verb)), answer.Reason)
                        .toStdString(),
                    true);
        qCWarning(ConsoleLog, "remote command %s from %s refused: %s", RemoteVerbName(c.Verb),
                  qUtf8Printable(from), qUtf8Printable(answer.Reason));
    } else {
        qCInfo(ConsoleLog, "remote command %s from %s", RemoteVerbName(c.Verb),
               qUtf8Printable(from));
    }
    UpdateSeatState();
    UpdateSummary();
    return answer;
}

// Only records who asked for what; nothing is given to the controller here.
void ConsoleSession::NoteRemoteGameCommand(const QString& command, const QString& from) {
    BeginEvent();
    RecordEvent(static_cast<std::uint16_t>(rec::SessionEvent::CommandSource),
                QStringLiteral("remote %1: %2").arg(from, command).toStdString(), true);
}

void ConsoleSession::UpdateSummary() {
    // Worked out with every tick for a station's API; without one nobody
    // reads it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&ConsoleSession::seatSummaryChanged))) return;
    const std::int64_t now = timers_->NowUs();
    if (now - fpsSecondUs_ >= 1'000'000) {
        const std::uint64_t handled = statistics_.MessagesHandled();
        // Scaled by the window's real length, because ticks do not fall exactly on the second: 123
        // messages in 1,025,000 microseconds give 120. The count is capped at INT32_MAX, so the
        // product fits 64 bits, and as the window is at least a second long the result fits 32.
        // Between windows fps_ keeps its value.
        fps_ =
            static_cast<std::int32_t>(std::min<std::uint64_t>(handled - fpsMessagesAt_, INT32_MAX) *
                                      1'000'000 / static_cast<std::uint64_t>(now - fpsSecondUs_));
        fpsMessagesAt_ = handled;
        fpsSecondUs_ = now;
    }
    // Begins as a copy of the last summary, so that a field not set below compares equal and
    // causes no emit.
    SeatSummary next = summary_;
    next.Prepared = controller_.State().Prepared;
    next.Ramp = controller_.State().Ramp;
    next.Delivery = seatState_.Delivery;
    next.Activity = seatState_.Activity;
    next.EStop = activity_.EmergencyStopSent;
    // True while the last position frame is at most 200 ms old; a negative time means that none
    // has been handed out.
    next.Sent = lastPositionFrameUs_ >= 0 && now - lastPositionFrameUs_ <= 200'000;
    next.Game = game_.Name();
    next.Profile = controller_.GameProfile();
    next.IntensityPercent = controller_.IntensityPercent();
    next.Fps = fps_;
    next.RideSecondsLeft = ride_.LeftSeconds(timers_->NowMs());
    next.InterlocksWatched = WatchedInterlocks(controller_.Settings().Interlocks);
    next.InterlocksOpen = seatState_.InterlocksOpen;
    next.InterlockModuleUp = seatState_.InterlockModuleUp;
    if (summaryShown_ && next == summary_) return;
    summary_ = next;
    summaryShown_ = true;
    emit seatSummaryChanged(summary_);
}

// Gathers the whole picture in one call between two events, so its parts belong to the same
// moment. Parts that do not apply, such as a profile when none is in force or the interlocks when
// they are not watched, keep the snapshot's defaults.
void ConsoleSession::RequestSnapshot(std::uint64_t traceSince) {
    DiagnosticsSnapshot s;
    s.Seat = QString::fromStdString(seatName_);
    s.AtMs = timers_->NowMs();
    statistics_.Fill(s, timers_->NowUs(), controller_, traceSince);
    s.EndpointDropped = command_.OversizeDrops();
    s.Link = link_.Link();
    if (s.Link == ControllerLink::Failing || s.Link == ControllerLink::NoEndpoint)
        s.LinkError = link_.Detail();
    s.LinkReportedDown = link_.ReportedDown();
    // The motion profile in force.
    s.GameName = game_.Name();
    if (const std::optional<MotionProfile> p = controller_.GameProfile()) {
        s.HasProfile = true;
        s.Profile = *p;
    }
    s.IntensityPercent = controller_.IntensityPercent();
    s.ProfileScale = controller_.ProfileScale();
    s.StepLimit = controller_.StepLimit();
    s.GamePositionsInForce = controller_.GamePositionsInForce();
    s.GamePulses = controller_.GamePulses();
    // options_.Recorder can be dereferenced here, because StartRecorder creates recorder_ only
    // once those options are set.
    if (recorder_) s.Recorder = recorder_->View(QString::fromStdString(options_.Recorder->Folder));
    if (controller_.InterlocksWatched()) {
        const InterlockSettings& is = controller_.Settings().Interlocks;
        const InterlockMemory& il = controller_.Interlocks();
        s.InterlocksOn = true;
        s.InterlockModule =
            QStringLiteral("%1:%2").arg(QString::fromStdString(is.ModbusHost)).arg(is.ModbusPort);
        s.InterlockModuleUp = !il.ModuleLost;
        s.InterlocksWatched = WatchedInterlocks(is);
        s.InterlocksOpen = il.Open;
        s.LocalStopLatched = il.LocalStopLatched;
    }
    emit snapshotReady(s);
}

} // namespace kestrel
