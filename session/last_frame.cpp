/*
 * Keeps the positions of the last frame in a small text file and reads them back strictly. The
 * session's thread calls Note, which stores them in atomics under a sequence count; Loop, on the
 * keeper's own thread, looks about every 50 ms, takes a consistent copy and replaces the file when
 * a write is due. LastFrameText and ParseLastFrame are two halves of one format and must change
 * together.
 */
#include "session/last_frame.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "core/ini_reader.h"
#include "session/atomic_file.h"
#include "session/file_locations.h"
#include "session/helper_thread.h"

namespace kestrel {

namespace {

constexpr char FirstLine[] = "kestrel last frame 1\n";

std::int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes a number off the front of text. Only spaces are skipped, not line ends, so a missing
// position cannot be filled from the next line. A number too large for T is refused.
template <typename T> bool ReadNumber(std::string_view& text, T& out) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

} // namespace

std::string LastFrameText(const LastFrame& f) {
    std::string text = FirstLine;
    text += "positions=";
    for (std::size_t i = 0; i < f.Positions.size(); ++i)
        text.append(i ? " " : "").append(std::to_string(f.Positions[i]));
    text.append("\nwritten_unix_ms=").append(std::to_string(f.WrittenUnixMs)).append("\n");
    return text;
}

std::optional<LastFrame> ParseLastFrame(std::string_view text) {
    if (!text.starts_with(FirstLine)) return std::nullopt;
    // sizeof counts the terminating zero, which the file does not hold.
    text.remove_prefix(sizeof FirstLine - 1);
    LastFrame f;
    if (!text.starts_with("positions=")) return std::nullopt;
    // The 10 here and the 17 below are the lengths of the keys just matched, the second with its
    // line break.
    text.remove_prefix(10);
    for (std::int32_t& p : f.Positions)
        if (!ReadNumber(text, p)) return std::nullopt;
    if (!text.starts_with("\nwritten_unix_ms=")) return std::nullopt;
    text.remove_prefix(17);
    // The closing line break must be the very end, so a file cut short or with anything added is
    // refused.
    if (!ReadNumber(text, f.WrittenUnixMs) || text != "\n") return std::nullopt;
    return f;
}

std::optional<LastFrame> ReadLastFrame(const std::string& path) {
    const std::optional<std::string> bytes = ReadFileBytes(path, 4096);
    if (!bytes) return std::nullopt;
    return ParseLastFrame(*bytes);
}

bool OffTheBottom(const ActuatorPulses& positions, std::int32_t bottom, std::int32_t top) noexcept {
    // With the bottom at 0 and the top at 1000, a position of 5 counts and -5 does not; with the
    // bottom at 1000 and the top at 0, 995 counts.
    for (const std::int32_t p : positions)
        if (top >= bottom ? p > bottom : p < bottom) return true;
    return false;
}

LastFrameKeeper::LastFrameKeeper(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Loop(); });
}

LastFrameKeeper::~LastFrameKeeper() {
    {
        // Setting stop_ under the lock keeps it from falling between the thread's check and its
        // wait, where the notify would be lost.
        std::lock_guard lock(wakeLock_);
        stop_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

// The positions are stored with release and loaded with acquire: that keeps
// the odd mark before them and the reader's second look after them, without
// fences (which the thread sanitizer cannot follow).
void LastFrameKeeper::Note(const ActuatorPulses& sent) noexcept {
    // Needs no exchange because a single thread may call Note. The count goes from 0 to 2 with the
    // first call, so 0 means that nothing was noted.
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < 6; ++i)
        positions_[i].store(sent[i], std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
}

void LastFrameKeeper::WriteSoon() noexcept {
    // Sets a flag only; Loop finds it on its next look. Before the first Note the request is
    // cleared without a write.
    soon_.store(true, std::memory_order_relaxed);
}

bool LastFrameKeeper::Write(const ActuatorPulses& positions) {
    if (WriteFileAtomically(path_, LastFrameText({positions, UnixMs()})) != 0) return false;
    writes_.fetch_add(1);
    return true;
}

void LastFrameKeeper::Loop() {
    BecomeHelperThread("kestrel-state");
    const auto snapshot = [this] {
        ActuatorPulses p{};
        while (true) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < 6; ++i)
                p[i] = positions_[i].load(std::memory_order_acquire);
            // An odd count means a store was under way, a changed one that it began meanwhile: if
            // the count goes from 4 to 5 during the copy, the copy is thrown away and taken again.
            if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before)
                return std::pair{p, before};
        }
    };
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos) MakeFolders(path_.substr(0, slash));
    std::uint64_t written = 0; // the sequence last written; 0: nothing noted yet
    // Set back by one interval so that the first frame noted need not wait for it.
    auto last = std::chrono::steady_clock::now() - MinInterval;
    while (true) {
        bool stopping = false;
        {
            std::unique_lock lock(wakeLock_);
            wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stop_.load(); });
            stopping = stop_.load();
        }
        const auto [positions, sequence] = snapshot();
        const bool soon = soon_.exchange(false);
        const auto now = std::chrono::steady_clock::now();
        const bool changed = sequence != written;
        // A ramp's end and the close pass over the interval, but nothing is written before a first
        // Note, which would record zeros never sent. Each Note counts as a change, even with equal
        // positions.
        if (sequence != 0 && (stopping || soon || (changed && now - last >= MinInterval))) {
            // After a failed write both marks stay as they were, so changed positions remain due
            // on a later pass.
            if (Write(positions)) {
                written = sequence;
                last = now;
            }
        }
        // Checked only after the write, so that the last positions reach the file before the
        // thread ends.
        if (stopping) return;
    }
}

} // namespace kestrel
