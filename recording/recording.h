#pragma once
// The black box's file format, version 1: what a console writes while it
// runs, read back by kestrel-replay and the tests. Pure code over bytes.
//
// A file is the 8-byte signature, then records, nothing else:
//
//   u32 length   bytes of kind and payload
//   u8  kind     RecordKind
//   ...          payload, `length - 1` bytes
//   u32 crc      CRC-32 (IEEE, as zlib and PNG) of length, kind and payload
//
// Every number is little-endian; times are microseconds since the
// recording began (the session's monotonic clock), signed 64-bit. The first
// record is always the header. A reader that meets a record whose length or
// checksum is wrong stops there: everything before it stands. A newer
// format announces itself in the header and is refused rather than misread.
// docs/recording-format.md describes every kind, byte by byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/controller.h"

namespace kestrel::rec {

inline constexpr std::array<std::uint8_t, 8> Signature = {0x89, 'K',  'R',  'E',
                                                          'C',  '\r', '\n', 0x1A};
constexpr std::uint32_t FormatVersion = 1;
// The file extension and the largest record a file may hold.
inline constexpr char FileExtension[] = ".krec";
constexpr std::uint32_t MaxRecordLength = 1 << 20;

enum class RecordKind : std::uint8_t {
    Header = 1,             // text: "key=value" lines
    Datagram = 2,           // on the command port
    DatagramsNotKept = 3,   // counted, not kept, while the buffer was full
    Command = 4,            // the operator's, or the program's start and end
    Tick = 5,               // a controller timer fired
    Frame = 6,              // a datagram towards the controller
    ControllerDatagram = 7, // from the controller (its acknowledgement)
    Event = 8,              // what the log names
    Resync = 9,             // the controller's memory, after records not kept
    End = 10,               // the recording ends on purpose (exit, close)
    // Refused datagrams of one sender (or of the senders beyond the table)
    // within one second, counted: a refused sender can never fill the disk.
    RefusedSenders = 11,
    DatagramNotRead = 12, // empty or over 256 bytes: the endpoint never parsed it
    RecordsLost = 13,     // the recorder could not write these to the disk
};

// What became of a datagram on the command port.
enum class DatagramFate : std::uint8_t {
    Handled = 0, // given to the parser: `kind` says what it made of it
    Refused = 1, // the sender is not among AllowedSenders: never parsed
};

enum class Command : std::uint8_t {
    Prepare = 1,
    Rise = 2,
    Fall = 3,
    EStop = 4,
    EStopRelease = 5,
    ToggleSelfTest = 6,
    StopSelfTest = 7,
    SixAxisTest = 8,
    Jog = 9,        // i32 slider, u8 ticked actuators (bit 0 = actuator 1)
    SetInputs = 10, // 19 x i32, MotionInputs in declaration order
    StartOutputCycle = 11,
    StopOutputCycle = 12,
    Exit = 13,    // u8 read-back ok, 19 x i32 inputs: the exit button
    Close = 14,   // the close box, a termination signal
    Start = 15,   // the session starts its output cycle
    Restore = 16, // 6 x i32: the last frame of the previous run, falling from there
    // The started game's motion profile, 4 x i32 (MotionPercent, LowPulses,
    // HighPulses, MaxStepPulses, as resolved); no arguments: no game runs.
    GameProfile = 17,
    Intensity = 18, // i32: the ride intensity in percent
};

// How a frame came to be.
enum class FrameType : std::uint8_t { Position = 0, EStop = 1, EStopRelease = 2 };

// Events beyond the controller's own (those keep their ControllerEvent
// numbers, below 100).
enum class SessionEvent : std::uint16_t {
    ControllerLinkUp = 100,
    ControllerLinkDown = 101,
    SenderRefused = 102, // the first datagram of a refused address
    GameStarted = 110,
    GameFailed = 111,
    GameEnded = 112,
    SettingsInForce = 120,
    RecordsNotKept = 130, // frames, commands or events lost to a full buffer
    // The next command's source when it is not the window: "remote <address:port>",
    // or "ride timer".
    CommandSource = 140,
    RemoteRefused = 141, // a remote command the controller refused: "<command>: <reason>"
    RideTimerSet = 150,  // "<minutes> min by <source>, ends <wall time>"
    RideTimerCancelled = 151,
    RideTimerMinuteLeft = 152,
    RideTimerEnded = 153,   // the fall that follows is recorded as its command
    RideTimerResumed = 154, // after a restart: "<seconds> s left"
};

// ---------------------------------------------------------------- writing

// Writes records into a caller's fixed buffer; nothing is allocated. Each
// Put* returns the record's size without its checksum (the writer thread
// adds that), or 0 when `out` is too small.
std::size_t PutDatagram(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                        std::uint16_t port, DatagramFate fate, MessageKind kind,
                        std::uint8_t reason, std::span<const std::uint8_t> bytes) noexcept;
std::size_t PutDatagramsNotKept(std::span<std::uint8_t> out, std::int64_t t,
                                std::uint32_t count) noexcept;
std::size_t PutCommand(std::span<std::uint8_t> out, std::int64_t t, Command command,
                       std::span<const std::uint8_t> args = {}) noexcept;
std::size_t PutTick(std::span<std::uint8_t> out, std::int64_t t, std::uint8_t timerId) noexcept;
struct FrameFacts {
    std::int32_t SendError = 0;
    ActuatorPulses Sent{};
    ActuatorPulses Commanded{};
    bool Prepared = false;
    bool RampActive = false;
    bool SelfTest = false;
    RampKind Ramp = RampKind::None;
    MotionWatch Watch = MotionWatch::Off;
};
FrameFacts FactsOf(const Controller& controller, std::int32_t sendError) noexcept;
std::size_t PutFrame(std::span<std::uint8_t> out, std::int64_t t, FrameType type,
                     std::span<const std::uint8_t> bytes, const FrameFacts& facts) noexcept;
std::size_t PutControllerDatagram(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                                  std::span<const std::uint8_t> bytes) noexcept;
std::size_t PutEvent(std::span<std::uint8_t> out, std::int64_t t, std::uint16_t code,
                     std::string_view detail = {}) noexcept;
std::size_t PutResync(std::span<std::uint8_t> out, std::int64_t t,
                      const ControllerMemory& memory) noexcept;
std::size_t PutEnd(std::span<std::uint8_t> out, std::int64_t t, Command how) noexcept;

// The first bytes of a refused sender's first datagram in its second.
constexpr std::size_t RefusedBytesKept = 64;
struct RefusedSummary {
    bool Others = false; // the senders beyond the recorder's table: no address
    std::uint32_t Ip = 0;
    std::uint16_t Port = 0; // of the first datagram
    std::uint32_t Datagrams = 0;
    std::int64_t FirstT = 0; // when the first came
    std::uint32_t FirstLength = 0;
    std::span<const std::uint8_t> FirstBytes; // at most RefusedBytesKept
};
std::size_t PutRefusedSenders(std::span<std::uint8_t> out, std::int64_t t,
                              const RefusedSummary& summary) noexcept;

// A datagram the endpoint could not hand to the parser: its true length and
// its first bytes (at most NotReadBytesKept).
constexpr std::size_t NotReadBytesKept = 256;
struct NotReadRecord {
    std::uint32_t Ip = 0;
    std::uint16_t Port = 0;
    std::uint32_t Length = 0;
    std::span<const std::uint8_t> FirstBytes;
};
std::size_t PutDatagramNotRead(std::span<std::uint8_t> out, std::int64_t t, std::uint32_t ip,
                               std::uint16_t port, std::uint32_t length,
                               std::span<const std::uint8_t> first) noexcept;

enum class LossCause : std::uint8_t {
    RingFull = 1,    // the disk could not keep up with the session
    WriteFailed = 2, // the disk refused (full, gone, read-only)
};
struct LossRecord {
    LossCause Cause{};
    std::uint64_t Records = 0;
    std::int64_t FromT = 0; // the first record lost
    std::int64_t ToT = 0;   // when recording went on
    std::int32_t Error = 0; // the system's error number
};
std::size_t PutRecordsLost(std::span<std::uint8_t> out, std::int64_t t,
                           const LossRecord& loss) noexcept;

// Arguments of the commands that carry some.
std::array<std::uint8_t, 5> JogArgs(std::int32_t slider,
                                    const std::array<bool, 6>& ticked) noexcept;
std::array<std::uint8_t, 76> InputsArgs(const MotionInputs& inputs) noexcept;
std::array<std::uint8_t, 77> ExitArgs(bool readBackOk, const MotionInputs& inputs) noexcept;
std::array<std::uint8_t, 24> PulsesArgs(const ActuatorPulses& pulses) noexcept;
std::array<std::uint8_t, 16> ProfileArgs(const MotionProfile& profile) noexcept;
std::array<std::uint8_t, 4> IntensityArgs(std::int32_t percent) noexcept;

// The header record, whole, with its checksum (written once, by the writer
// thread, so it may allocate).
struct Header {
    std::uint32_t Format = FormatVersion;
    std::string Program;         // "kestrel 1.0"
    std::string Seat;            // may be empty
    std::string StartedWallTime; // ISO 8601 with offset
    std::int64_t StartedUnixUs = 0;
    std::int64_t ClockOriginUs = 0; // the session clock at t = 0
    std::uint32_t Part = 0;         // files of one run: 0, 1, ...
    // The controller's rules the console ran (Controller::SetRules); a
    // header without them comes from a console of the first rules.
    std::uint32_t Rules = FirstRules;
    std::string Settings;           // the settings in force, as a settings file
    std::vector<std::string> Games; // "name\tcommand line", in list order
    std::vector<std::pair<std::string, std::string>> Other; // keys this reader does not know
};
std::vector<std::uint8_t> EncodeHeaderFile(const Header& header); // signature + header record
// The settings in force written as a settings file that reads back into
// exactly these values.
std::string SettingsText(const MotionSettings& settings);

// When a console's recording began, by the wall clock.
struct StartTime {
    std::int64_t UnixUs = 0;
    std::string WallTime; // ISO 8601, as Header::StartedWallTime
};
// The header of a console's recording: the program ("kestrel 1.0"), the
// settings in force
// and the controller's rules it runs, the seat, the game list, and where
// the session clock stood at t = 0.
Header ConsoleHeader(std::string program, const MotionSettings& settings, std::string seat,
                     std::vector<std::string> games, std::uint32_t rules,
                     std::int64_t clockOriginUs, StartTime started);

// CRC-32 (IEEE 802.3, reflected, as zlib's crc32), continued from `crc`.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) noexcept;
// Appends the checksum that closes the record in `record` (length, kind,
// payload) to `file`.
void AppendSealed(std::vector<std::uint8_t>& file, std::span<const std::uint8_t> record);

// ---------------------------------------------------------------- reading

struct Record {
    RecordKind Kind{};
    std::int64_t T = 0;                    // 0 for the header
    std::span<const std::uint8_t> Payload; // after the kind byte
    std::size_t Offset = 0;                // of its length field in the file
};

struct DatagramRecord {
    std::uint32_t Ip = 0;
    std::uint16_t Port = 0;
    DatagramFate Fate{};
    MessageKind Kind{};
    std::uint8_t Reason = 0;
    std::span<const std::uint8_t> Bytes;
};
struct CommandRecord {
    Command Code{};
    std::span<const std::uint8_t> Args;
};
struct FrameRecord {
    FrameType Type{};
    std::span<const std::uint8_t> Bytes;
    FrameFacts Facts;
};
struct EventRecord {
    std::uint16_t Code = 0;
    std::string_view Detail;
};

std::optional<DatagramRecord> ReadDatagram(const Record& r) noexcept;
std::optional<std::uint32_t> ReadNotKept(const Record& r) noexcept;
std::optional<CommandRecord> ReadCommand(const Record& r) noexcept;
std::optional<std::uint8_t> ReadTick(const Record& r) noexcept;
std::optional<FrameRecord> ReadFrame(const Record& r) noexcept;
std::optional<DatagramRecord> ReadControllerDatagram(const Record& r) noexcept;
std::optional<EventRecord> ReadEvent(const Record& r) noexcept;
std::optional<ControllerMemory> ReadResync(const Record& r) noexcept;
std::optional<Command> ReadEnd(const Record& r) noexcept;
std::optional<RefusedSummary> ReadRefusedSenders(const Record& r) noexcept;
std::optional<NotReadRecord> ReadDatagramNotRead(const Record& r) noexcept;
std::optional<LossRecord> ReadRecordsLost(const Record& r) noexcept;

std::optional<std::pair<std::int32_t, std::array<bool, 6>>>
ReadJogArgs(std::span<const std::uint8_t> args) noexcept;
// Exit's: whether the input boxes read back, then the inputs.
std::optional<std::pair<bool, MotionInputs>>
ReadExitArgs(std::span<const std::uint8_t> args) noexcept;
std::optional<MotionInputs> ReadInputsArgs(std::span<const std::uint8_t> args) noexcept;
std::optional<ActuatorPulses> ReadPulsesArgs(std::span<const std::uint8_t> args) noexcept;
// A profile, or nothing for the empty arguments of "no game runs"; the outer
// nothing when the arguments are neither.
std::optional<std::optional<MotionProfile>>
ReadProfileArgs(std::span<const std::uint8_t> args) noexcept;
std::optional<std::int32_t> ReadIntensityArgs(std::span<const std::uint8_t> args) noexcept;

// A whole file, read as far as it is sound.
struct Recording {
    enum class Problem : std::uint8_t {
        None,
        NotARecording, // no signature: some other file
        Newer,         // a format this reader does not know
        NoHeader,      // the header record is missing or damaged
        Torn,          // a record after `SoundBytes` is cut short or damaged
    };
    Problem Trouble = Problem::None;
    std::string Why; // one English sentence when Trouble is not None
    Header Head;
    std::vector<Record> Records; // after the header, in file order
    // Sound records of a kind this reader does not know (a newer console's
    // addition): kept in Records, passed over by everything that reads them.
    std::uint64_t UnknownRecords = 0;
    std::size_t SoundBytes = 0; // where the sound records end
    std::size_t FileBytes = 0;
};
// Reads `bytes`, which must outlive the result (records point into it).
Recording ReadRecording(std::span<const std::uint8_t> bytes);

// Reads a recording a record at a time from `read`, which fills the span it
// is given from the file's next byte on and returns how many bytes it put
// there: fewer only at the end of the file. A foreign file is refused after
// its first 8 bytes and a damaged record ends the reading, so that only the
// sound records are ever held: in `bytes`, which the result points into and
// which must not change while it is used. `fileBytes` is the file's size as
// its folder gives it, for the reports.
using ByteSource = std::function<std::size_t(std::span<std::uint8_t> into)>;
Recording ReadRecordingFrom(const ByteSource& read, std::uint64_t fileBytes,
                            std::vector<std::uint8_t>& bytes);

// Names for people (CSV files, reports).
// Text as recorded, safe to print to a terminal: UTF-8 as it is, a backslash
// doubled, control characters and bytes that are no UTF-8 as \xNN.
std::string PrintableText(std::string_view text);
std::string_view CommandName(Command command) noexcept;
// Empty for a kind or a fate this reader does not know.
std::string_view KindName(RecordKind kind) noexcept;
std::string_view FateName(DatagramFate fate) noexcept;
std::string EventName(std::uint16_t code);

} // namespace kestrel::rec
