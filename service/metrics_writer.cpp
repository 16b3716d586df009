#include "service/metrics_writer.h"

#include "service/atomic_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "service/helper_thread.h"
#include "service/log_categories.h"
#include "service/monotonic_clock.h"

namespace kestrel {

namespace {

std::int64_t UnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::string MetricsFileText(const SeatFeed& feed, const std::string& seat, bool up,
                            std::int64_t monotonicNowUs, std::int64_t unixNowMs) {
    const std::optional<SeatCounters> c = feed.Read();
    if (!c) return {};
    std::vector<std::int64_t> gaps;
    feed.GapsSince(c->AtUs - SeatIntervalWindowUs, gaps);
    const std::int64_t takenMs = unixNowMs - (monotonicNowUs - c->AtUs) / 1000;
    return FormatMetricsText(SeatMetricsFrom(*c, gaps, seat, KESTREL_VERSION, up, takenMs));
}

MetricsWriter::MetricsWriter(std::string folder, std::string seat, const SeatFeed& feed)
    : folder_(std::move(folder)), seat_(std::move(seat)), feed_(feed) {
    thread_ = std::thread([this] { Loop(); });
}

MetricsWriter::~MetricsWriter() {
    {
        std::lock_guard lock(wakeLock_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void MetricsWriter::Write(bool up) {
    const std::string text = MetricsFileText(feed_, seat_, up, MonotonicUs(), UnixMs());
    if (text.empty()) return;
    const int error = WriteFileAtomically(folder_, MetricsFileName, text);
    if (error == 0) writes_.fetch_add(1);
    if (error == lastError_) return;
    // Said once a change, not every 10 s: a full disk must not fill the log.
    if (error != 0)
        qCWarning(ConsoleLog, "metrics: cannot write %s/%s: %s; trying again every %lld s",
                  folder_.c_str(), MetricsFileName, std::strerror(error),
                  static_cast<long long>(Period.count()));
    else if (lastError_ > 0)
        qCInfo(ConsoleLog, "metrics: %s/%s written again", folder_.c_str(), MetricsFileName);
    else
        qCInfo(ConsoleLog, "metrics: %s/%s written every %lld s for the textfile collector",
               folder_.c_str(), MetricsFileName, static_cast<long long>(Period.count()));
    lastError_ = error;
}

void MetricsWriter::Loop() {
    BecomeHelperThread("kestrel-metrics");
    // On a fixed grid, so that the files stay Period apart however long a
    // write takes; after a suspend the grid starts again rather than
    // catching up with every write missed.
    // The first file once the first frame was sent (a few tens of
    // milliseconds after the start), so that it already says whether frames
    // leave for the controller; a second at most.
    std::unique_lock lock(wakeLock_);
    for (int i = 0; i < 100 && !stop_; ++i) {
        if (const auto c = feed_.Read(); c && c->FramesCycled > 0) break;
        wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
    }
    lock.unlock();
    Write(true);
    auto next = std::chrono::steady_clock::now();
    lock.lock();
    while (true) {
        next = std::max(next + Period, std::chrono::steady_clock::now());
        if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
        lock.unlock();
        Write(true);
        lock.lock();
    }
    lock.unlock();
    Write(false);
}

} // namespace kestrel
