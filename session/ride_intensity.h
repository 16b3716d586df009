#pragma once
// The ride intensity the operator chose, kept across a restart in a small
// file in the state folder. A missing or unreadable file means 100 %. The
// session's thread only hands the value over; a thread of normal priority
// writes the file, atomically.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kestrel {

inline constexpr char RideIntensityFileName[] = "ride-intensity";

// "75\n"; ParseRideIntensity reads exactly this back.
std::string RideIntensityText(std::int32_t percent);
// A percent in 1..100 followed by at most blanks and a line end; nothing
// otherwise.
std::optional<std::int32_t> ParseRideIntensity(std::string_view text);
// The kept intensity; nothing when there is no file, or it is no intensity.
std::optional<std::int32_t> ReadRideIntensity(const std::string& path);

class RideIntensityKeeper {
  public:
    explicit RideIntensityKeeper(std::string path);
    ~RideIntensityKeeper(); // writes what was noted last, then ends its thread
    RideIntensityKeeper(const RideIntensityKeeper&) = delete;
    RideIntensityKeeper& operator=(const RideIntensityKeeper&) = delete;

    // Session thread: a short lock, no system call.
    void Note(std::int32_t percent);
    std::uint64_t Writes() const;

  private:
    void Loop();
    bool Write(std::int32_t percent) const;

    std::string path_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::optional<std::int32_t> pending_;
    bool stop_ = false;
    std::uint64_t writes_ = 0;
    std::thread thread_;
};

} // namespace kestrel
