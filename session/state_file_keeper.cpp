/*
 * Takes a number from one thread and writes it to a file on another. Values pass through a single
 * atomic slot, so a newer one replaces one not yet collected and only the latest reaches the disk.
 * The destructor wakes the loop for a last write and then joins it.
 */
#include "session/state_file_keeper.h"

#include "service/atomic_file.h"
#include "service/file_locations.h"
#include "service/helper_thread.h"

namespace kestrel {

StateFileKeeper::StateFileKeeper(std::string path, const char* threadName, Text text)
    : path_(std::move(path)), text_(text) {
    thread_ = std::thread([this, threadName] { Loop(threadName); });
}

StateFileKeeper::~StateFileKeeper() {
    {
        const std::lock_guard lock(wakeLock_);
        // Set under the lock so that the wake cannot fall between the loop's check of the flag and
        // its sleep.
        stop_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

void StateFileKeeper::Loop(const char* threadName) {
    BecomeHelperThread(threadName);
    std::int64_t unwritten = Nothing; // a write that failed, to be tried again
    auto lastTry = std::chrono::steady_clock::now();
    while (true) {
        bool stopping = false;
        {
            std::unique_lock lock(wakeLock_);
            wake_.wait_for(lock, PollInterval, [this] { return stop_.load(); });
            stopping = stop_.load();
        }
        const auto now = std::chrono::steady_clock::now();
        // Takes the value and empties the slot in one step; a Note arriving later waits for the
        // next round.
        const std::int64_t noted = pending_.exchange(Nothing, std::memory_order_acquire);
        const bool retryDue = unwritten != Nothing && now - lastTry >= RetryInterval;
        if (noted != Nothing) unwritten = noted;
        // A new value is tried at once, even within RetryInterval of a failure.
        if (unwritten != Nothing && (noted != Nothing || retryDue || stopping)) {
            lastTry = now;
            const std::size_t slash = path_.rfind('/');
            if (slash != std::string::npos) MakeFolders(path_.substr(0, slash));
            const int error = WriteFileAtomically(path_, text_(unwritten));
            error_.store(error, std::memory_order_release);
            if (error == 0) {
                unwritten = Nothing;
                writes_.fetch_add(1);
            }
        }
        if (stopping) return;
    }
}

} // namespace kestrel
