#pragma once
// The black box: every event of a run, recorded to disk (recording/recording.h
// has the format). The session's thread only copies each record into a
// ring prepared at start: no allocation, no lock, no system call. A writer
// thread of normal priority drains the ring into files.
//
// When the ring is full, datagrams are counted instead of kept; frames,
// commands and events keep a reserve of their own. A datagram that moved
// the controller and could not be kept is followed, as soon as there is
// room again, by the controller's whole memory, so that a replay still
// comes to the very same frames.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "recording/recording.h"
#include "session/diagnostics_snapshot.h"

namespace kestrel {

// A ring of bytes for one writer thread and one reader thread.
class RecordRing {
  public:
    // `capacity` is rounded up to a power of two; every page is touched
    // here, so that no later push can fault.
    explicit RecordRing(std::size_t capacity);
    std::size_t Capacity() const { return buffer_.size(); }
    std::size_t Free() const noexcept;
    // Producer: false (and nothing written) unless `keepFree` bytes stay
    // free after the record.
    bool TryPush(std::span<const std::uint8_t> record, std::size_t keepFree) noexcept;
    // Consumer: appends every whole record in the ring to `out`; returns the
    // count of bytes ever pushed up to which it took them.
    std::uint64_t PopAll(std::vector<std::uint8_t>& out);
    std::uint64_t Pushed() const noexcept { return head_.load(std::memory_order_acquire); }

  private:
    std::vector<std::uint8_t> buffer_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::uint64_t> head_{0}; // bytes ever pushed
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // bytes ever popped
};

struct RecorderOptions {
    std::string Folder;
    // Everything in the folder, the running recording included, stays
    // within this: the oldest parts go first.
    std::int64_t KeepBytes = 500LL * 1024 * 1024;
    // A run's recording goes on in a new part beyond this size; 0:
    // KeepBytes / 8, at most 64 MB and at least 256 KB, so that a small
    // bound still keeps several parts to remove one at a time.
    std::int64_t PartBytes = 0;
    std::size_t RingBytes = 8u * 1024 * 1024;
    // Room kept for frames, commands and events when datagrams fill the ring.
    std::size_t ReserveBytes = 2u * 1024 * 1024;
    // How long the writer waits between two drains, and at most between two
    // writes (each followed by a sync) to the file: what a power cut can cost.
    int DrainMs = 100;
    int FlushMs = 1000;
    // While the disk refuses: what is kept in memory to be written once it
    // takes writes again, and how often it is tried.
    std::size_t PendingBytes = 16u * 1024 * 1024;
    int RetryMs = 1000;
    // The system's calls, for tests of a failing disk; unset: write(2),
    // fdatasync(2) and the monotonic clock in milliseconds.
    std::function<ssize_t(int, const void*, std::size_t)> Write{};
    std::function<int(int)> Sync{};
    std::function<std::int64_t()> NowMs{};
};
// Recordings as the settings ask for them: their folder (or the default
// one) and how much of the disk they may keep.
RecorderOptions RecorderOptionsFrom(const MotionSettings& settings);

// The recorder's own account, for the diagnostics, the metrics and the log.
struct RecorderFigures {
    std::uint64_t Records = 0;
    std::uint64_t DatagramsNotKept = 0;
    std::uint64_t OthersNotKept = 0; // frames, commands or events: only a stalled disk
    std::uint64_t BytesWritten = 0;
    // Records handed over that never reached the disk because it refused.
    std::uint64_t LostWriteFailed = 0;
    std::uint32_t Part = 0; // the part written now
    std::uint64_t LostRingFull() const { return DatagramsNotKept + OthersNotKept; }
};
// The log's last word on a recording that ended: what it kept and lost.
void LogRecordingEnded(const RecorderFigures& figures);

// What stopped the recorder writing.
enum class RecorderTrouble : std::uint8_t { None, Folder, Create, Write, Sync };

// The recordings' file names: <seat>-<YYYYmmddTHHMMSS>[-<n>]-<part>.krec, the
// seat made safe for any file system (letters, digits, '-', '_' and '.'; a
// leading '.' would hide the file), n only when a run of the same seat began
// in the same second. Old kestrel-<time>-<pid>-<part>.krec names read the
// same way.
std::string RecordingSeatName(std::string_view seat);
bool IsRecordingName(std::string_view name);

class Recorder {
  public:
    // Opens the first file and starts the writer; `header` is that of the
    // first part. The refused senders' table is prepared here.
    Recorder(RecorderOptions options, rec::Header header);
    // Close, if not yet.
    ~Recorder();
    // Drains everything, syncs and closes; the figures are final then.
    void Close();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Any thread: whether records reach the disk now, and if not why.
    bool Writing() const noexcept { return writing_.load(std::memory_order_acquire); }
    RecorderTrouble Trouble() const noexcept { return trouble_.load(std::memory_order_acquire); }
    int TroubleError() const noexcept { return troubleError_.load(std::memory_order_acquire); }
    // One English sentence; empty while writing.
    std::string WhyNotWriting() const;

