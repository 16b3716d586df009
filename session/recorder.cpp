/*
 * Turns calls from the session thread into byte records, passes them through a lock-free ring and
 * writes them to numbered files from a second thread. Push is the one way into the ring;
 * WriterLoop is the one reader, gathering what it pops into batches and choosing when to write,
 * sync, start the next file and delete old ones. Session-side state (the count of lost datagrams
 * and the pending resync) is plain data because the writer never touches it. The two threads share
 * just the ring's positions, the atomic counters and the stop flag. Calls that record must have
 * ended before the destructor runs.
 */
#include "session/recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "session/file_locations.h"
#include "session/helper_thread.h"
#include "session/log_categories.h"

namespace kestrel {

namespace {

// Set in a record's kind byte inside the ring: sync the file once it is
// written. The writer clears it before the record reaches the disk.
constexpr std::uint8_t SyncAfter = 0x80;
// The largest record the session thread builds: a 256-byte datagram, or the
// controller's memory (about 900 bytes with a full speed-limit window).
constexpr std::size_t MaxRingRecord = 1024;

// The result must be a power of two, since the ring finds a position with a mask instead of a
// division. 5000 gives 8192; anything up to 4096, zero included, gives 4096.
std::size_t RoundUpToPowerOfTwo(std::size_t n) {
    std::size_t p = 4096;
    while (p < n)
        p <<= 1;
    return p;
}

// write() may take fewer bytes than asked, so the loop goes on from where it stopped. False can
// leave part of the data in the file.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        // A signal that came before any byte was written is no failure: try again.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Local time, not UTC. strftime returns 0 when the text does not fit, which gives an empty string.
std::string TimeStamp(const char* format, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    std::array<char, 64> buf{};
    const std::size_t n = std::strftime(buf.data(), buf.size(), format, &local);
    return std::string(buf.data(), n);
}

} // namespace

std::string DefaultRecordingFolder() {
    return DefaultStateFolder() + "/recordings";
}

// The mask is taken from the buffer's rounded size, so buffer_ has to stay declared before mask_.
RecordRing::RecordRing(std::size_t capacity)
    : buffer_(RoundUpToPowerOfTwo(capacity), 0), mask_(buffer_.size() - 1) {}

// Meant for the producer: head_ is its own, hence relaxed. The reader can only add room meanwhile,
// so the answer may be too low but never too high.
std::size_t RecordRing::Free() const noexcept {
    return buffer_.size() - static_cast<std::size_t>(head_.load(std::memory_order_relaxed) -
                                                     tail_.load(std::memory_order_acquire));
}

bool RecordRing::TryPush(std::span<const std::uint8_t> record, std::size_t keepFree) noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    // Positions only grow and are masked on use, so a full ring (difference = size) differs from
    // an empty one (0). The acquire pairs with the release in PopAll: bytes the reader is still
    // copying are never overwritten.
    const std::size_t used = static_cast<std::size_t>(head - tail_.load(std::memory_order_acquire));
    if (record.size() + keepFree > buffer_.size() - used) return false;
    const std::size_t at = static_cast<std::size_t>(head) & mask_;
    // A record may wrap. In a ring of 4096 with head at 4090, 10 bytes go as 6 at the end and 4 at
    // the start; without a wrap the second copy has length 0.
    const std::size_t first = std::min(record.size(), buffer_.size() - at);
    std::memcpy(buffer_.data() + at, record.data(), first);
    std::memcpy(buffer_.data(), record.data() + first, record.size() - first);
    // Published last and by the whole record, so the reader never sees half of one.
    head_.store(head + record.size(), std::memory_order_release);
    return true;
}

void RecordRing::PopAll(std::vector<std::uint8_t>& out) {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    // Runs at most twice: up to the end of the buffer, then from its start. Records pushed after
    // head was read wait for the next call.
    for (std::uint64_t i = tail; i < head;) {
        const std::size_t at = static_cast<std::size_t>(i) & mask_;
        const std::size_t n = std::min(static_cast<std::size_t>(head - i), buffer_.size() - at);
        out.insert(out.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                   buffer_.begin() + static_cast<std::ptrdiff_t>(at + n));
        i += n;
    }
    // Gives the room back only after the copy; earlier, the producer could write over bytes not
    // yet copied.
    tail_.store(head, std::memory_order_release);
}

