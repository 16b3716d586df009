#pragma once
// kestrel.prom for node-exporter's textfile collector (windows_exporter's on
// Windows): written at start, every 10 s and as the console closes (then
// with kestrel_up 0), always whole (WriteFileAtomically), from a thread of
// normal priority. The values come from the session's SeatFeed; formatting
// and the disk never touch the session's thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "service/seat_feed.h"

namespace kestrel {

inline constexpr char MetricsFileName[] = "kestrel.prom";

// The file's text from what the feed holds, as of the two clocks' now:
// empty before the session published anything. The values' time is the
// feed's, carried over to the wall clock, so that a hung session shows as a
// file whose time stands still however often it is rewritten.
std::string MetricsFileText(const SeatFeed& feed, const std::string& seat, bool up,
                            std::int64_t monotonicNowUs, std::int64_t unixNowMs);

class MetricsWriter {
  public:
    static constexpr std::chrono::seconds Period{10};

    // Starts the thread; its first file is written as soon as the session
    // has sent its first frame (a second at most).
    MetricsWriter(std::string folder, std::string seat, const SeatFeed& feed);
    // Writes the file of exit (kestrel_up 0) from the feed's last values,
    // then ends the thread.
    ~MetricsWriter();
    MetricsWriter(const MetricsWriter&) = delete;
    MetricsWriter& operator=(const MetricsWriter&) = delete;

    // Files written so far.
    std::uint64_t Writes() const noexcept { return writes_.load(); }

  private:
    void Loop();
    void Write(bool up);

    std::string folder_;
    std::string seat_;
    const SeatFeed& feed_;
    int lastError_ = -1; // -1: nothing tried yet
    std::atomic<std::uint64_t> writes_{0};
    std::mutex wakeLock_; // the writer's thread and its owner only
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace kestrel
