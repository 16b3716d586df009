#pragma once
// A small file in the state folder that holds one number the session
// chose (the ride intensity, the ride timer's end). The session's thread
// only hands the value over (one atomic store, no lock, no system call); a
// thread of normal priority writes the file, atomically, and tries a failed
// write again until it succeeds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace kestrel {

class StateFileKeeper {
  public:
    // The file's text for a value.
    using Text = std::string (*)(std::int64_t value);
    // A write that failed is tried again this often, until it succeeds.
    static constexpr std::chrono::milliseconds RetryInterval{2000};

    StateFileKeeper(std::string path, const char* threadName, Text text);
    ~StateFileKeeper(); // writes what was noted last, then ends its thread
    StateFileKeeper(const StateFileKeeper&) = delete;
    StateFileKeeper& operator=(const StateFileKeeper&) = delete;

    // Session thread. The keeper's thread looks every PollInterval.
    void Note(std::int64_t value) noexcept { pending_.store(value, std::memory_order_release); }
    std::uint64_t Writes() const noexcept { return writes_.load(); }
    // 0 while the last write succeeded (or none was needed); else its errno.
    // Any thread.
    int Error() const noexcept { return error_.load(std::memory_order_acquire); }
    const std::string& Path() const noexcept { return path_; }

  private:
    static constexpr std::int64_t Nothing = std::numeric_limits<std::int64_t>::min();
    static constexpr std::chrono::milliseconds PollInterval{50};
    void Loop(const char* threadName);

    std::string path_;
    Text text_;
    std::atomic<std::int64_t> pending_{Nothing};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> writes_{0};
    std::atomic<int> error_{0};
    std::mutex wakeLock_; // the keeper's own thread and its owner only
    std::condition_variable wake_;
    std::thread thread_;
};

} // namespace kestrel