// ring_ reads options_.RingBytes, so options_ must stay declared before it.
Recorder::Recorder(RecorderOptions options, rec::Header header)
    : options_(std::move(options)), header_(std::move(header)), ring_(options_.RingBytes) {
    const std::time_t now = std::time(nullptr);
    // The process id keeps apart two processes started in the same second. WriterLoop cuts "-000"
    // and the extension off again to name later parts.
    firstFile_ = options_.Folder + "/kestrel-" + TimeStamp("%Y%m%dT%H%M%S", now) + "-" +
                 std::to_string(::getpid()) + "-000" + rec::FileExtension;
    // Started last, once every member the loop uses has its value, firstFile_ above all.
    writer_ = std::thread([this] { WriterLoop(); });
}

Recorder::~Recorder() {
    {
        std::lock_guard lock(wakeLock_);
        // Set under the lock, although atomic: otherwise it could change between the writer's
        // check and its sleep, and the wake-up would be lost until DrainMs runs out.
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
}

// Four separate loads: the counts may come from slightly different moments.
RecorderFigures Recorder::Figures() const noexcept {
    return {records_.load(), datagramsNotKept_.load(), othersNotKept_.load(), bytesWritten_.load()};
}

bool Recorder::Push(std::span<std::uint8_t> record, bool datagram, bool sync) noexcept {
    if (record.empty()) return false;
    // Bytes 0 to 3 hold the length, byte 4 the kind. The mark goes into the caller's buffer before
    // the copy into the ring.
    if (sync) record[4] = static_cast<std::uint8_t>(record[4] | SyncAfter);
    // With the default 8 MB ring and 2 MB reserve, datagrams are refused once they would take the
    // ring past 6 MB; other records may fill it completely.
    if (!ring_.TryPush(record, datagram ? options_.ReserveBytes : 0)) {
        (datagram ? datagramsNotKept_ : othersNotKept_).fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    records_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The count and the memory are pushed independently, and each is cleared only when its push
// succeeded, so what found no room is tried again before the next input.
void Recorder::CatchUp(std::int64_t t, const Controller& controller) noexcept {
    if (notKeptSinceLastWritten_ == 0 && !resyncDue_) return;
    std::array<std::uint8_t, MaxRingRecord> buf{};
    if (notKeptSinceLastWritten_ > 0 &&
        Push(std::span(buf).first(rec::PutDatagramsNotKept(buf, t, notKeptSinceLastWritten_)),
             false, false))
        notKeptSinceLastWritten_ = 0;
    if (resyncDue_ &&
        Push(std::span(buf).first(rec::PutResync(buf, t, controller.Memory())), false, false))
        resyncDue_ = false;
}

void Recorder::Datagram(std::int64_t t, std::uint32_t ip, std::uint16_t port,
                        rec::DatagramFate fate, MessageKind kind, std::uint8_t reason,
                        std::span<const std::uint8_t> bytes) noexcept {
    // Recorded after the controller has taken it (the kind is known then).
    // One that cannot be kept is counted; if it moved the controller, the
    // controller's memory goes into the recording before the next input
    // that is not a datagram (a tick, a command): a replay continues from
    // there, and every frame still comes out the same. During a flood that
    // is one memory a tick, from the reserve, never one a datagram.
    std::array<std::uint8_t, MaxRingRecord> buf{};
    const std::size_t n = rec::PutDatagram(buf, t, ip, port, fate, kind, reason, bytes);
    if (Push(std::span(buf).first(n), true, false)) return;
    // Apart from datagramsNotKept_, which runs for the whole recording: this one restarts at 0
    // once CatchUp has recorded it.
    ++notKeptSinceLastWritten_;
    // A datagram that did not move the controller needs no memory, only its place in the count.
    if (fate == rec::DatagramFate::Handled && kind != MessageKind::Dropped) resyncDue_ = true;
}

void Recorder::Command(std::int64_t t, rec::Command command, const Controller& controller,
                       std::span<const std::uint8_t> args) noexcept {
    // The memory lands ahead of the command, so the controller must not have taken the command
    // yet; a replay would otherwise apply it twice.
    CatchUp(t, controller);
    std::array<std::uint8_t, MaxRingRecord> buf{};
    Push(std::span(buf).first(rec::PutCommand(buf, t, command, args)), false, false);
}

void Recorder::Tick(std::int64_t t, std::uint8_t timerId, const Controller& controller) noexcept {
    // As for a command: the controller is passed as it stands before the tick.
    CatchUp(t, controller);
    std::array<std::uint8_t, 32> buf{};
    Push(std::span(buf).first(rec::PutTick(buf, t, timerId)), false, false);
}

void Recorder::ControllerDatagram(std::int64_t t, std::uint32_t ip,
                                  std::span<const std::uint8_t> bytes,
                                  const Controller& controller) noexcept {
    // Also an input, so the catch-up comes first here too.
    CatchUp(t, controller);
    std::array<std::uint8_t, MaxRingRecord> buf{};
    Push(std::span(buf).first(rec::PutControllerDatagram(buf, t, ip, bytes)), false, false);
}

void Recorder::Frame(std::int64_t t, rec::FrameType type, std::span<const std::uint8_t> bytes,
                     const rec::FrameFacts& facts) noexcept {
    // A frame is output, not input, so nothing has to be caught up before it.
    std::array<std::uint8_t, 160> buf{};
    Push(std::span(buf).first(rec::PutFrame(buf, t, type, bytes, facts)), false, false);
}

void Recorder::Event(std::int64_t t, std::uint16_t code, std::string_view detail,
                     bool sync) noexcept {
    std::array<std::uint8_t, MaxRingRecord> buf{};
    // The detail is cut to 256 bytes, which bounds the record whatever the caller passes.
    Push(std::span(buf).first(rec::PutEvent(buf, t, code, detail.substr(0, 256))), false, sync);
}

void Recorder::End(std::int64_t t, rec::Command how) noexcept {
    std::array<std::uint8_t, 32> buf{};
    // Asks for a sync, so the end mark does not wait for FlushMs.
    Push(std::span(buf).first(rec::PutEnd(buf, t, how)), false, true);
}

namespace {

// The run's files in the folder, oldest first, by name (the name begins
// with the start time); the current run's are left out.
struct Kept {
    // Empty for a file of the current run.
    std::string Path;
    std::int64_t Bytes;
};
std::vector<Kept> Recordings(const std::string& folder, const std::string& currentPrefix) {
    std::vector<Kept> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!name.starts_with("kestrel-") || !name.ends_with(rec::FileExtension)) continue;
        std::string path = folder;
        path.append("/").append(name);
        struct stat st {};
        // Entries that vanished since readdir, and folders or devices with a matching name, are
        // passed over.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (path.starts_with(currentPrefix)) {
            out.push_back({"", st.st_size}); // counted, never removed
            continue;
        }
        out.push_back({path, st.st_size});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Kept& a, const Kept& b) { return a.Path < b.Path; });
    return out;
}

} // namespace

