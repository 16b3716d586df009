#pragma once
// The console without a window: it owns the controller, both endpoints and
// the timers, runs the start-up sequence (settings, endpoints, output cycle)
// and reports what happens through signals. The window, the headless runner,
// the benchmarks and the live tests all build on it. Everything runs on the
// thread that owns it, each event handled to completion.
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/controller.h"
#include "core/motion_profile.h"
#include "core/operator_command.h"
#include "net/carrier_watch.h"
#include "net/datagram_sink.h"
#include "net/udp_endpoint.h"
#include "service/interlock_mailbox.h"
#include "service/metrics_writer.h"
#include "service/wake_signal.h"
#include "session/controller_link.h"
#include "session/diagnostics_snapshot.h"
#include "session/event_log.h"
#include "session/last_frame.h"
#include "session/launched_game.h"
#include "session/recorder.h"
#include "session/ride_intensity.h"
#include "session/ride_timer.h"
#include "session/seat_activity.h"
#include "session/seat_figures.h"
#include "session/seat_state.h"
#include "session/seat_summary.h"
#include "session/sender_gate.h"
#include "session/session_statistics.h"
#include "session/session_timers.h"
#include "session/state_file_keeper.h"
#include "session/state_memory.h"
#include "session/wake_watch.h"

namespace kestrel {

// The jog's six actuator boxes, ticked or not.
using JogSelection = std::array<bool, 6>;

// Why a datagram on the command endpoint moved nothing.
enum class DropCause {
    NotAMessage,   // the parser's rules drop it
    SenderRefused, // not on the allowed senders' list
};

// The two endpoints, for the operator's box when one cannot be opened.
enum class Endpoint : std::uint8_t {
    Command,    // motion messages from games
    Controller, // frames to the motion controller and its acknowledgement
};

// Whether the controller reports with `event` that it refused the command it
// was given.
bool RefusesCommand(ControllerEvent event) noexcept;

class ConsoleSession : public QObject {
    Q_OBJECT
  public:
    struct Options {
        // The settings file; the one beside the executable by default.
        std::string SettingsPath;
        // False: no endpoint is opened; frames are only reported. For views
        // and tests that must stay off the network.
        bool OpenEndpoints = true;
        // Settings given in place of the file (tests and benchmarks).
        std::optional<MotionSettings> Settings;
        // Sends towards the controller go here instead of the controller
        // endpoint; it returns the send's errno (0: it left). For tests of
        // a link that fails.
        std::function<int(std::span<const std::uint8_t>)> SendOverride = nullptr;
        // Where the last frame is kept across a restart; empty: no memory
        // (tests and benchmarks that must not touch the user's state).
        std::string StateFolder{};
        // Recordings in place of what the settings say (tests).
        std::optional<RecorderOptions> Recorder{};
        // The game list, for the recordings: "name<TAB>command line".
        std::vector<std::string> Games{};
        // Watch the carrier of the interface towards the controller (with
        // the endpoints open).
        bool WatchCarrier = true;
        // Wall-clock milliseconds since 1970, for the ride timer's end in
        // the state folder; the system's clock by default (tests: virtual).
        std::function<std::int64_t()> WallClockMs = nullptr;
    };

    // Without timers the session runs on absolute-deadline timers.
    explicit ConsoleSession(Options options, std::unique_ptr<SessionTimers> timers = nullptr,
                            QObject* parent = nullptr);
    ~ConsoleSession() override;

