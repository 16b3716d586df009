#pragma once
// What the timing benchmarks share: a guard that keeps them inside their own
// network namespace, a receiver that stamps every frame with the kernel's
// arrival time, a plain clock_nanosleep sender as the machine's reference,
// paced or unpaced senders of valid pose messages, and the interval figures.
//
// Arrival times are the kernel's SO_TIMESTAMPNS stamps (CLOCK_REALTIME). A
// broadcast frame is looped back to local sockets inside the sender's own
// send call, so the stamp is the moment the frame left, free of the
// receiving thread's wake-up delay. Everything compared uses that clock.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace kestrel::bench {

constexpr std::int64_t FramePeriodNs = 50'000'000;
constexpr std::uint16_t ConsoleFramePort = 7408;
constexpr std::uint16_t ReferenceFramePort = 7409;
constexpr std::uint16_t ConsoleCommandPort = 1030;

std::int64_t RealtimeNs();
std::int64_t MonotonicNs();
// Sleeps until CLOCK_MONOTONIC reaches the deadline.
void SleepUntilMonotonic(std::int64_t deadlineNs);

// True only inside a namespace made by tests/netns/run_in_netns.sh: frames
// go to 192.168.15.255, which must never reach a real network.
bool InsidePrivateNamespace(std::string& why);

// The first line of /proc/loadavg, or "?".
std::string LoadAverage();

// Udp counters of this namespace from /proc/net/snmp, by name.
std::map<std::string, long long> ReadUdpCounters();

// Machine-wide CPU time from /proc/stat, in seconds summed over all CPUs.
// `niced` is mostly other people's builds (they run at nice 10; these
// benchmarks do not); `steal` is time the hypervisor took, which stalls the
// console and the reference alike.
struct CpuTimes {
    double Busy = 0; // everything but idle and iowait, steal included
    double Niced = 0;
    double Steal = 0;
};
CpuTimes ReadCpuTimes();
CpuTimes operator-(const CpuTimes& a, const CpuTimes& b);
// "machine busy 1.23 of 2 CPUs, niced 0.40, steal 12 ms"
std::string FormatCpu(const CpuTimes& delta, double seconds);
std::string CpuJson(const CpuTimes& delta, double seconds);

// utime + stime of a process, in seconds.
double ProcessCpuSeconds(pid_t pid);
// CPU time of a thread of this process, in seconds.
double ThreadCpuSeconds(pthread_t thread);

// One 50-byte position frame with the console's layout.
std::vector<std::uint8_t> SamplePositionFrame();

// Valid six-axis pose messages (36 bytes each), all different.
std::vector<std::vector<std::uint8_t>> PoseMessages(std::size_t count);

// Collects kernel arrival stamps of datagrams on several ports, bound on all
// local addresses, from one thread.
class FrameLog {
  public:
    explicit FrameLog(std::vector<std::uint16_t> ports);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    bool Start(std::string& error);
    void Stop();
    // Stamps so far on that port, in arrival order.
    std::vector<std::int64_t> Arrivals(std::uint16_t port) const;
    // Every stamp as a "port nanoseconds" line, for a closer look at a stall.
    bool Dump(const std::string& path) const;

  private:
    void Run();
    std::vector<std::uint16_t> ports_;
    std::vector<int> fds_;
    std::map<std::uint16_t, std::vector<std::int64_t>> arrivals_;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A child process sending one frame to 192.168.15.255:port at each absolute
// 50 ms deadline with clock_nanosleep(TIMER_ABSTIME), like the console a
// broadcast with SO_DONTROUTE and a 1 ns timer slack. It ends by itself after
// maxSeconds, and with this process. Returns the child's pid, or -1.
pid_t StartReferenceSender(std::uint16_t port, double maxSeconds);
// Ends a child started here and reaps it.
void StopChild(pid_t pid);

// Sends the messages round-robin to 127.0.0.1:port with sendmmsg from its
// own thread. ratePerSecond > 0 paces it in bursts every burstNs on absolute
// deadlines (a burst whose time has passed is skipped); 0 sends as fast as
// it can. Stops at Stop(), after maxSeconds or
// after maxMessages, whichever comes first.
class MessageSender {
  public:
    struct Options {
        std::uint16_t Port = ConsoleCommandPort;
        double RatePerSecond = 0;
        std::int64_t BurstNs = 5'000'000;
        double MaxSeconds = 10;
        std::uint64_t MaxMessages = 100'000'000;
    };
    MessageSender(Options options, std::vector<std::vector<std::uint8_t>> messages);
    ~MessageSender();
    MessageSender(const MessageSender&) = delete;
    MessageSender& operator=(const MessageSender&) = delete;

    bool Start(std::string& error);
    // Ends the sending now.
    void Stop();
    // Waits for the sending to end by its own bounds.
    void Wait();
    std::uint64_t Sent() const { return sent_.load(std::memory_order_relaxed); }
    // Monotonic span from the first to the end of the last send.
    double ActiveSeconds() const;
    double CpuSeconds() const { return cpuSeconds_; }

