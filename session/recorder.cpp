#include "session/recorder.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "service/file_locations.h"
#include "service/helper_thread.h"
#include "service/log_categories.h"
#include "session/recorder_files.h"

namespace kestrel {

namespace {

// Set in a record's kind byte inside the ring: sync the file once it is
// written. The writer clears it before the record reaches the disk.
constexpr std::uint8_t SyncAfter = 0x80;
// The largest record the session thread builds: a 256-byte datagram, or the
// controller's memory (about 900 bytes with a full speed-limit window).
constexpr std::size_t MaxRingRecord = 1024;
// In the ring only, never in a file: the session's answer to the writer's
// wish for a new part. The controller's memory follows it.
constexpr std::uint8_t PartBoundaryKind = 0x7F;

std::size_t PutPartBoundary(std::span<std::uint8_t> out, std::int64_t t) noexcept {
    if (out.size() < 13) return 0;
    out[0] = 9;
    out[1] = out[2] = out[3] = 0;
    out[4] = PartBoundaryKind;
    for (std::size_t i = 0; i < 8; ++i)
        out[5 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(t) >> (8 * i));
    return 13;
}

// The result must be a power of two, since the ring finds a position with a mask instead of a
// division. 5000 gives 8192; anything up to 4096, zero included, gives 4096.
std::size_t RoundUpToPowerOfTwo(std::size_t n) {
    std::size_t p = 4096;
    while (p < n)
        p <<= 1;
    return p;
}

std::string TimeStamp(const char* format, std::time_t when) {
    return LocalTimeStamp(format, when);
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

std::uint64_t RecordRing::PopAll(std::vector<std::uint8_t>& out) {
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    for (std::uint64_t i = tail; i < head;) {
        const std::size_t at = static_cast<std::size_t>(i) & mask_;
        const std::size_t n = std::min(static_cast<std::size_t>(head - i), buffer_.size() - at);
        out.insert(out.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(at),
                   buffer_.begin() + static_cast<std::ptrdiff_t>(at + n));
        i += n;
    }
    tail_.store(head, std::memory_order_release);
    return head;
}

Recorder::Recorder(RecorderOptions options, rec::Header header)
    : options_(std::move(options)), header_(std::move(header)), ring_(options_.RingBytes) {
    if (options_.PartBytes <= 0)
        options_.PartBytes = std::max<std::int64_t>(
            256 * 1024, std::min<std::int64_t>(64LL << 20, options_.KeepBytes / 8));
    if (!options_.Write)
        options_.Write = [](int fd, const void* p, std::size_t n) { return ::write(fd, p, n); };
    if (!options_.Sync) options_.Sync = [](int fd) { return SyncRecordingFile(fd); };
    if (!options_.NowMs)
        options_.NowMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    writer_ = std::thread([this] { WriterLoop(); });
}

Recorder::~Recorder() {
    Close();
}

void Recorder::Close() {
    {
        std::lock_guard lock(wakeLock_);
        stop_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
    if (writer_.joinable()) writer_.join();
}

RecorderFigures Recorder::Figures() const noexcept {
    RecorderFigures f;
    f.Records = records_.load();
    f.DatagramsNotKept = datagramsNotKept_.load();
    f.OthersNotKept = othersNotKept_.load();
    f.BytesWritten = bytesWritten_.load();
    f.LostWriteFailed = lostWriteFailed_.load();
    f.Part = part_.load();
    return f;
}

std::string Recorder::WhyNotWriting() const {
    if (Writing()) return {};
    const char* what = "cannot write the recording";
    switch (Trouble()) {
    case RecorderTrouble::Folder:
        what = "cannot make the recordings' folder";
        break;
    case RecorderTrouble::Create:
        what = "cannot create the recording's next part";
        break;
    case RecorderTrouble::Sync:
        what = "cannot sync the recording to the disk";
        break;
    case RecorderTrouble::Write:
    case RecorderTrouble::None:
        break;
    }
    const int error = TroubleError();
    return std::string(what) + (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

void Recorder::WaitForWriter() {
    std::unique_lock lock(wakeLock_);
    const std::uint64_t target = ring_.Pushed();
    kick_ = true;
    wake_.notify_one();
    handled_.wait(lock, [&] { return handledUpTo_ >= target; });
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

void Recorder::Refused(std::int64_t t, std::uint32_t ip, std::uint16_t port, std::uint32_t length,
                       std::span<const std::uint8_t> bytes) noexcept {
    // A refused sender moves nothing: what it sent matters only as evidence
    // of who and how much. Recorded whole, a flood of them would fill the
    // disk within hours.
    if (t / 1'000'000 != refusedSecond_) FlushRefused(t);
    refusedSecond_ = t / 1'000'000;
    std::size_t at = (ip * 2654435761u) % RefusedSlots;
    while (refused_[at].Used && refused_[at].Ip != ip)
        at = (at + 1) % RefusedSlots;
    RefusedSlot& slot = refused_[at];
    if (slot.Used) {
        ++slot.Datagrams;
        return;
    }
    if (refusedNamed_ == RefusedSendersNamed) {
        if (refusedOthers_++ == 0) refusedOthersFirstT_ = t;
        return;
    }
    slot.Used = true;
    slot.Ip = ip;
    slot.Port = port;
    slot.Datagrams = 1;
    slot.Length = length;
    slot.FirstT = t;
    slot.Kept = static_cast<std::uint8_t>(std::min(bytes.size(), slot.Bytes.size()));
    std::memcpy(slot.Bytes.data(), bytes.data(), slot.Kept);
    refusedOrder_[refusedNamed_++] = static_cast<std::uint8_t>(at);
}

void Recorder::FlushRefused(std::int64_t t) noexcept {
    std::array<std::uint8_t, 160> buf{};
    for (std::size_t i = 0; i < refusedNamed_; ++i) {
        RefusedSlot& slot = refused_[refusedOrder_[i]];
        const rec::RefusedSummary s{.Ip = slot.Ip,
                                    .Port = slot.Port,
                                    .Datagrams = slot.Datagrams,
                                    .FirstT = slot.FirstT,
                                    .FirstLength = slot.Length,
                                    .FirstBytes = std::span(slot.Bytes).first(slot.Kept)};
        Push(std::span(buf).first(rec::PutRefusedSenders(buf, t, s)), false, false);
        slot.Used = false;
    }
    refusedNamed_ = 0;
    if (refusedOthers_ > 0) {
        const rec::RefusedSummary s{.Others = true,
                                    .Datagrams = refusedOthers_,
                                    .FirstT = refusedOthersFirstT_,
                                    .FirstBytes = {}};
        Push(std::span(buf).first(rec::PutRefusedSenders(buf, t, s)), false, false);
        refusedOthers_ = 0;
    }
}

void Recorder::NotRead(std::int64_t t, std::uint32_t ip, std::uint16_t port, std::uint32_t length,
                       std::span<const std::uint8_t> first) noexcept {
    std::array<std::uint8_t, MaxRingRecord> buf{};
    const std::size_t n = rec::PutDatagramNotRead(buf, t, ip, port, length, first);
    if (!Push(std::span(buf).first(n), true, false)) ++notKeptSinceLastWritten_;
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
    if (refusedSecond_ >= 0 && t / 1'000'000 != refusedSecond_) {
        FlushRefused(t);
        refusedSecond_ = -1;
    }
    std::array<std::uint8_t, MaxRingRecord> buf{};
    if (partWanted_.load(std::memory_order_acquire)) {
        // The boundary and the memory go in together, or wait for the next
        // tick: a part must begin with what a replay starts from.
        if (notKeptSinceLastWritten_ > 0 &&
            Push(std::span(buf).first(rec::PutDatagramsNotKept(buf, t, notKeptSinceLastWritten_)),
                 false, false))
            notKeptSinceLastWritten_ = 0;
        std::array<std::uint8_t, 16> marker{};
        const std::size_t m = PutPartBoundary(marker, t);
        const std::size_t n = rec::PutResync(buf, t, controller.Memory());
        if (ring_.Free() >= m + n && ring_.TryPush(std::span(marker).first(m), 0) &&
            Push(std::span(buf).first(n), false, false)) {
            partWanted_.store(false, std::memory_order_release);
            resyncDue_ = false;
        }
    }
    CatchUp(t, controller);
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
    FlushRefused(t);
    std::array<std::uint8_t, 32> buf{};
    Push(std::span(buf).first(rec::PutEnd(buf, t, how)), false, true);
}

std::string RecordingSeatName(std::string_view seat) {
    std::string out;
    for (const char c : seat.substr(0, 64)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        out += keep ? c : '_';
    }
    if (out.empty()) return "kestrel";
    if (out[0] == '.') out[0] = '_';
    return out;
}

namespace {

bool Digits(std::string_view s, std::size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "-YYYYmmddTHHMMSS" at `at` of `name`.
bool StampAt(std::string_view name, std::size_t at) {
    return at + 16 <= name.size() && name[at] == '-' && Digits(name.substr(at + 1, 8), 8) &&
           name[at + 9] == 'T' && Digits(name.substr(at + 10, 6), 6);
}

} // namespace

bool IsRecordingName(std::string_view name) {
    constexpr std::string_view ext = rec::FileExtension;
    if (!name.ends_with(ext) || name.size() < ext.size() + 4 + 16 + 1) return false;
    const std::string_view stem = name.substr(0, name.size() - ext.size());
    if (stem[stem.size() - 4] != '-' || !Digits(stem.substr(stem.size() - 3), 3)) return false;
    // The stamp ends the name before the part, or before "-<n>" (a second
    // run in the same second, or an old name's process id).
    for (std::size_t at = 1; at + 16 <= stem.size() - 4; ++at)
        if (StampAt(stem, at)) {
            const std::string_view rest = stem.substr(at + 16, stem.size() - 4 - at - 16);
            if (rest.empty() ||
                (rest.size() >= 2 && rest[0] == '-' && Digits(rest.substr(1), rest.size() - 1)))
                return true;
        }
    return false;
}

namespace {

struct Kept {
    std::string Path;
    std::int64_t Bytes;
    std::int64_t ModifiedNs;
};
// Every recording in the folder, oldest first (by when it was last written,
// then by name: the names of one seat begin with their start).
std::vector<Kept> Recordings(const std::string& folder) {
    std::vector<Kept> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsRecordingName(name)) continue;
        std::string path = folder;
        path.append("/").append(name);
        std::int64_t bytes = 0, modifiedNs = 0;
        if (!RegularFileFacts(path, bytes, modifiedNs)) continue;
        out.push_back({path, bytes, modifiedNs});
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const Kept& a, const Kept& b) {
        return a.ModifiedNs != b.ModifiedNs ? a.ModifiedNs < b.ModifiedNs : a.Path < b.Path;
    });
    return out;
}

// A run's name: the seat and its start, and a number when another run of
// the seat began in the same second.
std::string RunPrefix(const std::string& folder, const std::string& seat, std::time_t now) {
    const std::string base = RecordingSeatName(seat) + "-" + TimeStamp("%Y%m%dT%H%M%S", now);
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string_view(e->d_name).starts_with(base)) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    const auto taken = [&](const std::string& run) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return n.size() == run.size() + 4 + std::string_view(rec::FileExtension).size() &&
                   n.starts_with(run + "-") && IsRecordingName(n);
        });
    };
    std::string run = base;
    for (int n = 1; taken(run); ++n)
        run = base + "-" + std::to_string(n);
    return folder + "/" + run;
}

// Kinds that begin what the session handles as one event: a part cut
// before one of them never separates a tick from its frame.
bool BeginsAnEvent(std::uint8_t kind) {
    return kind != static_cast<std::uint8_t>(rec::RecordKind::Frame) &&
           kind != static_cast<std::uint8_t>(rec::RecordKind::Event);
}

std::uint32_t LengthAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::int64_t TimeAt(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= std::uint64_t{b[at + 5 + i]} << (8 * i);
    return static_cast<std::int64_t>(v);
}

} // namespace

// The writer's side: the files, and what it does while the disk refuses.
//
// `pending` holds sealed records not yet in the file. What is on the disk
// beyond the last point where an event began (`safe`) is also kept in
// `tail`: when a write fails, the file is cut back to that point and the
// tail goes back before what is pending, so that the file always ends
// between two events and nothing in it is torn.
void Recorder::WriterLoop() {
    BecomeHelperThread("kestrel-recorder");
    const auto now = [this] { return options_.NowMs(); };

    std::string prefix;
    std::string path;
    int fd = -1;
    std::uint32_t part = 0;
    std::int64_t partBytes = 0; // on the disk
    std::int64_t safeBytes = 0; // where the last event began, on the disk
    std::vector<std::uint8_t> tail;
    std::vector<std::uint8_t> pending;
    std::size_t pendingCut = 0; // where the last event in `pending` began
    bool failed = false;        // the disk refused: writing only on a retry
    bool losing = false;        // `pending` is full: records are counted, not kept
    bool awaitingBoundary = false;
    bool partAsked = false;
    bool lossRecordDue = false;
    rec::LossRecord loss;
    loss.Cause = rec::LossCause::WriteFailed;
    rec::LossRecord dueLoss; // written after the memory that begins the next part
    std::int64_t lastT = 0;

    const auto fail = [&](RecorderTrouble what, int error) {
        if (fd >= 0 && partBytes > safeBytes) {
            if (::ftruncate(fd, safeBytes) == 0) {
                pending.insert(pending.begin(), tail.begin(), tail.end());
                pendingCut += tail.size();
                partBytes = safeBytes;
            } else {
                // The file cannot even be cut back: it ends torn, and the
                // run goes on in a new part once the disk takes writes.
                ::close(fd);
                fd = -1;
                ++part;
            }
        }
        tail.clear();
        if (!failed)
            qCWarning(ConsoleLog,
                      "recorder: %s %s (%s): recording stopped; trying again every %d ms, up to "
                      "%zu MB kept in memory meanwhile",
                      what == RecorderTrouble::Create   ? "cannot create"
                      : what == RecorderTrouble::Sync   ? "cannot sync"
                      : what == RecorderTrouble::Folder ? "cannot make the folder"
                                                        : "cannot write",
                      path.empty() ? options_.Folder.c_str() : path.c_str(), std::strerror(error),
                      options_.RetryMs, options_.PendingBytes >> 20);
        failed = true;
        troubleError_.store(error, std::memory_order_release);
        trouble_.store(what, std::memory_order_release);
        writing_.store(false, std::memory_order_release);
    };
    const auto lose = [&](std::int64_t t, std::uint64_t n) {
        if (n == 0) return;
        if (loss.Records == 0) loss.FromT = t;
        loss.Records += n;
        lostWriteFailed_.fetch_add(n, std::memory_order_relaxed);
    };
    // Everything in the folder, this part to come included, within KeepBytes.
    const auto prune = [&] {
        std::vector<Kept> files = Recordings(options_.Folder);
        std::int64_t total = options_.PartBytes + options_.PartBytes / 4;
        for (const Kept& k : files)
            total += k.Bytes;
        for (const Kept& k : files) {
            if (total <= options_.KeepBytes) break;
            if (::unlink(k.Path.c_str()) == 0) {
                total -= k.Bytes;
                qCInfo(ConsoleLog, "recorder: removed %s to keep recordings under %lld MB",
                       k.Path.c_str(), static_cast<long long>(options_.KeepBytes >> 20));
            } else if (errno == ENOENT) {
                // Another console sharing the folder removed it first: it is
                // gone all the same, and counting it would remove one more.
                total -= k.Bytes;
            }
        }
    };
    const auto writeAll = [&](const std::uint8_t* p, std::size_t n) -> int {
        while (n > 0) {
            const ssize_t w = options_.Write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            if (w == 0) return ENOSPC;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return 0;
    };
    const auto open = [&]() -> bool {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03u", part);
        path = prefix + suffix + rec::FileExtension;
        prune();
        fd = CreateRecordingFile(path);
        // Another run of the same seat chose the same name in the same
        // second and created it first: this run takes the next free one.
        for (int again = 0; fd < 0 && errno == EEXIST && part == 0 && again < 16; ++again) {
            prefix = RunPrefix(options_.Folder, header_.Seat, std::time(nullptr));
            path = prefix + suffix + rec::FileExtension;
            fd = CreateRecordingFile(path);
        }
        if (fd < 0) {
            fail(RecorderTrouble::Create, errno);
            return false;
        }
        header_.Part = part;
        const std::vector<std::uint8_t> head = rec::EncodeHeaderFile(header_);
        if (const int e = writeAll(head.data(), head.size()); e != 0) {
            ::close(fd);
            fd = -1;
            ::unlink(path.c_str());
            fail(RecorderTrouble::Create, e);
            return false;
        }
        partBytes = safeBytes = static_cast<std::int64_t>(head.size());
        tail.clear();
        bytesWritten_.fetch_add(head.size(), std::memory_order_relaxed);
        part_.store(part, std::memory_order_relaxed);
        partAsked = false;
        if (part == 0) qCInfo(ConsoleLog, "recording to %s", path.c_str());
        return true;
    };
    // Writes what is pending; false (and the disk's refusal noted) when it
    // cannot.
    const auto write = [&](bool sync) -> bool {
        if (fd < 0) return false;
        if (const int e = writeAll(pending.data(), pending.size()); e != 0) {
            partBytes += static_cast<std::int64_t>(pending.size()); // at most: cut back in fail
            fail(RecorderTrouble::Write, e);
            return false;
        }
        std::size_t lastStart = pending.size();
        for (std::size_t at = 0; at < pending.size(); at += std::size_t{LengthAt(pending, at)} + 8)
            if (BeginsAnEvent(pending[at + 4])) lastStart = at;
        if (lastStart < pending.size()) {
            safeBytes = partBytes + static_cast<std::int64_t>(lastStart);
            tail.assign(pending.begin() + static_cast<std::ptrdiff_t>(lastStart), pending.end());
        } else {
            tail.insert(tail.end(), pending.begin(), pending.end());
        }
        partBytes += static_cast<std::int64_t>(pending.size());
        bytesWritten_.fetch_add(pending.size(), std::memory_order_relaxed);
        pending.clear();
        pendingCut = 0;
        if (tail.size() > (1u << 20)) { // no event began for long: cut anywhere
            safeBytes = partBytes;
            tail.clear();
        }
        if (sync && options_.Sync(fd) != 0) {
            fail(RecorderTrouble::Sync, errno);
            return false;
        }
        return true;
    };
    const auto closePart = [&] {
        if (fd < 0) return;
        options_.Sync(fd);
        ::close(fd);
        fd = -1;
        ++part;
    };
    const auto resumed = [&] {
        failed = false;
        trouble_.store(RecorderTrouble::None, std::memory_order_release);
        troubleError_.store(0, std::memory_order_release);
        writing_.store(true, std::memory_order_release);
        if (loss.Records == 0)
            qCInfo(ConsoleLog, "recorder: writing again to %s; no record lost", path.c_str());
        else
            qCInfo(ConsoleLog,
                   "recorder: writing again to %s; %llu records lost from %.3f s to %.3f s",
                   path.c_str(), static_cast<unsigned long long>(loss.Records),
                   static_cast<double>(loss.FromT) / 1e6, static_cast<double>(loss.ToT) / 1e6);
        loss.Records = 0;
    };
    // A sealed record into `pending`, or counted lost.
    const auto keep = [&](std::span<const std::uint8_t> record, std::int64_t t) {
        if (awaitingBoundary || losing) {
            lose(t, 1);
            return;
        }
        if (failed && pending.size() + record.size() + 4 > options_.PendingBytes) {
            // Full: the last event, cut short, goes too, so that what is
            // kept ends between two events.
            losing = true;
            std::uint64_t n = 0;
            for (std::size_t at = pendingCut; at < pending.size(); at += LengthAt(pending, at) + 8)
                ++n;
            if (n > 0) lose(TimeAt(pending, pendingCut), n);
            pending.resize(pendingCut);
            lose(t, 1);
            return;
        }
        if (BeginsAnEvent(record[4])) pendingCut = pending.size();
        rec::AppendSealed(pending, record);
        if (lossRecordDue) {
            lossRecordDue = false;
            std::array<std::uint8_t, 64> buf{};
            const std::size_t n = rec::PutRecordsLost(buf, t, dueLoss);
            rec::AppendSealed(pending, std::span(buf).first(n));
        }
    };
    // The session answered the writer's wish for a new part.
    const auto boundary = [&](std::int64_t t) {
        if (awaitingBoundary) {
            awaitingBoundary = false;
            loss.ToT = t;
            loss.Error = troubleError_.load(std::memory_order_relaxed);
            dueLoss = loss;
            lossRecordDue = loss.Records > 0;
            if (open()) resumed();
            return;
        }
        if (failed) return; // the memory after it stays in the part under way
        if (write(true)) {
            closePart();
            if (!open()) losing = false;
        }
    };

    if (!MakeFolders(options_.Folder)) {
        fail(RecorderTrouble::Folder, errno);
    } else {
        prefix = RunPrefix(options_.Folder, header_.Seat, std::time(nullptr));
        open();
    }

    std::vector<std::uint8_t> chunk;
    std::int64_t lastWrite = now();
    std::int64_t lastSync = lastWrite;
    std::int64_t lastTry = lastWrite;
    while (true) {
        const bool stopping = stop_.load(std::memory_order_acquire);
        chunk.clear();
        const std::uint64_t popped = ring_.PopAll(chunk);
        bool sync = stopping;
        for (std::size_t at = 0; at + 5 <= chunk.size();) {
            std::span<std::uint8_t> record(chunk.data() + at, std::size_t{LengthAt(chunk, at)} + 4);
            at += record.size();
            if ((record[4] & SyncAfter) != 0) sync = true;
            record[4] = static_cast<std::uint8_t>(record[4] & ~SyncAfter);
            lastT = record.size() >= 13 ? TimeAt(chunk, at - record.size()) : lastT;
            if (record[4] == PartBoundaryKind)
                boundary(lastT);
            else
                keep(record, lastT);
        }
        const std::int64_t t = now();
        if (!failed) {
            if (!pending.empty() && (sync || stopping || pending.size() > (1u << 20) ||
                                     t - lastWrite >= options_.FlushMs)) {
                // Synced once a second at the latest, and at once after the
                // events that ask for it.
                const bool syncNow = sync || t - lastSync >= options_.FlushMs;
                if (write(syncNow) && syncNow) lastSync = t;
                lastWrite = t;
            }
            if (!failed && !partAsked && partBytes >= options_.PartBytes) {
                partAsked = true;
                partWanted_.store(true, std::memory_order_release);
            }
        } else if (!awaitingBoundary && (stopping || t - lastTry >= options_.RetryMs)) {
            lastTry = t;
            // The file back to its sound end, then everything kept.
            if (prefix.empty() && MakeFolders(options_.Folder))
                prefix = RunPrefix(options_.Folder, header_.Seat, std::time(nullptr));
            const bool opened = !prefix.empty() && (fd >= 0 || open());
            if (opened && ::ftruncate(fd, partBytes) == 0 && write(true)) {
                if (!losing) {
                    resumed();
                } else if (!stopping) {
                    // What came after the loss needs the controller's memory
                    // to be replayed: it begins a new part.
                    closePart();
                    losing = false;
                    awaitingBoundary = true;
                    partWanted_.store(true, std::memory_order_release);
                }
            }
        }
        {
            std::lock_guard lock(wakeLock_);
            handledUpTo_ = popped;
        }
        handled_.notify_all();
        if (stopping) break;
        std::unique_lock lock(wakeLock_);
        wake_.wait_for(lock, std::chrono::milliseconds(options_.DrainMs),
                       [this] { return kick_ || stop_.load(std::memory_order_acquire); });
        kick_ = false;
    }
    if (failed) {
        std::uint64_t n = 0;
        for (std::size_t at = 0; at < pending.size(); at += LengthAt(pending, at) + 8)
            ++n;
        lose(lastT, n);
        if (loss.Records > 0)
            qCWarning(ConsoleLog, "recorder: %llu records could not be written (from %.3f s on)",
                      static_cast<unsigned long long>(loss.Records),
                      static_cast<double>(loss.FromT) / 1e6);
    }
    if (fd >= 0) {
        options_.Sync(fd);
        ::close(fd);
    }
}

void LogRecordingEnded(const RecorderFigures& f) {
    qCInfo(ConsoleLog,
           "recording ended: %llu records handed over, %llu datagrams and %llu other records "
           "not kept, %llu not written",
           static_cast<unsigned long long>(f.Records),
           static_cast<unsigned long long>(f.DatagramsNotKept),
           static_cast<unsigned long long>(f.OthersNotKept),
           static_cast<unsigned long long>(f.LostWriteFailed));
}

DiagnosticsSnapshot::RecorderView Recorder::View(const QString& folder) const {
    const RecorderFigures f = Figures();
    return {.On = true,
            .Writing = Writing(),
            .WhyNotWriting = QString::fromStdString(WhyNotWriting()),
            .Folder = folder,
            .Part = f.Part,
            .BytesWritten = f.BytesWritten,
            .LostRingFull = f.LostRingFull(),
            .LostWriteFailed = f.LostWriteFailed};
}

RecorderOptions RecorderOptionsFrom(const MotionSettings& settings) {
    RecorderOptions o;
    o.Folder = settings.RecorderFolder.empty() ? DefaultRecordingFolder() : settings.RecorderFolder;
    o.KeepBytes = std::int64_t{settings.RecorderKeepMegabytes} * 1024 * 1024;
    return o;
}

} // namespace kestrel
