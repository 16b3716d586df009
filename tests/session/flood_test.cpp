// The running console against a bounded flood of hostile datagrams: 200,000
// random datagrams of every length from 0 to 300 bytes, valid ones mixed in,
// as fast as one sender can go. Afterwards the process is alive, the frames
// never stopped, and a valid message still takes effect.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_port.h"
#include "support/udp_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrel::test::UdpPeer;

std::string g_headless;

struct FrameLog {
    std::mutex Mutex;
    std::vector<Clock::time_point> At;
    std::vector<std::int32_t> FirstPosition;
};

TEST(Flood, ConsoleSurvivesAndKeepsItsCycle) {
    const std::string settings = "/tmp/kestrel-flood-" + std::to_string(::getpid()) + ".ini";
    std::ofstream(settings) << "[RUNTIME]\nFULLTIME=100\n";

    UdpPeer controllerSide(7408);
    ASSERT_TRUE(controllerSide.Bound());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(g_headless.c_str(), g_headless.c_str(), "--prepare", "--settings", settings.c_str(),
                "--duration", "120", static_cast<char*>(nullptr));
        ::_exit(127);
    }

    FrameLog log;
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        while (!stop) {
            pollfd p{controllerSide.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            while (auto d = controllerSide.TryReceive()) {
                if (d->Bytes.size() != 50) continue;
                std::lock_guard lock(log.Mutex);
                log.At.push_back(Clock::now());
                log.FirstPosition.push_back(kestrel::test::FramePosition(d->Bytes, 0));
            }
        }
    });
    auto frames = [&] {
        std::lock_guard lock(log.Mutex);
        return log.At.size();
    };
    const auto bootDeadline = Clock::now() + std::chrono::seconds(10);
    while (frames() < 5 && Clock::now() < bootDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(frames(), 5u) << "the console sent no frames";

    UdpPeer game;
    std::mt19937 rng(1215);
    std::uniform_int_distribution<int> length(0, 300), byte(0, 255), pick(0, 9);
    const std::string valid[] = {"a0512b0512c0512d0512e0512f0512",
                                 "x+0100y-0100z+0200u+0300v-0300w+0100",
                                 "u0512d0300l1024r0000",
                                 "z+0500u-0200v+0100",
                                 "run",
                                 "stop"};
    std::string buf;
    int sent = 0;
    const auto floodStart = Clock::now();
    const auto floodDeadline = floodStart + std::chrono::seconds(30);
    for (int i = 0; i < 200000 && Clock::now() < floodDeadline; ++i) {
        if (pick(rng) == 0) {
            buf = valid[static_cast<std::size_t>(i) % std::size(valid)];
        } else {
            buf.resize(static_cast<std::size_t>(length(rng)));
            for (auto& c : buf)
                c = static_cast<char>(byte(rng));
        }
        if (game.SendTo(buf, "127.0.0.1", 1030)) ++sent;
    }
    const auto floodEnd = Clock::now();
    // A last valid message: every actuator to the top of the stroke.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    game.SendTo(std::string("a1024b1024c1024d1024e1024f1024"), "127.0.0.1", 1030);
    const auto effectDeadline = Clock::now() + std::chrono::seconds(5);
    bool moved = false;
    while (!moved && Clock::now() < effectDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(log.Mutex);
        moved = !log.FirstPosition.empty() && log.FirstPosition.back() == 20000;
    }
    stop = true;
    receiver.join();

    int status = 0;
    const bool alive = ::waitpid(child, &status, WNOHANG) == 0;
    if (alive) {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
    }
    std::remove(settings.c_str());

    EXPECT_TRUE(alive) << "the console died under the flood";
    EXPECT_TRUE(moved) << "the valid message after the flood did not take effect";
    double maxGapMs = 0;
    std::size_t duringFlood = 0;
    for (std::size_t i = 1; i < log.At.size(); ++i) {
        const double gap =
            std::chrono::duration<double, std::milli>(log.At[i] - log.At[i - 1]).count();
        if (log.At[i] > floodStart && log.At[i - 1] < floodEnd) {
            maxGapMs = std::max(maxGapMs, gap);
            ++duringFlood;
        }
    }
    const double floodMs = std::chrono::duration<double, std::milli>(floodEnd - floodStart).count();
    std::printf("sent %d datagrams in %.0f ms; %zu frames during the flood, longest gap %.2f ms\n",
                sent, floodMs, duringFlood, maxGapMs);
    // Frames never stopped. While the flood keeps both CPUs of this virtual
    // machine busy, its hypervisor stops one of them for 100 ms about once a
    // second, whatever runs there (measured with the benchmarks' freeze
    // watcher): one such stop, and no more, is allowed for. A starved cycle
    // shows as gaps of seconds, or as missing frames below.
    EXPECT_LT(maxGapMs, 160.0);
    // Signed: a flood shorter than one period must not ask for 2^64 frames.
    EXPECT_GE(static_cast<long long>(duringFlood) + 4, static_cast<long long>(floodMs / 50.0));
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-kestrel-headless\n", argv[0]);
        return 2;
    }
    g_headless = argv[1];
    return RUN_ALL_TESTS();
}
