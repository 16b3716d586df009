/*
 * Decides what to tell systemd from the session's counters and sends it from a helper thread. Each
 * pass reads the feed under the lock, lets the notices work out what is new, and drops the lock
 * around the send. The destructor sets Stop and clears Feed in one locked step, so the thread,
 * which tests Stop under the same lock before each read, never reads a feed that is gone.
 */
#include "service/service_notifier.h"
#include "service/helper_thread.h"
#include "service/monotonic_clock.h"

#include <chrono>

namespace kestrel {

namespace {

const char* RampWords(SeatRamp ramp) {
    switch (ramp) {
    case SeatRamp::Prepare:
        return "prepare ramp";
    case SeatRamp::Rise:
        return "rise ramp";
    case SeatRamp::Fall:
        return "fall ramp";
    case SeatRamp::Park:
        return "park ramp";
    case SeatRamp::None:
        break;
    }
    return "no ramp";
}

} // namespace

std::string ServiceStatusText(const SeatCounters& c) {
    return std::string(c.Prepared ? "prepared" : "not prepared") + ", " + RampWords(c.Ramp) + ", " +
           (c.ControllerLinkUp ? "controller connected" : "controller not connected");
}

std::string ServiceNotices::Poll(const std::optional<SeatCounters>& c, std::int64_t nowUs) {
    // Ready means frames go out: the first one was sent (whether or not it
    // reached the controller: a console with its cable out still runs and
    // says so in its status).
    if (!c || c->FramesCycled == 0) return {};
    // Each part ends in a newline, so whichever apply join into one message; the last newline is
    // cut at the end.
    std::string out;
    if (!ready_) {
        out += "READY=1\n";
        ready_ = true;
    }
    // status_ starts empty and the text never is, so the first STATUS= goes out with READY=1.
    if (std::string status = ServiceStatusText(*c); status != status_) {
        out += "STATUS=" + status + "\n";
        status_ = std::move(status);
    }
    if (watchdogUs_ > 0) {
        // With a period of 2,000,000 us a ping falls due 1,000,000 us after the last one. A due
        // ping without a fresh frame leaves lastPingUs_ alone, so it goes out at the first poll
        // that sees one.
        const bool due = !pinged_ || nowUs - lastPingUs_ >= watchdogUs_ / 2;
        const bool alive = c->FramesCycled != framesAtPing_ && nowUs - c->LastFrameUs <= FreshUs;
        if (due && alive) {
            out += "WATCHDOG=1\n";
            pinged_ = true;
            lastPingUs_ = nowUs;
            framesAtPing_ = c->FramesCycled;
        }
    }
    if (!out.empty()) out.pop_back();
    return out;
}

struct ServiceNotifier::Shared {
    Shared(const SeatFeed& f, std::unique_ptr<NotifySink> s, std::int64_t watchdogUs)
        : Feed(&f), Sink(std::move(s)), Notices(watchdogUs) {}
    std::mutex Lock; // Stop, Feed and Finished
    std::condition_variable Wake;
    std::condition_variable Done;
    bool Stop = false;
    bool Finished = false;
    const SeatFeed* Feed; // null once the owner has gone
    // Sink and Notices are used by the thread alone once it runs, so a send needs no lock.
    std::unique_ptr<NotifySink> Sink;
    ServiceNotices Notices;
    std::thread Thread;
};

ServiceNotifier::ServiceNotifier(const SeatFeed& feed, std::unique_ptr<NotifySink> sink,
                                 std::int64_t watchdogUs)
    : shared_(std::make_shared<Shared>(feed, std::move(sink), watchdogUs)) {
    // The thread holds the shared state itself: it may outlive this object.
    shared_->Thread = std::thread([s = shared_] {
        BecomeHelperThread("kestrel-notify");
        std::unique_lock lock(s->Lock);
        while (!s->Stop) {
            const std::string message = s->Notices.Poll(s->Feed->Read(), MonotonicUs());
            if (!message.empty()) {
                lock.unlock();
                s->Sink->Send(message);
                lock.lock();
                continue;
            }
            s->Wake.wait_for(lock, std::chrono::microseconds(PollUs), [&] { return s->Stop; });
        }
        // A send stuck with the lock held would also hold up the destructor, whose timed wait must
        // retake the lock before it can return.
        lock.unlock();
        s->Sink->Send("STOPPING=1");
        lock.lock();
        s->Finished = true;
        s->Done.notify_all();
    });
}

ServiceNotifier::~ServiceNotifier() {
    std::unique_lock lock(shared_->Lock);
    shared_->Stop = true;
    shared_->Feed = nullptr;
    shared_->Wake.notify_all();
    const bool finished =
        shared_->Done.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->Finished; });
    lock.unlock();
    // Finished is set after the last send, so this join cannot wait on the sink.
    if (finished)
        shared_->Thread.join();
    else
        shared_->Thread.detach();
}

} // namespace kestrel