void Recorder::WriterLoop() {
    BecomeHelperThread("kestrel-recorder");

    // The name up to and including the process id: "...-4711-000" plus extension becomes
    // "...-4711". It both names later parts and tells this run's files from older ones.
    const std::string prefix =
        firstFile_.substr(0, firstFile_.size() - std::string_view("-000").size() -
                                 std::string_view(rec::FileExtension).size());
    std::uint32_t part = 0;
    std::int64_t partBytes = 0;
    bool failed = false;
    // Final for the run: failed is never reset, and only the first failure is logged. It reads
    // errno, so call it straight after the call that failed.
    const auto fail = [&](const char* what, const std::string& path) {
        if (!failed)
            qCWarning(ConsoleLog, "recorder: %s %s (%s): nothing more is recorded", what,
                      path.c_str(), std::strerror(errno));
        failed = true;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    };
    // Works from the oldest file until the sum fits: with a 500 MB limit and 600 MB found, files
    // go until 100 MB or more are freed. A file that cannot be removed still counts, and the next
    // one is tried.
    const auto prune = [&] {
        std::vector<Kept> files = Recordings(options_.Folder, prefix);
        std::int64_t total = 0;
        for (const Kept& k : files)
            total += k.Bytes;
        for (const Kept& k : files) {
            if (total <= options_.KeepBytes) break;
            if (k.Path.empty()) continue;
            if (::unlink(k.Path.c_str()) == 0) {
                total -= k.Bytes;
                qCInfo(ConsoleLog, "recorder: removed %s to keep recordings under %lld MB",
                       k.Path.c_str(), static_cast<long long>(options_.KeepBytes >> 20));
            }
        }
    };
    const auto open = [&] {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03u", part);
        const std::string path = prefix + suffix + rec::FileExtension;
        // O_EXCL: an existing file is never overwritten; opening fails instead.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) return fail("cannot create", path);
        header_.Part = part;
        const std::vector<std::uint8_t> head = rec::EncodeHeaderFile(header_);
        if (!WriteAll(fd_, head.data(), head.size())) return fail("cannot write", path);
        // The header counts towards the part's size, which starts afresh here.
        partBytes = static_cast<std::int64_t>(head.size());
        bytesWritten_.fetch_add(head.size(), std::memory_order_relaxed);
        if (part == 0) qCInfo(ConsoleLog, "recording to %s", path.c_str());
        // Runs once per opened file, so the sum can pass KeepBytes while a part grows.
        prune();
    };

    if (!MakeFolders(options_.Folder))
        fail("cannot make the folder", options_.Folder);
    else
        open();

    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> file;
    auto lastWrite = std::chrono::steady_clock::now();
    while (true) {
        // Read before the drain, not after: whatever was pushed before the stop is then certain to
        // be in this last pass.
        const bool stopping = stop_.load(std::memory_order_acquire);
        chunk.clear();
        ring_.PopAll(chunk);
        bool sync = stopping;
        for (std::size_t at = 0; at + 5 <= chunk.size();) {
            // Little-endian, and it does not count its own four bytes: 20 01 00 00 (hex) is 288,
            // so the record takes 292 bytes.
            const std::uint32_t length =
                std::uint32_t{chunk[at]} | std::uint32_t{chunk[at + 1]} << 8 |
                std::uint32_t{chunk[at + 2]} << 16 | std::uint32_t{chunk[at + 3]} << 24;
            std::span<std::uint8_t> record(chunk.data() + at, std::size_t{length} + 4);
            if ((record[4] & SyncAfter) != 0) sync = true;
            // Cleared before sealing, so the mark is in neither the sealed record nor the file.
            record[4] = static_cast<std::uint8_t>(record[4] & ~SyncAfter);
            // After a failure the ring is still drained, but nothing gathers in memory.
            if (!failed) rec::AppendSealed(file, record);
            at += record.size();
        }
        const auto now = std::chrono::steady_clock::now();
        // Writes at once for a sync, above 1 MB, or after FlushMs; with the defaults that is about
        // one write for ten drains. One marked record syncs the whole batch, including the records
        // before it.
        if (!failed && !file.empty() &&
            (sync || file.size() > (1u << 20) ||
             now - lastWrite >= std::chrono::milliseconds(options_.FlushMs))) {
            if (!WriteAll(fd_, file.data(), file.size())) {
                fail("cannot write", prefix);
            } else {
                bytesWritten_.fetch_add(file.size(), std::memory_order_relaxed);
                partBytes += static_cast<std::int64_t>(file.size());
                if (sync) ::fdatasync(fd_);
            }
            file.clear();
            lastWrite = now;
            // Checked between batches, so a record is never split over two files and a part may
            // end somewhat above PartBytes.
            if (!failed && partBytes >= options_.PartBytes) {
                ::fdatasync(fd_);
                ::close(fd_);
                fd_ = -1;
                // Before open(), which takes the file name and the header's part number from it.
                ++part;
                open();
            }
        }
        // Leaves only after the last batch has been handled.
        if (stopping) break;
        std::unique_lock lock(wakeLock_);
        // Pushes do not notify, which keeps system calls off the session thread; the writer polls
        // every DrainMs and only the destructor wakes it early.
        wake_.wait_for(lock, std::chrono::milliseconds(options_.DrainMs),
                       [this] { return stop_.load(std::memory_order_acquire); });
    }
    // fd_ is -1 here if a file could not be opened or written.
    if (fd_ >= 0) {
        ::fdatasync(fd_);
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace kestrel
