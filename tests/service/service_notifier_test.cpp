// What systemd hears from the console: READY=1 once the first frame was
// sent, STATUS= on every change and only then, WATCHDOG=1 every half period
// while frames go out and never once they stop, on a session driven in
// virtual time. Then the real sd_notify to a socket the test binds, and a
// service manager that reads nothing, which must not hold up the close.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "service/service_notifier.h"
#include "session/console_session.h"
#include "support/virtual_session_timers.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using Notices = std::vector<std::pair<std::int64_t, std::string>>;

constexpr std::int64_t Origin = 1'000'000; // ms: a clock that does not start at 0

// A session on virtual timers, its figures polled as the notifier's thread
// does, every 100 ms of the same clock.
class SessionNotices : public ::testing::Test {
  protected:
    test::VirtualSessionTimers* Timers = nullptr;
    std::unique_ptr<ConsoleSession> Session;
    int SendError = 0;
    Notices Seen;

    void Start() {
        auto t = std::make_unique<test::VirtualSessionTimers>();
        Timers = t.get();
        Timers->Timers.NowMs = Origin;
        ConsoleSession::Options o;
        o.OpenEndpoints = false;
        o.Settings = MotionSettings{};
        o.SendOverride = [this](std::span<const std::uint8_t>) { return SendError; };
        Session = std::make_unique<ConsoleSession>(std::move(o), std::move(t));
        Session->Start();
    }
    // Polls now, then every 100 ms up to `untilMs` after the origin.
    void RunUntil(ServiceNotices& notices, std::int64_t untilMs) {
        while (true) {
            const std::int64_t now = Timers->Timers.NowMs;
            std::string m = notices.Poll(Session->Feed().Read(), now * 1000);
            if (!m.empty()) Seen.emplace_back(now - Origin, std::move(m));
            if (now - Origin >= untilMs) return;
            Timers->Advance(100);
        }
    }
};

TEST_F(SessionNotices, ReadyStatusOnChangeAndAWatchdogThatFollowsTheFrames) {
    Start();
    ServiceNotices notices(10'000'000); // WatchdogSec=10
    RunUntil(notices, 6000);
    Session->Prepare(); // 2.5 s to the middle
    RunUntil(notices, 12000);
    SendError = ENETUNREACH; // the cable out: reported after a second of failures
    RunUntil(notices, 14000);
    SendError = 0;
    RunUntil(notices, 16000);
    // The session's thread stops sending (as if it hung): no ping after its
    // last frame, so systemd's deadline, 10 s after the last ping, passes.
    Session->StopOutputCycle();
    RunUntil(notices, 40000);
    Session->StartOutputCycle();
    RunUntil(notices, 40100);

    const Notices expected = {
        {100, "READY=1\nSTATUS=not prepared, no ramp, controller connected\nWATCHDOG=1"},
        {5100, "WATCHDOG=1"},
        {6100, "STATUS=prepared, prepare ramp, controller connected"},
        {8500, "STATUS=prepared, no ramp, controller connected"},
        {10100, "WATCHDOG=1"},
        {13100, "STATUS=prepared, no ramp, controller not connected"},
        {14100, "STATUS=prepared, no ramp, controller connected"},
        {15100, "WATCHDOG=1"},
        {40100, "WATCHDOG=1"},
    };
    EXPECT_EQ(Seen, expected);
}

TEST_F(SessionNotices, NoWatchdogWithoutAPeriod) {
    Start();
    ServiceNotices notices(0);
    RunUntil(notices, 30000);
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].second, "READY=1\nSTATUS=not prepared, no ramp, controller connected");
}