  private:
    void Run();
    Options options_;
    std::vector<std::vector<std::uint8_t>> messages_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::int64_t firstNs_ = 0;
    std::int64_t lastNs_ = 0;
    double cpuSeconds_ = 0;
    std::thread thread_;
};

// Interval figures of a periodic stream over one window.
struct CycleFigures {
    int Expected = 0;   // deadlines in the window
    int Received = 0;   // frames in the window
    int Lost = 0;       // deadlines with no frame
    int Duplicates = 0; // frames beyond one per deadline
    int Intervals = 0;  // consecutive pairs measured
    double MinDevMs = 0, MedianDevMs = 0, P99DevMs = 0, MaxDevMs = 0; // |interval - 50 ms|
    // Actual minus expected elapsed time from the start of the window to its
    // end. Each end is the median phase of its 20 frames, so that one late
    // frame at either end does not pass for drift.
    double DriftMs = 0;
    double RawDriftMs = 0; // the same from the first and the last frame alone
    double ElapsedS = 0;   // last - first
    // Intervals longer than 1.4 periods, and the deadlines missed in each.
    struct Stall {
        std::int64_t From, To;
        int Missing;
    };
    std::vector<Stall> Stalls;
    std::int64_t FirstStamp = 0;
    std::int64_t LastStamp = 0;
};

// Figures over `frames` deadlines from the first stamp at or after `begin`:
// deadline k is the stream's phase + k * period, and a stamp counts for the
// last deadline at most 5 ms after it; of two frames for one deadline, the
// first is taken for the deadline before when that one has none. A frame
// late by most of a period is late, not lost. Streams of any phase
// analysed from the same `begin` cover the same span give or take one period.
CycleFigures AnalyzeWindow(std::span<const std::int64_t> arrivals, std::int64_t begin, int frames,
                           std::int64_t periodNs = FramePeriodNs);

// Frames `console` lost in stalls that overlap a stall of `reference`: a stall
// of the whole machine (the hypervisor, another program) rather than of the
// console.
int LossesSharedWithReference(const CycleFigures& console, const CycleFigures& reference);

// A span in which nothing of this machine's ran on one CPU. On this kind
// of virtual machine, once its CPUs are all busy, the hypervisor holds one
// for up to 100 ms at a time; a kernel without preemption holds one for a
// millisecond or two while another program is in a long system call. What
// was to run on that CPU waits, whatever its priority. CLOCK_REALTIME, like
// the frame stamps.
struct CpuFreeze {
    int Cpu;
    std::int64_t From, To;
};

// One thread pinned to each CPU, SCHED_FIFO above the console's priority,
// waking every millisecond: a wake-up later than `thresholdNs` is a freeze
// of that CPU. Its own cost is a few microseconds a millisecond. Ends at
// Stop() or after maxSeconds.
class CpuFreezeWatch {
  public:
    static constexpr int Priority = 20;
    explicit CpuFreezeWatch(double maxSeconds, std::int64_t thresholdNs = 1'000'000);
    ~CpuFreezeWatch();
    CpuFreezeWatch(const CpuFreezeWatch&) = delete;
    CpuFreezeWatch& operator=(const CpuFreezeWatch&) = delete;

    // False with the reason when real-time scheduling is not permitted.
    bool Start(std::string& error);
    void Stop();
    std::vector<CpuFreeze> Freezes() const;

  private:
    void Run(int cpu);
    double maxSeconds_;
    std::int64_t thresholdNs_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<int> refused_{0}; // threads denied real-time scheduling
    std::vector<CpuFreeze> freezes_;
    mutable std::mutex mutex_;
};

// What the freezes explain of a stream analysed by AnalyzeWindow. A frame
// whose CPU was frozen at its deadline leaves the moment the CPU comes back,
// right after the watch's own thread: a thaw frame is one sent from 1 ms
// before to 2 ms after a freeze (begun before it) ended. Stalls closed by a
// thaw frame are the freeze's; so are the intervals that begin or end at a
// thaw frame. The rest is the stream's own timing.
struct FreezeAccount {
    int Freezes = 0;     // of any CPU, overlapping the window
    double FrozenMs = 0; // their length, summed
    double LongestMs = 0;
    int ThawFrames = 0;     // frames of the window sent at a thaw
    int LostAtThaw = 0;     // lost frames in stalls closed by a thaw frame
    int OwnIntervals = 0;   // intervals with no thaw frame at either end
    double OwnP99DevMs = 0; // |interval - 50 ms| over those
    double OwnMaxDevMs = 0;
};
FreezeAccount AccountForFreezes(std::span<const std::int64_t> arrivals, const CycleFigures& f,
                                std::span<const CpuFreeze> freezes,
                                std::int64_t periodNs = FramePeriodNs);

// "frames 400/400 lost 0  |dev| min .. med .. p99 .. max .. ms  drift .. ms over .. s"
std::string FormatFigures(const CycleFigures& f);
// The same as a JSON object.
std::string FiguresJson(const CycleFigures& f);

} // namespace kestrel::bench
