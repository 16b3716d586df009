#pragma once
// The console's memory across a restart: the positions its last frame
// carried. A console that dies, is closed or loses its power with the
// platform up starts again from there and lowers it, instead of sending 0
// and dropping the seat at the controller's top speed.
//
// The memory is one page of a file in the state folder, mapped into the
// console: the session's thread writes every frame it sends into it (a few
// stores, no system call), so a console killed at any moment leaves the very
// frame it sent last in the kernel's page cache, where the next start finds
// it. A thread of normal priority brings the page to the disk, so that a
// power cut loses at most the last MinInterval of positions (and whatever the
// disk itself still holds in its cache).
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/settings.h"
#include "kinematics/motion_inputs.h"
#include "session/last_frame_page.h"

namespace kestrel {

// The page. Earlier versions kept a text file, "last-frame", rewritten every
// 200 ms; it is still read when there is no page yet (an upgrade), and
// removed once the page holds a frame.
inline constexpr char LastFrameMapName[] = "last-frame.map";
inline constexpr char LastFrameFileName[] = "last-frame";

struct LastFrame {
    ActuatorPulses Positions{};
    std::int64_t WrittenUnixMs = 0;
    // CLOCK_BOOTTIME when written and the boot's id
    // (/proc/sys/kernel/random/boot_id); -1 and empty in the text of earlier
    // versions, which kept neither.
    std::int64_t WrittenBootMs = -1;
    std::string BootId;
};

// The moment a start judges a last frame by.
struct BootClock {
    std::int64_t UnixMs = 0;
    std::int64_t BootMs = 0; // CLOCK_BOOTTIME
    std::string BootId;
    static BootClock Now();
};

// This boot's id, 36 characters; empty when the kernel does not give it.
std::string ReadBootId();

// Whether a start may take `frame` for where the platform stands; nothing
// when it may, else why not, in a few words ("written 3 h ago in an earlier
// boot"). A frame from this boot holds at any age: the PC ran on, and the
// seat stays where the console left it. One from an earlier boot holds for
// EarlierBootTrust after it was written (a power blip, a quick reboot: the
// controller most likely still holds the seat there), not longer. One written
// in the future, beyond a few seconds of clock skew, holds never.
inline constexpr std::chrono::minutes EarlierBootTrust{10};
inline constexpr std::chrono::seconds ClockSkewAllowed{5};
std::optional<std::string> DistrustOf(const LastFrame& frame, const BootClock& now);

// "12 s", "7 min", "3 h", "20 days".
std::string DescribeAge(std::int64_t ms);

// The text of earlier versions; ParseLastFrame reads exactly this back.
std::string LastFrameText(const LastFrame& frame);
// Nothing when the text is not a whole last-frame file.
std::optional<LastFrame> ParseLastFrame(std::string_view text);

// The page's layout: a header (magic, version, slot count) and two slots the
// frames are written into by turns, each with its sequence number (odd while
// it is written) and a CRC-32 over the header and the slot. A console killed
// while it writes one slot leaves the other whole, one frame older.
inline constexpr std::size_t LastFrameMapBytes = 4096;
inline constexpr std::uint32_t LastFrameMapVersion = 1;

// Writes frames into a page (the mapped file, or a buffer in tests). The
// page's memory stays the caller's.
class LastFramePage {
  public:
    explicit LastFramePage(std::span<std::uint8_t, LastFrameMapBytes> page) noexcept;
    // Takes up the page as it is: the next frame goes into the older slot,
    // with a higher sequence number than any in the page.
    void Adopt() noexcept;
    // The session's thread: a few stores and a checksum over 110 bytes.
    void Write(const ActuatorPulses& positions, std::int64_t unixMs, std::int64_t bootMs,
               std::string_view bootId) noexcept;

  private:
    std::uint8_t* page_;
    std::uint64_t sequence_ = 0; // the last written, even
};

// What a page holds: the newest whole slot, or why none is.
struct LastFrameRead {
    std::optional<LastFrame> Frame;
    std::string Why; // without a frame
};
LastFrameRead ParseLastFrameMap(std::span<const std::uint8_t> bytes);

// What a start finds in the state folder: the page, else the text of an
// earlier version. Missing: neither is there.
struct LastFrameFound {
    enum class Is : std::uint8_t { Missing, Refused, Read };
    Is State = Is::Missing;
    std::string Path; // the file judged
    LastFrame Frame;  // Read
    std::string Why;  // Refused
};
LastFrameFound FindLastFrame(const std::string& folder);

// Whether a start must lower the platform from `frame`: some actuator
// stands off the bottom of the stroke (above it, or below it for a stroke
// that runs downward).
bool OffTheBottom(const ActuatorPulses& positions, std::int32_t strokeBottom,
                  std::int32_t strokeTop) noexcept;
// The positions a run that ended off the bottom is lowered from, with the
// log's account; none when the frame is missing, not trusted (said why) or
// at the bottom already.
std::optional<ActuatorPulses> FrameToRestore(const LastFrameFound& last,
                                             const MotionSettings& settings);

// Keeps the page: maps it at construction (and, while that fails, again
// every RetryInterval from its own thread), and brings it to the disk
// from a thread of normal priority when it changed, at most every
// MinInterval, at once when asked (the end of a ramp), and when the keeper
// ends (exit, close). The session's thread writes the frames into the page
// itself.
class LastFrameKeeper {
  public:
    static constexpr std::chrono::milliseconds MinInterval{200};
    static constexpr std::chrono::milliseconds RetryInterval{2000};

    explicit LastFrameKeeper(std::string folder);
    ~LastFrameKeeper(); // syncs what was written last, then ends its thread
    LastFrameKeeper(const LastFrameKeeper&) = delete;
    LastFrameKeeper& operator=(const LastFrameKeeper&) = delete;

    // Session thread.
    void Note(const ActuatorPulses& sent) noexcept;
    void WriteSoon() noexcept;

    // 0 while the page is mapped and reaches the disk; else the errno of
    // what failed last. Any thread.
    int Error() const noexcept { return error_.load(std::memory_order_acquire); }
    std::uint64_t Syncs() const noexcept { return syncs_.load(); }
    const std::string& Path() const noexcept { return path_; }

  private:
    void Loop();
    int Map();

    std::string folder_;
    std::string path_;
    std::string bootId_;
    LastFrameMapping mapping_; // the keeper's thread, until published
    std::optional<LastFramePage> writer_;
    // Set once the page is mapped and adopted; the session's thread writes
    // through it from then on and no other thread does.
    std::atomic<LastFramePage*> published_{nullptr};
    // A sequence lock over the positions: odd while the session's thread
    // writes them. The keeper's thread reads them to fill a page it mapped
    // late, and its sequence to see whether anything changed.
    std::atomic<std::uint64_t> sequence_{0};
    std::array<std::atomic<std::int32_t>, 6> positions_{};
    std::atomic<bool> soon_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> error_{0};
    std::atomic<std::uint64_t> syncs_{0};
    std::mutex wakeLock_; // the keeper's own thread and its owner only
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace kestrel
