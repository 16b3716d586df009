#include "session/ride_intensity.h"

#include "core/ini_reader.h"
#include "core/motion_profile.h"
#include "service/atomic_file.h"
#include "service/file_locations.h"
#include "service/helper_thread.h"

namespace kestrel {

std::string RideIntensityText(std::int32_t percent) {
    return std::to_string(percent) + "\n";
}

std::optional<std::int32_t> ParseRideIntensity(std::string_view text) {
    std::int32_t value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 3; ++i)
        value = value * 10 + (text[i] - '0');
    if (i == 0) return std::nullopt;
    for (; i < text.size(); ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n')
            return std::nullopt;
    if (value < MinIntensityPercent || value > 100) return std::nullopt;
    return value;
}

RideIntensityFound ReadRideIntensity(const std::string& path) {
    RideIntensityFound found;
    const IniFile file = ReadIniFile(path, 64);
    switch (file.State) {
    case IniFile::State::Missing:
        return found;
    case IniFile::State::Unreadable:
        found.Why = "cannot be read: " + file.Problem;
        break;
    case IniFile::State::TooLarge:
        found.Why = "holds no ride intensity (larger than 64 bytes)";
        break;
    case IniFile::State::Read:
        if (const std::optional<std::int32_t> percent = ParseRideIntensity(file.Bytes)) {
            found.State = RideIntensityFound::Is::Read;
            found.Percent = *percent;
            return found;
        }
        found.Why = "holds no ride intensity";
        break;
    }
    found.State = RideIntensityFound::Is::Refused;
    found.Percent = GentlestIntensityPercent;
    return found;
}

RideIntensityKeeper::RideIntensityKeeper(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] { Loop(); });
}

RideIntensityKeeper::~RideIntensityKeeper() {
    {
        const std::lock_guard lock(wakeLock_);
        stop_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

void RideIntensityKeeper::Note(std::int32_t percent) noexcept {
    pending_.store(percent, std::memory_order_release);
}

void RideIntensityKeeper::Loop() {
    BecomeHelperThread("kestrel-intens");
    std::int32_t unwritten = 0; // a write that failed, to be tried again
    auto lastTry = std::chrono::steady_clock::now();
    while (true) {
        bool stopping = false;
        {
            std::unique_lock lock(wakeLock_);
            wake_.wait_for(lock, PollInterval, [this] { return stop_.load(); });
            stopping = stop_.load();
        }
        const auto now = std::chrono::steady_clock::now();
        const std::int32_t noted = pending_.exchange(0, std::memory_order_acquire);
        const bool retryDue = unwritten != 0 && now - lastTry >= RetryInterval;
        if (noted != 0) unwritten = noted;
        if (unwritten != 0 && (noted != 0 || retryDue || stopping)) {
            lastTry = now;
            const std::size_t slash = path_.rfind('/');
            if (slash != std::string::npos) MakeFolders(path_.substr(0, slash));
            const int error = WriteFileAtomically(path_, RideIntensityText(unwritten));
            error_.store(error, std::memory_order_release);
            if (error == 0) {
                unwritten = 0;
                writes_.fetch_add(1);
            }
        }
        if (stopping) return;
    }
}

} // namespace kestrel