    const Controller& Control() const { return controller_; }
    const MotionSettings& Settings() const { return controller_.Settings(); }
    bool TimerRunning(int id) const { return timers_->Running(id); }
    ControllerLink Link() const { return link_.Link(); }
    // Datagrams handed to the parser since start; read it in the session's
    // thread.
    std::uint64_t MessagesHandled() const { return statistics_.MessagesHandled(); }
    const UdpEndpoint& CommandEndpoint() const { return command_; }
    const UdpEndpoint& ControllerEndpoint() const { return controllerEndpoint_; }
    // The seat's figures as other threads read them (metrics, the service
    // manager's notifier); fed after every position frame.
    const SeatFeed& Feed() const { return figures_.Feed(); }
    // [SEAT] Name or the host name; known once the settings are in force.
    const std::string& SeatName() const { return seatName_; }
    // The console's own account of the seat, as last reported.
    const SeatState& Seat() const { return seatState_; }
    // Whether the state folder keeps the last frame and the ride intensity;
    // read it in the session's thread.
    const StateMemory& Memory() const { return memory_.Memory(); }
    // The black box, while it records; for tests and benchmarks that wait
    // for its writer.
    Recorder* BlackBox() { return recorder_.get(); }
    // The ride timer's seconds left (nothing: none runs); session's thread.
    std::optional<std::int64_t> RideSecondsLeft() const {
        return ride_.LeftSeconds(timers_->NowMs());
    }
    // The seat as the venue's station sees it, as last reported.
    const SeatSummary& Summary() const { return summary_; }

    // Where the interlock module's reader posts each reading, and the wake
    // it raises after each post; both for any thread, neither ever blocks.
    // The session takes the newest reading on the wake and with every
    // output tick; no new reading for InterlockStaleMs reads as a lost
    // module. Only with [INTERLOCKS] in the settings.
    InterlockMailbox& InterlockReadings() { return interlockMailbox_; }
    WakeSignal& InterlockWake() { return interlockWake_; }
    // What the wake does, in the session's thread (tests call it directly).
    void TakeInterlockReading();

    // What the endpoints hand over; public so that tests and in-process
    // benchmarks can feed the session without sockets.
    void OnCommandDatagram(std::span<const std::uint8_t> bytes, SenderAddress from);
    // One the command endpoint could not hand over: empty or over 256 bytes.
    void OnCommandDatagramNotRead(std::size_t length, std::span<const std::uint8_t> first,
                                  SenderAddress from);
    void OnControllerDatagram(std::span<const std::uint8_t> bytes, SenderAddress from);
    // What the carrier watch says of the interface towards the controller;
    // public so that tests can play the kernel.
    void OnCarrier(const ControllerCarrier& carrier);

    // Everything below is called in the session's own thread: from the
    // window through HandOff (session/thread_handoff.h) or queued
    // connections.
  public slots:
    // Settings, endpoints, output cycle; once. An endpoint's failure is
    // reported through endpointFailed and never holds back the cycle.
    void Start();
    // Timers stopped, endpoints closed; what the close box does. Idempotent.
    void Shutdown();

    // The operator's commands.
    void Prepare();
    void Rise();
    void Fall();
    void EStop();
    void EStopRelease();
    void ToggleSelfTest();
    void StopSelfTest();
    void SixAxisTest();
    void Jog(std::int32_t slider, kestrel::JogSelection ticked);
    // The window's read-back of its input boxes.
    void SetInputs(const kestrel::MotionInputs& inputs);
    void StartOutputCycle();
    // The window wrote its own text into the status line.
    void ForgetShownStatus() { shownStatus_.reset(); }
    // The close box: the cycle stops, the window closes.
    void StopOutputCycle();
    // The window's exit: the cycle stops, the boxes' values are taken; when
    // the read-back failed the cycle starts again at once and the window
    // stays. Answered with exitAnswered.
    void RequestExit(const kestrel::MotionInputs& inputs, bool readBackOk);

    // The game the operator started (`launch` numbers the starts of this
    // run) holds its profile from now on, before its first message; its end
    // releases it unless another game was started since.
    void GameStarted(std::uint64_t launch, const QString& name,
                     const kestrel::GameProfileKeys& keys);
    void GameEnded(std::uint64_t launch, const QString& how);
    // The operator's ride intensity in percent; kept across a restart.
    void SetIntensity(std::int32_t percent);
    // A ride of `minutes` from now (0: the ride timer is cancelled), set by
    // `from` ("operator", or the station's address); kept across a restart.
    void SetRideTimer(std::int32_t minutes, const QString& from);
    // A venue station's command, recorded with its source and performed as
    // the window's would be; refused with the controller's reason.
    kestrel::RemoteAnswer DoRemote(const kestrel::RemoteCommand& command, const QString& from);
    // A station's start-game or stop-game, which the program's launcher
    // performs: recorded with its source before the game's own events.
    void NoteRemoteGameCommand(const QString& command, const QString& from);

