#pragma once
// The real clock behind RunSchedule, for the programs that send at a pace.
#include <ctime>

#include "tools/send_schedule.h"

namespace kestrel::tools {

class MonotonicClock final : public SendClock {
  public:
    std::int64_t NowNs() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
    }
    // Absolute deadlines: an interrupted or late wake-up never shifts the
    // messages after it. A signal ends the sleep early; the caller looks.
    void SleepUntilNs(std::int64_t deadline) override {
        const timespec ts{static_cast<time_t>(deadline / 1'000'000'000),
                          static_cast<long>(deadline % 1'000'000'000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
};

} // namespace kestrel::tools
