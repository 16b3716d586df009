/*
 * Recovers the actuator positions sent before a restart and keeps them current while the console
 * runs. At a start, FindLastFrame reads the page or the older text, and FrameToRestore passes its
 * result through DistrustOf and OffTheBottom before giving out positions to lower from. While
 * running, LastFrameKeeper::Note copies each frame into shared atomics and, once a page is
 * published, straight into the mapping through LastFramePage::Write. The keeper's own thread maps
 * late if the first try failed and syncs changes to the disk. Adopt must run before the first
 * Write, and a page must be published only after both mapping and adopting succeeded.
 */
#include "session/last_frame.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <QString>

#include "core/ini_reader.h"
#include "recording/recording.h"
#include "service/file_locations.h"
#include "service/helper_thread.h"
#include "service/log_categories.h"

namespace kestrel {

namespace {

constexpr char FirstLine[] = "kestrel last frame 1\n";

// The page, in the machine's byte order (little-endian on every seat PC).
constexpr std::array<std::uint8_t, 8> Magic{'K', 'S', 'T', 'R', 'L', 'L', 'F', 'M'};
// The checksum of each slot starts from these 16 bytes, so a changed header invalidates both
// slots.
constexpr std::size_t HeaderBytes = 16; // magic, u32 version, u32 slots
constexpr std::uint32_t SlotCount = 2;
// With a stride of 128, slot 0 takes bytes 64 to 155 and slot 1 bytes 192 to 283, well inside the
// 4096-byte page.
constexpr std::size_t FirstSlot = 64;
constexpr std::size_t SlotStride = 128;
// Within a slot: u64 sequence, 6 x i32 positions, i64 Unix ms, i64 boot ms,
// 40 bytes of boot id (zero-padded), u32 CRC-32 of the header and the slot
// up to the CRC.
constexpr std::size_t AtSequence = 0;
// Each offset is the end of the field before it: 8 + 6 * 4 = 32, then 40, 48, 48 + 40 = 88 and 88
// + 4 = 92. A change to one field moves all that follow and needs a new LastFrameMapVersion, or
// old pages would be misread.
constexpr std::size_t AtPositions = 8;
constexpr std::size_t AtUnixMs = 32;
constexpr std::size_t AtBootMs = 40;
constexpr std::size_t AtBootId = 48;
// Room for the 36 characters Linux gives and for "windows-boot-" with ten digits, which makes 23.
constexpr std::size_t BootIdBytes = 40;
constexpr std::size_t AtCrc = 88;
constexpr std::size_t SlotBytes = 92;

// Copying through memcpy avoids the alignment and aliasing rules that a cast of the byte pointer
// would break.
template <typename T> T Load(const std::uint8_t* at) noexcept {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <typename T> void Store(std::uint8_t* at, T v) noexcept {
    std::memcpy(at, &v, sizeof v);
}

// The header's CRC seeds that of the slot's first 88 bytes. The sequence number is among them, so
// the sum holds only for the even number that Write stores last.
std::uint32_t SlotCrc(const std::uint8_t* page, const std::uint8_t* slot) noexcept {
    return rec::Crc32({slot, AtCrc}, rec::Crc32({page, HeaderBytes}));
}

// ParseLastFrameMap makes the same tests one by one to give a reason for each; here any mismatch
// simply makes Adopt start a new page.
bool HeaderIsOurs(const std::uint8_t* page) noexcept {
    return std::memcmp(page, Magic.data(), Magic.size()) == 0 &&
           Load<std::uint32_t>(page + 8) == LastFrameMapVersion &&
           Load<std::uint32_t>(page + 12) == SlotCount;
}

// Skips blanks, reads one decimal number and leaves `text` at the first character after it, so
// that the caller can check what follows. A number too large for T fails, as does a missing one.
template <typename T> bool ReadNumber(std::string_view& text, T& out) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

} // namespace

// ReadBootId goes to a file or the registry, so this is for a start, not for the path that sends
// frames.
BootClock BootClock::Now() {
    return {WallClockMs(), BootClockMs(), ReadBootId()};
}

// A unit is kept until two of the next are full, and the rest is cut off: 119 s stays "119 s", 120
// s becomes "2 min", 7200 s "2 h" and 48 hours "2 days". Callers pass a positive span.
std::string DescribeAge(std::int64_t ms) {
    const std::int64_t s = ms / 1000;
    if (s < 120) return std::to_string(s) + " s";
    if (s < 120 * 60) return std::to_string(s / 60) + " min";
    if (s < 48 * 3600) return std::to_string(s / 3600) + " h";
    return std::to_string(s / 86400) + " days";
}

// The boot clock decides when both boot ids are known and equal; otherwise only the wall clock can
// compare the two moments.
std::optional<std::string> DistrustOf(const LastFrame& f, const BootClock& now) {
    const std::int64_t skewMs = std::chrono::milliseconds(ClockSkewAllowed).count();
    if (!f.BootId.empty() && f.BootId == now.BootId) {
        // The boot's own clock, which no one sets: the wall clock may have
        // been corrected since (NTP after a boot with a flat battery).
        if (f.WrittenBootMs > now.BootMs + skewMs)
            return "written " + DescribeAge(f.WrittenBootMs - now.BootMs) +
                   " in the future of this boot";
        return std::nullopt;
    }
    // Positive for a frame in the past. At -4000 ms it passes as clock skew; at -6000 ms it is
    // refused as 6 s in the future.
    const std::int64_t ageMs = now.UnixMs - f.WrittenUnixMs;
    if (ageMs < -skewMs)
        return "written " + DescribeAge(-ageMs) + " in the future (was the clock set back?)";
    // The text of earlier versions names no boot: written after this boot
    // began, it is of this boot.
    if (f.BootId.empty() && f.WrittenUnixMs >= now.UnixMs - now.BootMs) return std::nullopt;
    // A frame that names its boot also ends up here when the current id cannot be read. Exactly 10
    // minutes still passes; 11 minutes gives "written 11 min ago in an earlier boot".
    if (ageMs > std::chrono::milliseconds(EarlierBootTrust).count())
        return "written " + DescribeAge(ageMs) + " ago in an earlier boot";
    return std::nullopt;
}

// Carries neither the boot id nor the boot clock, so a frame read back from it is judged by the
// wall clock alone.
std::string LastFrameText(const LastFrame& f) {
    std::string text = FirstLine;
    text += "positions=";
    for (std::size_t i = 0; i < f.Positions.size(); ++i)
        text.append(i ? " " : "").append(std::to_string(f.Positions[i]));
    text.append("\nwritten_unix_ms=").append(std::to_string(f.WrittenUnixMs)).append("\n");
    return text;
}

// Accepts the fields only in this order and with nothing after the last newline, so a file cut
// short or with extra bytes is refused whole.
std::optional<LastFrame> ParseLastFrame(std::string_view text) {
    if (!text.starts_with(FirstLine)) return std::nullopt;
    // sizeof counts the terminating zero, which the file does not hold.
    text.remove_prefix(sizeof FirstLine - 1);
    LastFrame f;
    if (!text.starts_with("positions=")) return std::nullopt;
    // The length of "positions="; the 17 below is that of the next label with its leading newline.
    text.remove_prefix(10);
    // Fewer than six numbers fail here. A seventh stays in `text` and fails the next label's test.
    for (std::int32_t& p : f.Positions)
        if (!ReadNumber(text, p)) return std::nullopt;
    if (!text.starts_with("\nwritten_unix_ms=")) return std::nullopt;
    text.remove_prefix(17);
    if (!ReadNumber(text, f.WrittenUnixMs) || text != "\n") return std::nullopt;
    return f;
}

// Only keeps the pointer. Adopt must follow before Write, as it stamps the header that the
// checksums cover and finds the sequence to go on from.
LastFramePage::LastFramePage(std::span<std::uint8_t, LastFrameMapBytes> page) noexcept
    : page_(page.data()) {}

void LastFramePage::Adopt() noexcept {
    if (!HeaderIsOurs(page_)) {
        // Clears the slots too, so that nothing left by another layout can pass for a frame or a
        // sequence number.
        std::memset(page_, 0, LastFrameMapBytes);
        std::memcpy(page_, Magic.data(), Magic.size());
        Store<std::uint32_t>(page_ + 8, LastFrameMapVersion);
        Store<std::uint32_t>(page_ + 12, SlotCount);
    }
    sequence_ = 0;
    for (std::uint32_t i = 0; i < SlotCount; ++i) {
        const std::uint64_t s = Load<std::uint64_t>(page_ + FirstSlot + i * SlotStride);
        // An odd number, left by an interrupted write, is rounded up: 7 counts as 8, and the next
        // Write uses 10. Were sequence_ odd, Write would mark its slots the wrong way round.
        sequence_ = std::max(sequence_, s + (s & 1));
    }
}

void LastFramePage::Write(const ActuatorPulses& positions, std::int64_t unixMs, std::int64_t bootMs,
                          std::string_view bootId) noexcept {
    // Steps of two keep finished numbers even and leave the odd one between them for the write in
    // progress.
    const std::uint64_t next = sequence_ + 2;
    // Halving makes successive frames alternate: 2 goes to slot 1 at byte 192, 4 to slot 0 at byte
    // 64, 6 to slot 1 again.
    std::uint8_t* slot = page_ + FirstSlot + ((next / 2) % SlotCount) * SlotStride;
    // The slot is built aside, so the page itself is unfinished only during the short copy below.
    // The zeros also end a boot id shorter than its field.
    std::array<std::uint8_t, SlotBytes> image{};
    Store(image.data() + AtSequence, next);
    for (std::size_t i = 0; i < positions.size(); ++i)
        Store(image.data() + AtPositions + 4 * i, positions[i]);
    Store(image.data() + AtUnixMs, unixMs);
    Store(image.data() + AtBootMs, bootMs);
    std::memcpy(image.data() + AtBootId, bootId.data(), std::min(bootId.size(), BootIdBytes));
    // Must come after every other field is in the image, since it sums them all.
    Store(image.data() + AtCrc, SlotCrc(page_, image.data()));
    // A kill may come between any two stores; what it interrupts is this
    // thread, so ordering the stores for the compiler is enough: odd first,
    // the fields, then the even number that says they are whole.
    Store(slot + AtSequence, next - 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Starts behind the sequence: copying the whole image would put the even number in place
    // before the fields are complete.
    std::memcpy(slot + AtPositions, image.data() + AtPositions, SlotBytes - AtPositions);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Store(slot + AtSequence, next);
    sequence_ = next;
}

LastFrameRead ParseLastFrameMap(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != LastFrameMapBytes)
        return {std::nullopt,
                std::to_string(bytes.size()) + " bytes, not " + std::to_string(LastFrameMapBytes)};
    const std::uint8_t* page = bytes.data();
    if (std::memcmp(page, Magic.data(), Magic.size()) != 0)
        return {std::nullopt, "not a last-frame page (its magic is wrong)"};
    if (Load<std::uint32_t>(page + 8) != LastFrameMapVersion ||
        Load<std::uint32_t>(page + 12) != SlotCount)
        return {std::nullopt, "layout version " + std::to_string(Load<std::uint32_t>(page + 8)) +
                                  ", this console reads " + std::to_string(LastFrameMapVersion)};
    std::optional<LastFrame> newest;
    std::uint64_t newestSequence = 0;
    bool torn = false;
    // Both flags matter only when no slot is whole; a good slot beside a torn or damaged one is
    // used without a word.
    bool damaged = false;
    for (std::uint32_t i = 0; i < SlotCount; ++i) {
        const std::uint8_t* slot = page + FirstSlot + i * SlotStride;
        const std::uint64_t sequence = Load<std::uint64_t>(slot + AtSequence);
        // Zero marks a slot never written, since Write starts at 2; it is no damage.
        if (sequence == 0) continue;
        if (sequence & 1) {
            torn = true;
            continue;
        }
        if (Load<std::uint32_t>(slot + AtCrc) != SlotCrc(page, slot)) {
            damaged = true;
            continue;
        }
        // The higher number wins wherever it lies: with 12 in slot 0 and 14 in slot 1, the frame
        // of 14 is returned.
        if (sequence < newestSequence) continue;
        newestSequence = sequence;
        LastFrame f;
        for (std::size_t a = 0; a < f.Positions.size(); ++a)
            f.Positions[a] = Load<std::int32_t>(slot + AtPositions + 4 * a);
        f.WrittenUnixMs = Load<std::int64_t>(slot + AtUnixMs);
        f.WrittenBootMs = Load<std::int64_t>(slot + AtBootMs);
        const char* id = reinterpret_cast<const char*>(slot + AtBootId);
        // An id that fills all 40 bytes has no terminating zero, so the length needs this bound.
        f.BootId.assign(id, ::strnlen(id, BootIdBytes));
        newest = std::move(f);
    }
    if (newest) return {std::move(newest), {}};
    if (torn) return {std::nullopt, "torn: the console ended while it wrote it"};
    if (damaged) return {std::nullopt, "its checksum does not match"};
    // The empty reason tells FindLastFrame that the page is sound but unused, and lets it go on to
    // the text.
    return {std::nullopt, {}}; // mapped, but no frame was sent into it
}

LastFrameFound FindLastFrame(const std::string& folder) {
    LastFrameFound found;
    found.Path = folder + "/" + LastFrameMapName;
    const IniFile page = ReadIniFile(found.Path, LastFrameMapBytes + 1);
    if (page.State != IniFile::State::Missing) {
        // Set ahead for the early returns below: a page that exists but cannot be used ends the
        // search, and the older text does not stand in for it.
        found.State = LastFrameFound::Is::Refused;
        if (page.State == IniFile::State::Unreadable) {
            found.Why = "cannot be read: " + page.Problem;
            return found;
        }
        if (page.State == IniFile::State::TooLarge) {
            found.Why = "larger than " + std::to_string(LastFrameMapBytes) + " bytes";
            return found;
        }
        LastFrameRead read = ParseLastFrameMap(
            {reinterpret_cast<const std::uint8_t*>(page.Bytes.data()), page.Bytes.size()});
        if (read.Frame) {
            found.State = LastFrameFound::Is::Read;
            found.Frame = std::move(*read.Frame);
            return found;
        }
        found.Why = std::move(read.Why);
        if (!found.Why.empty()) return found;
        // A page that never held a frame: the text beside it, if an
        // earlier version left one, is still the memory.
        found.State = LastFrameFound::Is::Missing;
    }
    // From here on Path names the text, also when neither file is found.
    found.Path = folder + "/" + LastFrameFileName;
    const IniFile text = ReadIniFile(found.Path, 4096);
    switch (text.State) {
    case IniFile::State::Missing:
        found.State = LastFrameFound::Is::Missing;
        return found;
    case IniFile::State::Unreadable:
        found.State = LastFrameFound::Is::Refused;
        found.Why = "cannot be read: " + text.Problem;
        return found;
    case IniFile::State::TooLarge:
        found.State = LastFrameFound::Is::Refused;
        found.Why = "larger than 4096 bytes";
        return found;
    case IniFile::State::Read:
        break;
    }
    if (std::optional<LastFrame> f = ParseLastFrame(text.Bytes)) {
        found.State = LastFrameFound::Is::Read;
        found.Frame = std::move(*f);
    } else {
        found.State = LastFrameFound::Is::Refused;
        found.Why = "not a whole last-frame text";
    }
    return found;
}

// Compares without tolerance, in the direction of the stroke. With bottom 0 and top 1000, a
// position of 1 is off the bottom; with bottom 1000 and top 0, 999 is.
bool OffTheBottom(const ActuatorPulses& positions, std::int32_t bottom, std::int32_t top) noexcept {
    for (const std::int32_t p : positions)
        if (top >= bottom ? p > bottom : p < bottom) return true;
    return false;
}

// path_ is built from the member folder_, as the parameter has been moved from by then; this
// relies on folder_ being declared first.
LastFrameKeeper::LastFrameKeeper(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/" + LastFrameMapName), bootId_(ReadBootId()) {
    // At once, before the first frame: a start knows whether its memory
    // works, and the first frame is already kept.
    const int error = Map();
    error_.store(error, std::memory_order_release);
    if (error == 0) published_.store(&*writer_, std::memory_order_release);
    // Started last, because Loop uses the members set above at once.
    thread_ = std::thread([this] { Loop(); });
}

LastFrameKeeper::~LastFrameKeeper() {
    {
        // Holding the lock keeps the change of stop_ from falling between the loop's test of it
        // and its wait, where the notification would be lost.
        std::lock_guard lock(wakeLock_);
        stop_.store(true);
    }
    wake_.notify_one();
    // The thread must be gone before the members are destroyed, as it syncs through mapping_. Note
    // must no longer be called by then either, since it writes into the same mapping.
    thread_.join();
}

int LastFrameKeeper::Map() {
    // Cleared first, so that an old error is not reported as this one; if the failure leaves no
    // useful errno, ENOTDIR stands for it.
    errno = 0;
    if (!MakeFolders(folder_)) return errno != 0 && errno != EEXIST ? errno : ENOTDIR;
    if (const int error = mapping_.Map(path_); error != 0) return error;
    // published_ will point into this optional, so it must not be replaced after publishing. Loop
    // keeps to that by calling Map only while published_ is null.
    writer_.emplace(std::span<std::uint8_t, LastFrameMapBytes>(mapping_.Page(), LastFrameMapBytes));
    writer_->Adopt();
    return 0;
}

// The positions are stored with release and loaded with acquire: that keeps
// the odd mark before them and the reader's second look after them, without
// fences (which the thread sanitizer cannot follow).
void LastFrameKeeper::Note(const ActuatorPulses& sent) noexcept {
    // Relaxed is enough, as only the session's thread changes the sequence. One frame takes it
    // from 6 through 7 to 8.
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < 6; ++i)
        positions_[i].store(sent[i], std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
    if (LastFramePage* page = published_.load(std::memory_order_acquire))
        page->Write(sent, WallClockMs(), BootClockMs(), bootId_);
}

// Wakes nobody, which spares the session's thread a system call; Loop sees the flag at its next 50
// ms wake.
void LastFrameKeeper::WriteSoon() noexcept {
    soon_.store(true, std::memory_order_relaxed);
}

void LastFrameKeeper::Loop() {
    BecomeHelperThread("kestrel-state");
    // Reads the six positions until the sequence is even and the same before and after, so they
    // all belong to one frame. Returns that sequence as well; 0 means that nothing was noted yet.
    const auto snapshot = [this] {
        ActuatorPulses p{};
        while (true) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < 6; ++i)
                p[i] = positions_[i].load(std::memory_order_acquire);
            if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before)
                return std::pair{p, before};
        }
    };
    std::uint64_t synced = 0; // the sequence last brought to the disk
    bool textRemoved = false;
    // Set one interval back, so that the first frame need not wait for its sync.
    auto lastSync = std::chrono::steady_clock::now() - MinInterval;
    auto lastTry = std::chrono::steady_clock::now();
    while (true) {
        bool stopping = false;
        {
            std::unique_lock lock(wakeLock_);
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_.load(); });
            stopping = stop_.load();
        }
        const auto now = std::chrono::steady_clock::now();
        if (published_.load(std::memory_order_relaxed) == nullptr) {
            // Without a page there is nothing to bring to the disk.
            if (stopping) return;
            if (now - lastTry < RetryInterval) continue;
            lastTry = now;
            const int error = Map();
            if (error != 0) {
                error_.store(error, std::memory_order_release);
                continue;
            }
            // What was sent while there was no page, then the session's
            // thread writes on; a frame noted in between is in the next.
            const auto [positions, sequence] = snapshot();
            // Skipped at sequence 0, where the zeros would be kept as a frame that was never sent.
            // It must come before publishing, as from then on only the session's thread may write
            // the page.
            if (sequence != 0) writer_->Write(positions, WallClockMs(), BootClockMs(), bootId_);
            published_.store(&*writer_, std::memory_order_release);
            error_.store(0, std::memory_order_release);
        }
        // Read before the sync: a frame noted while it runs leaves a different sequence, so a
        // later round syncs again.
        const std::uint64_t sequence = sequence_.load(std::memory_order_acquire);
        const bool soon = soon_.exchange(false);
        if (sequence != synced && (stopping || soon || now - lastSync >= MinInterval)) {
            // On failure synced and lastSync stay as they were, so the change remains pending and
            // is tried again in a later round.
            if (const int error = mapping_.Sync(); error == 0) {
                synced = sequence;
                lastSync = now;
                syncs_.fetch_add(1);
                error_.store(0, std::memory_order_release);
                // The page holds a frame on the disk: the text an earlier
                // version left is older than it, and would mislead that
                // version if it came back.
                if (!textRemoved) {
                    // Set whatever std::remove returns, so the removal is tried once per run.
                    textRemoved = true;
                    std::remove((folder_ + "/" + LastFrameFileName).c_str());
                }
            } else {
                error_.store(error, std::memory_order_release);
            }
        }
        // Checked after the sync, so that a stop still brings the last change to the disk, with a
        // single try.
        if (stopping) return;
    }
}