  public slots:
    // Emits snapshotReady with everything the diagnostics show, of the
    // trace the frames from number traceSince on (0: the last 20 s). Called
    // through the event loop by the diagnostics window, whichever thread the
    // session lives in.
    void RequestSnapshot(std::uint64_t traceSince = 0);

  signals:
    void snapshotReady(const kestrel::DiagnosticsSnapshot& snapshot);
    // The status line changed; reported only when it does.
    void statusChanged(kestrel::OperatorStatus status);
    // The direct and handle inputs changed as the input boxes show them; at
    // most once per output period, right after its frame.
    void inputsChanged(const kestrel::MotionInputs& inputs);
    void exitAnswered(bool mayClose);
    // An endpoint could not be opened; the session runs on without it.
    void endpointFailed(kestrel::Endpoint endpoint);
    // Every frame towards the controller, and the send's errno (0: it left).
    void frameSent(const QByteArray& frame, int error);
    void datagramDropped(kestrel::DropCause cause);
    void controllerLinkChanged(kestrel::ControllerLink link, const QString& detail);
    void controllerEvent(kestrel::ControllerEvent event);
    // The settings are in force; the endpoints open next.
    void settingsLoaded();
    // The stroke from MinSum to MaxSum cannot be moved in: nothing will move
    // the platform in this run.
    void strokeCannotMove(std::int32_t bottom, std::int32_t top);
    // The ride intensity in force: at start when it is not 100 %, and at
    // every change.
    void intensityChanged(std::int32_t percent);
    // What the seat does and whether its frames reach the controller; only
    // on change, at most once an event.
    void seatStateChanged(const kestrel::SeatState& state);
    // The state folder stopped keeping the last frame and the ride intensity
    // (why: the file and the error), or keeps them again; at start when it
    // cannot.
    void stateMemoryChanged(bool ok, const QString& why);
    // The black box stopped writing to the disk (why: one sentence), or
    // writes again; checked with every output tick, reported on change.
    void recorderWritingChanged(bool writing, const QString& why);
    // The ride timer: a minute is left, or the ride ended and the seat falls.
    void rideOneMinuteLeft();
    void rideEnded();
    // What the venue's station shows changed; at most once an output tick.
    void seatSummaryChanged(const kestrel::SeatSummary& summary);

  private:
    class Port;
    class CommandSink;
    class ControllerSink;

    void ShowStatus(OperatorStatus status);
    void LoadSettings();
    void ApplySettings(const MotionSettings& s);
    void OpenEndpoints();
    void Send(std::span<const std::uint8_t> bytes);
    // Everyone who keeps an account of the frames, told of one.
    void HandOut(const SentFrame& frame);
    void LogEvent(ControllerEvent event);
    // Every event starts here: its time, for the controller's clock and the
    // recording (microseconds since the recording began).
    std::int64_t BeginEvent() noexcept;
    // Every command the controller is given besides a game's: recorded,
    // then performed, as the replay performs it.
    void Do(const OperatorCommand& command);
    void RecordEvent(std::uint16_t code, std::string_view detail = {}, bool sync = false) noexcept;
    void StartRecorder(const MotionSettings& settings);
    void RestoreLastFrame();
    void WatchRecorder();
    void RestoreIntensity();
    void CheckStateMemory();
    void ApplyGameProfile(const std::optional<MotionProfile>& profile);
    SeatFigures::Sources FiguresSources() const;
    // Works out the seat's state from what the handlers know and reports a
    // change. Compares enumerations only unless something changed.
    void UpdateSeatState();
    SeatActivity ActivityNow() const;
    // The ride timer, asked with every output tick.
    void AdvanceRideTimer();
    void NoteRideTimer();
    void RestoreRideTimer();
    std::int64_t WallNowMs() const;
    // The station's view, asked with every output tick and after a remote
    // command.
    void UpdateSummary();
    void NoteInterlockEvent(ControllerEvent event);

