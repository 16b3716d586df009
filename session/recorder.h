#pragma once
// The black box: every event of a run, recorded to disk (core/recording.h
// has the format). The session's thread only copies each record into a
// ring prepared at start: no allocation, no lock, no system call. A writer
// thread of normal priority drains the ring into files.
//
// When the ring is full, datagrams are counted instead of kept; frames,
// commands and events keep a reserve of their own. A datagram that moved
// the controller and could not be kept is followed, as soon as there is
// room again, by the controller's whole memory, so that a replay still
// comes to the very same frames.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/recording.h"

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
    // Consumer: appends every whole record in the ring to `out`.
    void PopAll(std::vector<std::uint8_t>& out);

  private:
    std::vector<std::uint8_t> buffer_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::uint64_t> head_{0}; // bytes ever pushed
    alignas(64) std::atomic<std::uint64_t> tail_{0}; // bytes ever popped
};

struct RecorderOptions {
    std::string Folder;
    // The oldest recordings go once all of them together are larger.
    std::int64_t KeepBytes = 500LL * 1024 * 1024;
    // A run's recording goes on in a new file beyond this size.
    std::int64_t PartBytes = 64LL * 1024 * 1024;
    std::size_t RingBytes = 8u * 1024 * 1024;
    // Room kept for frames, commands and events when datagrams fill the ring.
    std::size_t ReserveBytes = 2u * 1024 * 1024;
    // How long the writer waits between two drains, and at most between two
    // writes to the file: what a power cut can cost.
    int DrainMs = 100;
    int FlushMs = 1000;
};

// The recorder's own account, for the diagnostics and the log.
struct RecorderFigures {
    std::uint64_t Records = 0;
    std::uint64_t DatagramsNotKept = 0;
    std::uint64_t OthersNotKept = 0; // frames, commands or events: only a stalled disk
    std::uint64_t BytesWritten = 0;
};

class Recorder {
  public:
    // Opens the first file and starts the writer; `header` is that of the
    // first part. Nothing is recorded when the folder cannot be written:
    // Error() says why.
    Recorder(RecorderOptions options, rec::Header header);
    // Drains everything, syncs and closes.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool Recording() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    std::string FirstFile() const { return firstFile_; }

    // Session thread. t: microseconds since the recording began.
    void Datagram(std::int64_t t, std::uint32_t ip, std::uint16_t port, rec::DatagramFate fate,
                  MessageKind kind, std::uint8_t reason,
                  std::span<const std::uint8_t> bytes) noexcept;
    void Command(std::int64_t t, rec::Command command, const Controller& controller,
                 std::span<const std::uint8_t> args = {}) noexcept;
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

  private:
    bool Push(std::span<std::uint8_t> record, bool datagram, bool sync) noexcept;
    // Before an input: what a replay needs to come to the same point after
    // datagrams that were not kept.
    void CatchUp(std::int64_t t, const Controller& controller) noexcept;
    void WriterLoop();

    RecorderOptions options_;
    rec::Header header_;
    std::string error_;
    std::string firstFile_;
    RecordRing ring_;
    std::uint32_t notKeptSinceLastWritten_ = 0; // session thread
    bool resyncDue_ = false;                    // session thread
    std::atomic<std::uint64_t> records_{0};
    std::atomic<std::uint64_t> datagramsNotKept_{0};
    std::atomic<std::uint64_t> othersNotKept_{0};
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<bool> stop_{false};
    std::mutex wakeLock_; // the writer and the recorder's owner only, at its end
    std::condition_variable wake_;
    std::thread writer_;
    int fd_ = -1;
};

// Where recordings go when the settings name no folder: "recordings" in the
// state folder.
std::string DefaultRecordingFolder();

} // namespace kestrel