    // Session thread. t: microseconds since the recording began.
    void Datagram(std::int64_t t, std::uint32_t ip, std::uint16_t port, rec::DatagramFate fate,
                  MessageKind kind, std::uint8_t reason,
                  std::span<const std::uint8_t> bytes) noexcept;
    // A datagram of a sender outside AllowedSenders: counted per sender and
    // second, only the first one's first bytes kept.
    void Refused(std::int64_t t, std::uint32_t ip, std::uint16_t port, std::uint32_t length,
                 std::span<const std::uint8_t> bytes) noexcept;
    // Empty or over 256 bytes: its true length and its first bytes.
    void NotRead(std::int64_t t, std::uint32_t ip, std::uint16_t port, std::uint32_t length,
                 std::span<const std::uint8_t> first) noexcept;
    void Command(std::int64_t t, rec::Command command, const Controller& controller,
                 std::span<const std::uint8_t> args = {}) noexcept;
    // Also where a new part begins: the writer asks, the tick answers with
    // the controller's memory for the part to start from.
    void Tick(std::int64_t t, std::uint8_t timerId, const Controller& controller) noexcept;
    void ControllerDatagram(std::int64_t t, std::uint32_t ip, std::span<const std::uint8_t> bytes,
                            const Controller& controller) noexcept;
    void Frame(std::int64_t t, rec::FrameType type, std::span<const std::uint8_t> bytes,
               const rec::FrameFacts& facts) noexcept;
    // `sync`: the file is synced to the disk once this event is written
    // (ends of ramps, safety events).
    void Event(std::int64_t t, std::uint16_t code, std::string_view detail, bool sync) noexcept;
    void End(std::int64_t t, rec::Command how) noexcept;

    // Any thread: a copy of the counts.
    RecorderFigures Figures() const noexcept;
    // What the diagnostics show of it; folder: where it records.
    DiagnosticsSnapshot::RecorderView View(const QString& folder) const;

    // Tests and benchmarks: returns once the writer has handled everything
    // handed over before the call (written it, kept it or counted it lost).
    // Blocks: never on the session's thread of a console that drives a seat.
    void WaitForWriter();

  private:
    struct RefusedSlot {
        std::uint32_t Ip = 0;
        std::uint16_t Port = 0;
        bool Used = false;
        std::uint8_t Kept = 0;
        std::uint32_t Datagrams = 0;
        std::uint32_t Length = 0;
        std::int64_t FirstT = 0;
        std::array<std::uint8_t, rec::RefusedBytesKept> Bytes{};
    };
    // A second holds at most this many refused senders by name; the rest
    // are counted together.
    static constexpr std::size_t RefusedSendersNamed = 64;
    static constexpr std::size_t RefusedSlots = 2 * RefusedSendersNamed;

    bool Push(std::span<std::uint8_t> record, bool datagram, bool sync) noexcept;
    // Before an input: what a replay needs to come to the same point after
    // datagrams that were not kept.
    void CatchUp(std::int64_t t, const Controller& controller) noexcept;
    void FlushRefused(std::int64_t t) noexcept;
    void WriterLoop();

    RecorderOptions options_;
    rec::Header header_;
    RecordRing ring_;
    std::uint32_t notKeptSinceLastWritten_ = 0; // session thread
    bool resyncDue_ = false;                    // session thread
    // The refused senders of the second under way (session thread).
    std::array<RefusedSlot, RefusedSlots> refused_{};
    std::array<std::uint8_t, RefusedSendersNamed> refusedOrder_{};
    std::size_t refusedNamed_ = 0;
    std::uint32_t refusedOthers_ = 0;
    std::int64_t refusedOthersFirstT_ = 0;
    std::int64_t refusedSecond_ = -1;
    std::atomic<std::uint64_t> records_{0};
    std::atomic<std::uint64_t> datagramsNotKept_{0};
    std::atomic<std::uint64_t> othersNotKept_{0};
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<std::uint64_t> lostWriteFailed_{0};
    std::atomic<std::uint32_t> part_{0};
    std::atomic<bool> writing_{true};
    std::atomic<RecorderTrouble> trouble_{RecorderTrouble::None};
    std::atomic<int> troubleError_{0};
    // Raised by the writer when it wants the next part; the session's next
    // tick answers with a part boundary and the controller's memory.
    std::atomic<bool> partWanted_{false};
    std::atomic<bool> stop_{false};
    // The writer, its owner at its end, and WaitForWriter.
    std::mutex wakeLock_;
    std::condition_variable wake_;
    std::condition_variable handled_;
    bool kick_ = false;
    std::uint64_t handledUpTo_ = 0; // ring bytes the writer has dealt with
    std::thread writer_;
};

// Where recordings go when the settings name no folder: "recordings" in the
// state folder.
std::string DefaultRecordingFolder();

} // namespace kestrel
