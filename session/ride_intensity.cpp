/*
 * Converts the intensity to and from a short text and saves it from a thread of its own. Note
 * leaves the value in a one-place slot and wakes Loop, which takes it out and writes it with the
 * lock released. The lock guards the slot, the stop flag and the write count.
 */
#include "session/ride_intensity.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "core/ini_reader.h"
#include "core/motion_profile.h"
#include "session/atomic_file.h"
#include "session/file_locations.h"
#include "session/helper_thread.h"

namespace kestrel {

std::string RideIntensityText(std::int32_t percent) {
    return std::to_string(percent) + "\n";
}

std::optional<std::int32_t> ParseRideIntensity(std::string_view text) {
    std::int32_t value = 0;
    std::size_t i = 0;
    // Three digits at most, so the value cannot overflow. "1000" stops at 100, and the left-over 0
    // is refused below as not blank.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 3; ++i)
        value = value * 10 + (text[i] - '0');
    if (i == 0) return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return std::nullopt;
    if (value < MinIntensityPercent || value > 100) return std::nullopt;
    return value;
}

std::optional<std::int32_t> ReadRideIntensity(const std::string& path) {
    const std::optional<std::string> bytes = ReadFileBytes(path, 64);
    if (!bytes) return std::nullopt;
    return ParseRideIntensity(*bytes);
}

RideIntensityKeeper::RideIntensityKeeper(std::string path) : path_(std::move(path)) {
    // Started in the body, when the lock and the flags already exist.
    thread_ = std::thread([this] { Loop(); });
}

RideIntensityKeeper::~RideIntensityKeeper() {
    {
        const std::lock_guard lock(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void RideIntensityKeeper::Note(std::int32_t percent) {
    {
        const std::lock_guard lock(lock_);
        // Replaces a value not yet taken: 60, 70 and 80 noted during one write lead to a single
        // further write, of 80.
        pending_ = percent;
    }
    wake_.notify_one();
}

std::uint64_t RideIntensityKeeper::Writes() const {
    const std::lock_guard lock(lock_);
    return writes_;
}

bool RideIntensityKeeper::Write(std::int32_t percent) const {
    return WriteFileAtomically(path_, RideIntensityText(percent)) == 0;
}

void RideIntensityKeeper::Loop() {
    BecomeHelperThread("kestrel-intens");
    const std::size_t slash = path_.rfind('/');
    if (slash != std::string::npos) MakeFolders(path_.substr(0, slash));
    std::unique_lock lock(lock_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
        if (pending_) {
            const std::int32_t percent = *pending_;
            // Emptied before unlocking, so a value noted during the write is kept for the next
            // round, not wiped.
            pending_.reset();
            // Note must not wait for the disk.
            lock.unlock();
            const bool ok = Write(percent);
            lock.lock();
            if (ok) ++writes_;
        }
        // A pending value goes first, so stopping does not lose the last one noted.
        if (stop_ && !pending_) return;
    }
}

} // namespace kestrel