// A ping needs a frame no older than FreshUs, and a frame since the last
// ping; nothing at all before the first frame.
TEST(ServiceNotices, APingNeedsAFreshFrame) {
    struct Case {
        const char* What;
        std::uint64_t Frames;
        std::int64_t LastFrameUs;
        std::int64_t NowUs;
        bool Pings;
    };
    const Case cases[] = {
        {"a frame just now", 10, 1'000'000, 1'000'000, true},
        {"a frame FreshUs ago", 10, 1'000'000, 1'000'000 + ServiceNotices::FreshUs, true},
        {"older by a microsecond", 10, 1'000'000, 1'000'001 + ServiceNotices::FreshUs, false},
    };
    for (const Case& c : cases) {
        ServiceNotices notices(10'000'000);
        SeatCounters counters;
        counters.FramesCycled = c.Frames;
        counters.LastFrameUs = c.LastFrameUs;
        EXPECT_EQ(notices.Poll(counters, c.NowUs).ends_with("WATCHDOG=1"), c.Pings) << c.What;
    }
    ServiceNotices notices(10'000'000);
    EXPECT_EQ(notices.Poll(std::nullopt, 0), "");
    EXPECT_EQ(notices.Poll(SeatCounters{}, 0), "") << "published, but no frame yet";
    EXPECT_FALSE(notices.Ready());
    // Due again after half the period, but the same frame count: no proof.
    SeatCounters counters;
    counters.FramesCycled = 1;
    counters.LastFrameUs = 0;
    EXPECT_TRUE(notices.Poll(counters, 0).ends_with("WATCHDOG=1"));
    counters.LastFrameUs = 5'000'000;
    EXPECT_EQ(notices.Poll(counters, 5'000'000), "");
    counters.FramesCycled = 2;
    EXPECT_EQ(notices.Poll(counters, 5'000'000), "WATCHDOG=1");
}

// A datagram socket bound where NOTIFY_SOCKET points, as systemd's.
class NotifySocket {
  public:
    NotifySocket() {
        path_ = fs::temp_directory_path() / ("kestrel-notify-" + std::to_string(::getpid()));
        fs::remove(path_);
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        const timeval fiveSeconds{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &fiveSeconds, sizeof fiveSeconds);
        ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    }
    ~NotifySocket() {
        ::unsetenv("NOTIFY_SOCKET");
        Close();
        fs::remove(path_);
    }
    bool Ok() const { return ok_; }
    // The next datagram; empty after five seconds without one.
    std::string Receive() const {
        char buf[512];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    // Fills the socket's queue so that the next blocking send waits.
    bool Fill() const {
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        bool full = false;
        for (int i = 0; i < 100'000 && !full; ++i)
            full = ::sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 &&
                   errno == EAGAIN;
        ::close(sender);
        return full;
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    fs::path path_;
    int fd_ = -1;
    bool ok_ = false;
};

SeatCounters OneFrameNow() {
    SeatCounters c;
    c.FramesCycled = 1;
    c.LastFrameUs = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    c.ControllerLinkUp = true;
    return c;
}

TEST(ServiceNotifier, SdNotifyReachesTheSocketInNotifySocket) {
    {
        ::unsetenv("NOTIFY_SOCKET");
        SeatFeed feed;
        EXPECT_EQ(ServiceNotifier::FromEnvironment(feed), nullptr) << "not started by systemd";
    }
    NotifySocket manager;
    ASSERT_TRUE(manager.Ok());
    SeatFeed feed;
    feed.Publish(OneFrameNow());
    auto notifier = ServiceNotifier::FromEnvironment(feed);
    ASSERT_NE(notifier, nullptr);
    EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=not prepared, no ramp, controller connected");
    notifier.reset();
    EXPECT_EQ(manager.Receive(), "STOPPING=1");
}

// A service manager that reads nothing holds the notifier's thread in its
// send, never the frames' thread and never the close for long.
TEST(ServiceNotifier, AManagerThatReadsNothingDoesNotHoldUpTheClose) {
    NotifySocket manager;
    ASSERT_TRUE(manager.Ok());
    ASSERT_TRUE(manager.Fill());
    SeatFeed feed;
    feed.Publish(OneFrameNow());
    auto notifier = ServiceNotifier::FromEnvironment(feed);
    ASSERT_NE(notifier, nullptr);
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        feed.Publish(OneFrameNow()); // what the session's thread does
    notifier.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(3));
    // Its socket gone, the thread's send fails and the thread ends.
    manager.Close();
}

} // namespace
} // namespace kestrel
