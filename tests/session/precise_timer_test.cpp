// The real timer service's three promises, on a live event loop: ticks keep
// coming, a restart replaces, a stop (even from inside a tick) ends them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <cmath>
#include <vector>

#include "session/precise_timer.h"

namespace kestrel {
namespace {

void RunFor(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

TEST(PreciseTimers, TicksStopsAndReplaces) {
    std::vector<int> ticks;
    PreciseTimers* self = nullptr;
    PreciseTimers timers([&](int id) {
        ticks.push_back(id);
        if (id == 1 && ticks.size() == 3) self->Stop(1); // stopped from its own tick
    });
    self = &timers;
    timers.Start(1, 10);
    RunFor(150);
    EXPECT_EQ(ticks, (std::vector<int>{1, 1, 1}));
    EXPECT_FALSE(timers.Running(1));

    ticks.clear();
    timers.Start(2, 100);
    RunFor(60);
    timers.Start(2, 100); // replaced: the next tick is a full period from here
    RunFor(60);           // past the first start's deadline
    EXPECT_TRUE(ticks.empty());
    RunFor(80);
    EXPECT_EQ(ticks, std::vector<int>{2});
    timers.Stop(2);
    RunFor(100);
    EXPECT_EQ(ticks, std::vector<int>{2});
}

TEST(PreciseTimers, KeepsItsPhaseWhenATickIsHandledLate) {
    std::vector<qint64> at;
    QElapsedTimer clock;
    PreciseTimers timers([&](int) {
        at.push_back(clock.nsecsElapsed());
        if (at.size() == 2) { // hold the thread for 1.5 periods
            QDeadlineTimer busy(30);
            while (!busy.hasExpired()) {
            }
        }
    });
    clock.start();
    timers.Start(7, 20);
    RunFor(230);
    timers.Stop(7);
    // Deadlines at 20, 40, 60 ...: the tick due at 60 is missed while busy and
    // delivered once at ~70; the next ones are back on the 20 ms grid.
    ASSERT_GE(at.size(), 8u);
    const qint64 last = at.back();
    const double phase = std::fmod(static_cast<double>(last) / 1e6, 20.0);
    EXPECT_TRUE(phase < 5.0 || phase > 19.0) << "phase " << phase << " ms";
    EXPECT_LE(at.size(), 11u); // never a burst of catch-up ticks
}

} // namespace
} // namespace kestrel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