std::optional<ActuatorPulses> FrameToRestore(const LastFrameFound& last, const MotionSettings& s) {
    // No warning here: an absent memory is normal, for example at the first start.
    if (last.State == LastFrameFound::Is::Missing) return std::nullopt;
    const BootClock now = BootClock::Now();
    // A refused file brings its own reason; its Frame holds only defaults and must not be judged.
    const std::optional<std::string> distrust = last.State == LastFrameFound::Is::Refused
                                                    ? std::optional(last.Why)
                                                    : DistrustOf(last.Frame, now);
    if (distrust) {
        qCWarning(CoreLog,
                  "last frame %s not used: %s; the console starts as it does without memory",
                  last.Path.c_str(), distrust->c_str());
        return std::nullopt;
    }
    if (!OffTheBottom(last.Frame.Positions, s.StrokeBottom, s.StrokeTop)) return std::nullopt;
    const ActuatorPulses& from = last.Frame.Positions;
    // Taken from the wall clock even if the boot clock vouched for the frame, so it can be
    // negative after a clock correction; the log then says "an unknown time".
    const std::int64_t ageMs = now.UnixMs - last.Frame.WrittenUnixMs;
    qCWarning(CoreLog,
              "the last run ended with the platform off the bottom (last frame %d %d %d %d %d "
              "%d, written %s ago in %s): lowering it from there",
              from[0], from[1], from[2], from[3], from[4], from[5],
              ageMs >= 0 ? qUtf8Printable(QStringLiteral("%1 s").arg(ageMs / 1000.0, 0, 'f', 1))
                         : "an unknown time",
              last.Path.c_str());
    return from;
}

} // namespace kestrel
