#pragma once
// What kestrel-send sends and when, as a list of (time, message) computed on
// demand, and the loop that paces it against a clock it is given.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/send_options.h"

namespace kestrel::tools {

struct Timed {
    double AtSeconds = 0; // since the start of the run
    std::string Message;
};

class Schedule {
  public:
    std::size_t Size() const { return size_; }
    Timed At(std::size_t i) const { return at_(i); }

    Schedule(std::size_t size, std::function<Timed(std::size_t)> at)
        : size_(size), at_(std::move(at)) {}

  private:
    std::size_t size_;
    std::function<Timed(std::size_t)> at_;
};

// -1..1 at phase x (in periods); sine and triangle start at 0 rising.
double Wave(Waveform wave, double x);

struct ScheduleOutcome {
    std::optional<tools::Schedule> Schedule;
    std::string Error; // exit code 2 when set
    std::vector<std::string> Warnings;
};

// csvText is the CSV file's contents for Source::Csv and ignored otherwise.
ScheduleOutcome MakeSchedule(const SendPlan& plan, std::string_view csvText = {});

class SendClock {
  public:
    virtual std::int64_t NowNs() = 0;
    virtual void SleepUntilNs(std::int64_t deadline) = 0;

  protected:
    ~SendClock() = default;
};

struct RunResult {
    std::int64_t Sent = 0;
    std::int64_t Failed = 0;
    std::int64_t MaxLateNs = 0; // worst lateness of a send against its time
    bool Interrupted = false;
};

// Each message goes at start + its time, measured from the start and not
// from the previous send, so pacing never accumulates error. A message that
// is already late goes at once: a count is a count.
RunResult RunSchedule(const Schedule& schedule, SendClock& clock,
                      const std::function<bool(std::string_view)>& send,
                      const std::function<bool()>& stopRequested = {});

} // namespace kestrel::tools