    Options options_;
    std::unique_ptr<SessionTimers> timers_;
    std::unique_ptr<Port> port_;
    std::unique_ptr<CommandSink> commandSink_;
    std::unique_ptr<ControllerSink> controllerSink_;
    Controller controller_;
    UdpEndpoint command_;
    UdpEndpoint controllerEndpoint_;
    CarrierWatch carrierWatch_;
    ControllerLinkState link_;
    SenderGate gate_;
    bool inputsToShow_ = false; // shown with the next output tick
    // The status line as last reported.
    std::optional<OperatorStatus> shownStatus_;
    bool started_ = false;
    bool shutDown_ = false;
    std::int64_t eventUs_ = 0;  // the session clock at the event being handled
    std::int64_t originUs_ = 0; // the session clock when the recording began
    std::unique_ptr<Recorder> recorder_;
    bool recorderWriting_ = true; // as last reported
    std::unique_ptr<LastFrameKeeper> lastFrame_;
    bool exited_ = false;
    bool motionRefusalLogged_ = false;
    ControllerEventLog eventLog_;
    LaunchedGame game_; // the one whose profile holds
    std::unique_ptr<StateFileKeeper> intensityKeeper_;
    StateMemoryWatch memory_;
    // Diagnostics, fed by the handlers above.
    SessionStatistics statistics_;
    std::string seatName_;
    SeatFigures figures_;
    std::unique_ptr<MetricsWriter> metrics_;
    SeatState seatState_;
    bool seatStateShown_ = false;
    bool seatDetailsChanged_ = false; // a detail text changed: report even if the kinds did not
    ActivityFacts activity_;          // what the controller's events told of the seat
    // The ride timer and its memory in the state folder.
    RideTimer ride_;
    std::unique_ptr<StateFileKeeper> rideKeeper_;
    std::int64_t rideEndWallMs_ = 0;
    // The station's view and what it is worked out from.
    SeatSummary summary_;
    bool summaryShown_ = false;
    std::int64_t lastPositionFrameUs_ = -1;
    std::int64_t fpsSecondUs_ = 0;
    std::uint64_t fpsMessagesAt_ = 0;
    std::int32_t fps_ = 0; // the game's messages in the last whole second
    // While a remote command runs: the controller's refusal of it, if any.
    bool collectingRefusal_ = false;
    std::optional<ControllerEvent> refusal_;
    // The interlock module's readings on their way in.
    InterlockMailbox interlockMailbox_;
    WakeSignal interlockWake_;
    std::unique_ptr<WakeWatch> interlockWatch_;
    InterlockMailbox::Sequence interlockTaken_ = InterlockMailbox::NothingTaken;
    std::int64_t interlockFreshUs_ = -1; // when the last new reading was taken
    InterlockReading interlockGiven_{};  // the controller's last, as given
    bool interlockReaderSilent_ = false; // the reader stopped posting: lost by the session's clock
    bool interlockSilenceTold_ = false;  // that loss was logged: its end is logged too
};

// A module that posts nothing for this long counts as lost.
constexpr std::int64_t InterlockStaleMs = 100;

} // namespace kestrel

Q_DECLARE_METATYPE(kestrel::JogSelection)
Q_DECLARE_METATYPE(kestrel::OperatorStatus)
Q_DECLARE_METATYPE(kestrel::Endpoint)
Q_DECLARE_METATYPE(kestrel::MotionInputs)
Q_DECLARE_METATYPE(kestrel::DropCause)
Q_DECLARE_METATYPE(kestrel::ControllerLink)
Q_DECLARE_METATYPE(kestrel::ControllerEvent)
Q_DECLARE_METATYPE(kestrel::SeatState)
Q_DECLARE_METATYPE(kestrel::SeatSummary)
Q_DECLARE_METATYPE(kestrel::RemoteCommand)
Q_DECLARE_METATYPE(kestrel::RemoteAnswer)
