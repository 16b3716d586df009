#pragma once
// The console's memory across a restart: the positions its last frame
// carried, kept in a small file in the state folder. A console that dies,
// is closed or loses its power with the platform up starts again from
// there and lowers it, instead of sending 0 and dropping the seat at the
// controller's top speed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "kinematics/motion_inputs.h"

namespace kestrel {

inline constexpr char LastFrameFileName[] = "last-frame";

struct LastFrame {
    ActuatorPulses Positions{};
    std::int64_t WrittenUnixMs = 0;
};

// The file's text; ReadLastFrame reads exactly this back.
std::string LastFrameText(const LastFrame& frame);
// Nothing when the text is not a whole last-frame file.
std::optional<LastFrame> ParseLastFrame(std::string_view text);
// Nothing when there is no file or it cannot be read as one.
std::optional<LastFrame> ReadLastFrame(const std::string& path);

// Whether a start must lower the platform from `frame`: some actuator
// stands off the bottom of the stroke (above it, or below it for a stroke
// that runs downward).
bool OffTheBottom(const ActuatorPulses& positions, std::int32_t strokeBottom,
                  std::int32_t strokeTop) noexcept;

// Keeps the file up to date from a thread of normal priority: the session's
// thread only notes the positions (a few stores, no system call). The file is
// replaced atomically when the positions have changed, at most every
// 200 ms, and at once when asked (the end of a ramp); the last write happens
// when the keeper ends (exit, close).
class LastFrameKeeper {
  public:
    static constexpr std::chrono::milliseconds MinInterval{200};

    explicit LastFrameKeeper(std::string path);
    ~LastFrameKeeper(); // writes what was noted last, then ends its thread
    LastFrameKeeper(const LastFrameKeeper&) = delete;
    LastFrameKeeper& operator=(const LastFrameKeeper&) = delete;

    // Session thread.
    void Note(const ActuatorPulses& sent) noexcept;
    void WriteSoon() noexcept;

    std::uint64_t Writes() const noexcept { return writes_.load(); }

  private:
    void Loop();
    bool Write(const ActuatorPulses& positions);

    std::string path_;
    // A sequence lock: odd while the session's thread writes the positions.
    std::atomic<std::uint64_t> sequence_{0};
    std::array<std::atomic<std::int32_t>, 6> positions_{};
    std::atomic<bool> soon_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> writes_{0};
    std::mutex wakeLock_; // the keeper's own thread and its owner only
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace kestrel
