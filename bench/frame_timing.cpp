/*
 * Measures how regularly frames arrive, and supplies the load and the yardstick for that
 * measurement. FrameLog's thread collects the arrival stamps, AnalyzeWindow fits the sender's
 * deadlines to them and derives losses, stalls, deviations and drift, and AccountForFreezes sets
 * those figures against the CPU stops seen by CpuFreezeWatch. A forked child sends reference
 * frames from a plain sleep loop, while MessageSender offers pose messages to the program under
 * test. Pacing uses the monotonic clock, so setting the time does not move a deadline; stamps and
 * freezes use the realtime clock, so they can be compared with each other.
 */
#include "bench/frame_timing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "net/controller_frames.h"
#include "net/interval_figures.h"

namespace kestrel::bench {
namespace {

// Widened before the multiplication, so the product is computed in 64 bits whatever the size of
// time_t.
std::int64_t ToNs(const timespec& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Expects a time that is not negative: the remainder of a negative one would be negative, and the
// kernel refuses such a tv_nsec.
timespec FromNs(std::int64_t ns) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

// Takes a numeric IPv4 address, not a host name, and the port in host byte order.
sockaddr_in Address(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

// readlink does not terminate what it writes, so the string is built from the returned length.
// Empty means the link could not be read.
std::string Readlink(const char* path) {
    char buf[256];
    const ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

// The clock the kernel uses for SO_TIMESTAMPNS, so values from here compare directly with the
// arrival stamps.
std::int64_t RealtimeNs() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ToNs(t);
}

std::int64_t MonotonicNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return ToNs(t);
}

// The deadline is absolute, so a sleep interrupted by a signal resumes towards the same instant
// without adding up errors. A deadline already past returns at once.
void SleepUntilMonotonic(std::int64_t deadlineNs) {
    const timespec t = FromNs(deadlineNs);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

std::string LoadAverage() {
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) return "?";
    char buf[128] = {};
    // A failed read gives an empty string; "?" is kept for a file that cannot be opened.
    if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = 0;
    std::fclose(f);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n'))
        s.pop_back();
    return s;
}

// Three tests, each giving its reason in why: the start script's variable, the identity of the
// network namespace, and the interface the benchmark uses. The variable alone would prove little,
// as it can be inherited or set by hand.
bool InsidePrivateNamespace(std::string& why) {
    const char* flag = std::getenv("KESTREL_IN_NETNS");
    if (flag == nullptr || std::strcmp(flag, "1") != 0) {
        why = "not started through tests/netns/run_in_netns.sh";
        return false;
    }
    // The link's text carries the namespace's inode number, so equal texts mean the same
    // namespace.
    const std::string self = Readlink("/proc/self/ns/net");
    const std::string init = Readlink("/proc/1/ns/net");
    if (!self.empty() && self == init) {
        why = "this is the machine's own network namespace";
        return false;
    }
    if (::if_nametoindex("kveth0") == 0) {
        why = "the namespace has no kveth0 carrying 192.168.15.1/24";
        return false;
    }
    return true;
}

// The values are totals, so a caller measures a phase by taking the difference of two readings.
// The map is empty if the file cannot be read.
std::map<std::string, long long> ReadUdpCounters() {
    std::map<std::string, long long> out;
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names)) {
        if (names.rfind("Udp:", 0) != 0) continue;
        // The file gives each protocol two lines with the same label, first the names and then the
        // values, matched by position. The "UdpLite:" lines do not match because of the colon.
        if (!std::getline(in, values)) break;
        std::istringstream n(names), v(values);
        std::string name, value;
        // Drops the "Udp:" label from both lines so that names and values stay in step.
        n >> name;
        v >> value;
        while (n >> name && v >> value)
            out[name] = std::atoll(value.c_str());
        break;
    }
    return out;
}

CpuTimes ReadCpuTimes() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    // user nice system idle iowait irq softirq steal
    long long v[8] = {};
    in >> cpu;
    for (long long& x : v)
        in >> x;
    CpuTimes t;
    // A file that does not start with the line for all CPUs gives zeros.
    if (cpu != "cpu") return t;
    // The file counts in clock ticks: at 100 ticks a second, 250 ticks become 2.5 s.
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    t.Niced = static_cast<double>(v[1]) * tick;
    t.Steal = static_cast<double>(v[7]) * tick;
    // Leaves out idle and iowait, v[3] and v[4]. Niced and stolen time are included, so Niced and
    // Steal are parts of Busy and must not be added to it.
    t.Busy = static_cast<double>(v[0] + v[1] + v[2] + v[5] + v[6] + v[7]) * tick;
    return t;
}

CpuTimes operator-(const CpuTimes& a, const CpuTimes& b) {
    return {a.Busy - b.Busy, a.Niced - b.Niced, a.Steal - b.Steal};
}

// d is the difference of two readings taken seconds apart. 12 s of busy time over 4 s reads as
// 3.00 CPUs; a span of zero prints 0 instead of dividing by it.
std::string FormatCpu(const CpuTimes& d, double seconds) {
    char buf[160];
    // Idle time of a sleeping CPU is not always brought up to date when
    // read, so the machine's size comes from the CPU count, not from the sum.
    std::snprintf(buf, sizeof buf, "machine busy %.2f of %ld CPUs (niced %.2f), steal %.0f ms",
                  seconds > 0 ? d.Busy / seconds : 0, ::sysconf(_SC_NPROCESSORS_ONLN),
                  seconds > 0 ? d.Niced / seconds : 0, d.Steal * 1e3);
    return buf;
}

std::string CpuJson(const CpuTimes& d, double seconds) {
    char buf[160];
    std::snprintf(
        buf, sizeof buf, "{\"busy_cpus\": %.3f, \"niced_cpus\": %.3f, \"steal_ms\": %.0f}",
        seconds > 0 ? d.Busy / seconds : 0, seconds > 0 ? d.Niced / seconds : 0, d.Steal * 1e3);
    return buf;
}

// Gives user and system time together. A process that is gone gives 0, the same as one that has
// used no time yet.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself contain spaces and parentheses, so
    // only the last one marks its end reliably.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the space after it, which puts the first extracted field at the
    // state.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The thread must not have been joined yet, because its handle is no longer valid after that.
double ThreadCpuSeconds(pthread_t thread) {
    clockid_t id;
    if (::pthread_getcpuclockid(thread, &id) != 0) return 0;
    timespec t{};
    ::clock_gettime(id, &t);
    return static_cast<double>(ToNs(t)) / 1e9;
}

std::vector<std::uint8_t> SamplePositionFrame() {
    const PositionFrame f =
        BuildPositionFrame({10000, 10000, 10000, 10000, 10000, 10000}, 50, EffectFlagArray{});
    return {f.begin(), f.end()};
}

// The seed is fixed, so every run sends the same messages and two runs can be compared.
std::vector<std::vector<std::uint8_t>> PoseMessages(std::size_t count) {
    std::vector<std::vector<std::uint8_t>> out;
    std::uint32_t s = 4242;
    auto next = [&s] {
        // A linear congruential step; the unsigned product wraps at 32 bits, which is part of the
        // method.
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so eight are dropped. The
        // remainder 0..2048 then becomes -1024..1024: the first state, 3779851977, gives 14765046,
        // remainder 2001, value 977.
        return static_cast<int>((s >> 8) % 2049) - 1024;
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (char tag : {'x', 'y', 'z', 'u', 'v', 'w'}) {
            const int v = next();
            char field[16]; // room for any int, though the values are bounded
            // The sign is written apart from the padded magnitude, so each field is six
            // characters, as in "x+0977", and a message is 36 bytes.
            std::snprintf(field, sizeof field, "%c%c%04d", tag, v < 0 ? '-' : '+', std::abs(v));
            text += field;
        }
        out.emplace_back(text.begin(), text.end());
    }
    return out;
}

// ---- FrameLog ----------------------------------------------------------------

FrameLog::FrameLog(std::vector<std::uint16_t> ports) : ports_(std::move(ports)) {}

// The thread has to end before the sockets close, or it would poll descriptors that may already
// belong to something else.
FrameLog::~FrameLog() {
    Stop();
    for (int fd : fds_)
        ::close(fd);
}

bool FrameLog::Start(std::string& error) {
    for (std::uint16_t port : ports_) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("socket: ") + std::strerror(errno);
            return false;
        }
        // Stored before anything else can fail, so the destructor closes it even when Start
        // returns false. The order matches ports_, which Run relies on to find the port of a
        // socket.
        fds_.push_back(fd);
        // Asks the kernel to stamp each datagram on receipt, so a delay in scheduling the log's
        // own thread does not count as a late frame.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        // Bound to every address because the frames are broadcast: a socket bound to the host's
        // own address would not get them.
        const sockaddr_in any = Address("0.0.0.0", port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            error = "bind 0.0.0.0:" + std::to_string(port) + ": " + std::strerror(errno);
            return false;
        }
        // Room for 65536 stamps, about 54 minutes at one frame every 50 ms, so that the log seldom
        // reallocates while it measures.
        arrivals_[port].reserve(1 << 16);
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

// May be called again, as the destructor does: a joined thread is no longer joinable. It can take
// up to the 100 ms of a poll.
void FrameLog::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Returns a copy made under the lock, so it can be called while frames still arrive. A port that
// is not logged gives an empty list.
std::vector<std::int64_t> FrameLog::Arrivals(std::uint16_t port) const {
    std::lock_guard lock(mutex_);
    const auto it = arrivals_.find(port);
    return it == arrivals_.end() ? std::vector<std::int64_t>{} : it->second;
}

bool FrameLog::Dump(const std::string& path) const {
    std::ofstream out(path);
    // Held for the whole write, so the receiving thread waits meanwhile; datagrams queued in the
    // sockets keep the kernel's stamps.
    std::lock_guard lock(mutex_);
    for (const auto& [port, stamps] : arrivals_)
        for (std::int64_t t : stamps)
            out << port << ' ' << t << '\n';
    return static_cast<bool>(out);
}

void FrameLog::Run() {
    std::vector<pollfd> pfds;
    for (int fd : fds_)
        pfds.push_back({fd, POLLIN, 0});
    // The contents are discarded: a longer datagram is cut short and still counts, since only its
    // arrival time is recorded.
    std::uint8_t data[512];
    alignas(cmsghdr) char control[256];
    while (!stop_) {
        // The timeout is what lets the thread notice stop_ when no frame arrives.
        if (::poll(pfds.data(), pfds.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < pfds.size(); ++i) {
            if ((pfds[i].revents & POLLIN) == 0) continue;
            // Empties the socket before going on to the next, until recvmsg reports that it would
            // block.
            for (;;) {
                iovec iov{data, sizeof data};
                // Built afresh each time, because recvmsg overwrites msg_controllen with the
                // length it used.
                msghdr msg{};
                msg.msg_iov = &iov;
                msg.msg_iovlen = 1;
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                if (::recvmsg(pfds[i].fd, &msg, MSG_DONTWAIT) < 0) break;
                std::int64_t stamp = 0;
                for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec t;
                        // Copied out because CMSG_DATA does not promise an address aligned for a
                        // timespec.
                        std::memcpy(&t, CMSG_DATA(c), sizeof t);
                        stamp = ToNs(t);
                    }
                }
                // Without a kernel stamp the time of reading stands in, which includes this
                // thread's own delay.
                if (stamp == 0) stamp = RealtimeNs();
                std::lock_guard lock(mutex_);
                arrivals_[ports_[i]].push_back(stamp);
            }
        }
    }
}

// ---- Reference sender ----------------------------------------------------------

pid_t StartReferenceSender(std::uint16_t port, double maxSeconds) {
    // Built before the fork: another thread may hold the allocator's lock at that moment, and the
    // child would then wait for it for ever.
    const std::vector<std::uint8_t> frame = SamplePositionFrame();
    const sockaddr_in to = Address("192.168.15.255", port);
    // Taken before the fork so that the child can tell whether its parent is still the same.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // The parent gets the child's id, or -1 if the fork failed, which StopChild ignores.
    if (pid != 0) return pid;

    // Child: system calls only from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the death signal was requested, that signal will never come, so
    // the child leaves by itself.
    if (::getppid() != parent) ::_exit(0);
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &on, sizeof on);
    const std::int64_t start = MonotonicNs();
    const std::int64_t end = start + static_cast<std::int64_t>(maxSeconds * 1e9);
    std::int64_t deadline = start + FramePeriodNs;
    while (deadline < end) {
        const timespec t = FromNs(deadline);
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
        }
        ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        deadline += FramePeriodNs;
        // Deadlines already gone are skipped, not sent in a burst: the same
        // rule as the console's timer.
        const std::int64_t now = MonotonicNs();
        // With a 50 ms period, a wake-up at 230 ms for the 100 ms deadline moves the next one from
        // 150 to 250 ms.
        while (deadline <= now)
            deadline += FramePeriodNs;
    }
    ::_exit(0);
}

void StopChild(pid_t pid) {
    // Zero or a negative number would make kill address a whole process group or more.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Allows the child 2 s, in 200 steps of 10 ms, to end on SIGTERM. A successful waitpid also
    // reaps it; after SIGKILL the wait can block, as that signal cannot be ignored.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::usleep(10'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// ---- MessageSender -------------------------------------------------------------

MessageSender::MessageSender(Options options, std::vector<std::vector<std::uint8_t>> messages)
    : options_(options), messages_(std::move(messages)) {}

// Joins first, because Run uses fd_ until it returns.
MessageSender::~MessageSender() {
    Stop();
    if (fd_ >= 0) ::close(fd_);
}

bool MessageSender::Start(std::string& error) {
    // Run takes positions modulo the number of messages, so an empty list would divide by zero.
    if (messages_.empty()) {
        error = "no messages";
        return false;
    }
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void MessageSender::Stop() {
    stop_ = true;
    Wait();
}

// Lets the sender run to its own limit of time or messages, where Stop cuts it short.
void MessageSender::Wait() {
    if (thread_.joinable()) thread_.join();
}

// To be read after Wait or Stop, since the thread sets lastNs_ only as it finishes.
double MessageSender::ActiveSeconds() const {
    return lastNs_ > firstNs_ ? static_cast<double>(lastNs_ - firstNs_) / 1e9 : 0;
}

void MessageSender::Run() {
    constexpr std::size_t batch = 64;
    sockaddr_in to = Address("127.0.0.1", options_.Port);
    const std::size_t n = messages_.size();
    // The headers are filled once and reused for every batch. They point into messages_, iov and
    // to, so none of these may be resized or moved while the loop runs.
    std::vector<iovec> iov(n);
    std::vector<mmsghdr> msgs(n);
    for (std::size_t i = 0; i < n; ++i) {
        iov[i] = {messages_[i].data(), messages_[i].size()};
        msgs[i].msg_hdr.msg_name = &to;
        msgs[i].msg_hdr.msg_namelen = sizeof to;
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // The position in messages_ carries over from burst to burst, so the whole list is sent in
    // turn before any message repeats.
    std::size_t next = 0;
    std::uint64_t sent = 0;
    // Sends up to `count` messages; returns how many the kernel took.
    auto send = [&](std::uint64_t count) {
        std::uint64_t done = 0;
        while (done < count) {
            // The last limit keeps a batch from running past the end of msgs. With 100 messages
            // and next at 64, at most 36 go out, and next then wraps to 0.
            const auto want =
                static_cast<unsigned>(std::min<std::uint64_t>({count - done, batch, n - next}));
            const int r = ::sendmmsg(fd_, &msgs[next], want, 0);
            if (r <= 0) {
                if (r < 0 && errno == EINTR) continue;
                break; // a full queue: give the rest of this burst up
            }
            done += static_cast<unsigned>(r);
            next = (next + static_cast<unsigned>(r)) % n;
        }
        return done;
    };

    firstNs_ = MonotonicNs();
    const std::int64_t end = firstNs_ + static_cast<std::int64_t>(options_.MaxSeconds * 1e9);
    // No rate means flat out: full batches, with the limits checked between them.
    if (options_.RatePerSecond <= 0) {
        while (!stop_ && sent < options_.MaxMessages && MonotonicNs() < end) {
            sent += send(std::min<std::uint64_t>(batch, options_.MaxMessages - sent));
            // Published after each batch so that other threads can follow the count during the
            // run.
            sent_.store(sent, std::memory_order_relaxed);
        }
    } else {
        const double perBurst =
            options_.RatePerSecond * static_cast<double>(options_.BurstNs) / 1e9;
        // Carries the fraction of a message from one burst to the next. At 1500 a second in 1 ms
        // bursts, 1.5 are owed each time, and the bursts are 1, 2, 1, 2 messages.
        double owed = 0;
        std::int64_t deadline = firstNs_;
        while (!stop_ && sent < options_.MaxMessages && deadline < end) {
            SleepUntilMonotonic(deadline);
            owed += perBurst;
            const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(owed),
                                                       options_.MaxMessages - sent);
            // Reduced by what was due and not by what the kernel took, so messages refused by a
            // full queue are not made up later.
            owed -= static_cast<double>(count);
            sent += send(count);
            sent_.store(sent, std::memory_order_relaxed);
            deadline += options_.BurstNs;
            // Bursts missed while this thread was held up are skipped, not
            // sent back to back: a sender that is late offers less, it does
            // not pile a backlog onto the receiver.
            const std::int64_t now = MonotonicNs();
            // Whole bursts only, which keeps the original grid. With 1 ms bursts, a deadline of 10
            // ms and a time of 13.4 ms, the deadline becomes 13 ms.
            if (now > deadline) deadline += (now - deadline) / options_.BurstNs * options_.BurstNs;
        }
    }
    lastNs_ = MonotonicNs();
    // This clock belongs to the calling thread, so it has to be read here, before the thread ends.
    timespec cpu{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    cpuSeconds_ = static_cast<double>(ToNs(cpu)) / 1e9;
}

// ---- Figures -------------------------------------------------------------------

CycleFigures AnalyzeWindow(std::span<const std::int64_t> arrivals, std::int64_t begin, int frames,
                           std::int64_t periodNs) {
    CycleFigures f;
    f.Expected = frames;
    // A sorted copy, because the searches and the gaps below need ascending stamps and the
    // caller's span is left as it is.
    std::vector<std::int64_t> stamps(arrivals.begin(), arrivals.end());
    std::sort(stamps.begin(), stamps.end());
    const auto first = std::lower_bound(stamps.begin(), stamps.end(), begin);
    // Nothing arrived after begin, so every expected frame is lost; a negative number of frames
    // counts as none.
    if (first == stamps.end() || frames <= 0) {
        f.Lost = std::max(frames, 0);
        return f;
    }
    // Only a provisional origin: this frame may itself be late, which the phase search below
    // corrects.
    const std::int64_t anchor = *first;
    // Half a period beyond the last deadline, so that a late last frame still counts. For 20
    // frames of 50 ms the window ends 1025 ms after the anchor.
    const auto last = std::lower_bound(first, stamps.end(),
                                       anchor + std::int64_t{frames} * periodNs + periodNs / 2);

    // The stream's phase. Timers fire late, never early, so most frames sit
    // just after their deadlines: find the millisecond of the period where
    // they crowd, then take a low percentile of the offsets from 10 ms before
    // it to 40 ms after, which catches the on-time frames of a loaded
    // machine whose typical frame is a little late. A late first frame or a
    // few late ones do not move it.
    std::vector<std::int64_t> rel;
    std::array<int, 50> crowd{};
    const std::int64_t binNs = periodNs / 50;
    for (auto it = first; it != last; ++it) {
        rel.push_back((*it - anchor) % periodNs);
        // The cap matters when the period is not a multiple of 50: the largest offsets would
        // otherwise fall into a bin 50 that does not exist.
        ++crowd[static_cast<std::size_t>(std::min<std::int64_t>(rel.back() / binNs, 49))];
    }
    const std::int64_t centre =
        (std::max_element(crowd.begin(), crowd.end()) - crowd.begin()) * binNs;
    const std::int64_t before = periodNs / 5;
    // Turns the offsets so that they run from a fifth of a period before the crowd to four fifths
    // after it. A crowd at the wrap of the period is then not torn apart: with the centre at 0, an
    // offset of 49 ms becomes -1 ms.
    for (auto& r : rel)
        r = ((r - centre + before) % periodNs + periodNs) % periodNs - before;
    std::sort(rel.begin(), rel.end());
    // The fifth percentile: with 1200 frames, the 61st smallest offset. The list holds at least
    // the anchor, so the index is valid.
    std::int64_t phase = anchor + centre + rel[rel.size() / 20];
    // A frame belongs to the last deadline at most 5 ms after it, which
    // covers an error of the phase on a loaded machine.
    const std::int64_t early = periodNs / 10;
    // The first frame's own deadline is at or before it.
    while (phase > anchor + early)
        phase -= periodNs;

    std::vector<std::int64_t> times, slots;
    for (auto it = first; it != last; ++it) {
        // Shifted so that a frame slightly ahead of a deadline falls to that deadline. At 50 ms, a
        // stamp 197 ms after the phase becomes 202 and lands in slot 4, whose deadline is 200.
        const std::int64_t shifted = *it - phase + early;
        // Integer division rounds towards zero, so a slightly negative value would land in slot 0
        // without this test.
        const std::int64_t slot = shifted >= 0 ? shifted / periodNs : -1;
        if (slot < 0 || slot >= frames) continue;
        times.push_back(*it);
        slots.push_back(slot);
    }
    // A first frame sent before the first deadline, sharing its slot with
    // the next, is the late frame of the deadline before the window (the
    // timer never sends early): it is not the window's.
    if (slots.size() >= 2 && slots[0] == slots[1] && times[0] < phase) {
        times.erase(times.begin());
        slots.erase(slots.begin());
    }
    // The timer sends one frame a deadline. Two in one slot where the slot
    // before is free are a frame late by most of a period, then the next on
    // time: give the first its own deadline back.
    for (std::size_t i = 1; i < slots.size(); ++i)
        if (slots[i] == slots[i - 1] && slots[i - 1] > (i >= 2 ? slots[i - 2] + 1 : 0))
            --slots[i - 1];

    std::vector<std::int64_t> gaps;
    std::vector<std::int64_t> offsets; // stamp minus its deadline
    f.Received = static_cast<int>(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Positive for a late frame. A sender whose period is slightly long shows as offsets that
        // grow through the window.
        offsets.push_back(times[i] - phase - slots[i] * periodNs);
        f.LastStamp = times[i];
        if (i == 0) {
            f.FirstStamp = times[i];
            continue;
        }
        const std::int64_t gap = times[i] - times[i - 1];
        gaps.push_back(gap);
        // A stall is a gap of more than 1.4 periods, 70 ms at 50 ms, compared in integers. The
        // frames missing are the slots skipped between the two stamps, so a frame that was merely
        // late makes a stall with none missing.
        if (10 * gap > 14 * periodNs)
            f.Stalls.push_back(
                {times[i - 1], times[i],
                 static_cast<int>(std::max<std::int64_t>(slots[i] - slots[i - 1] - 1, 0))});
    }
    if (f.Received == 0) {
        f.Lost = frames;
        return f;
    }
    f.ElapsedS = static_cast<double>(times.back() - f.FirstStamp) / 1e9;
    // Rests on two frames alone, so a single late one at either end shifts it; DriftMs below uses
    // medians against that.
    f.RawDriftMs = static_cast<double>(offsets.back() - offsets.front()) / 1e6;
    // At most half the frames for each end, so that the two groups never overlap. A single frame
    // leaves no group and no drift is computed.
    const std::size_t ends = std::min<std::size_t>(20, offsets.size() / 2);
    if (ends > 0) {
        // Takes its list by value because nth_element reorders it.
        auto median = [](std::vector<std::int64_t> v) {
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2),
                             v.end());
            return v[v.size() / 2];
        };
        const std::vector<std::int64_t> head(offsets.begin(),
                                             offsets.begin() + static_cast<std::ptrdiff_t>(ends));
        const std::vector<std::int64_t> tail(offsets.end() - static_cast<std::ptrdiff_t>(ends),
                                             offsets.end());
        f.DriftMs = static_cast<double>(median(tail) - median(head)) / 1e6;
    }
    // Sorted because unique removes only neighbouring repeats.
    std::sort(slots.begin(), slots.end());
    const auto distinct = std::unique(slots.begin(), slots.end()) - slots.begin();
    // Counts deadlines without a frame, not the shortfall in frames: 20 frames for 20 deadlines
    // with two in one slot are one lost and one duplicate.
    f.Lost = frames - static_cast<int>(distinct);
    f.Duplicates = f.Received - static_cast<int>(distinct);
    const kestrel::IntervalFigures figures = kestrel::SummarizeIntervals(gaps, periodNs, 1'000'000);
    f.Intervals = static_cast<int>(figures.Count);
    f.MinDevMs = figures.MinMs;
    f.MedianDevMs = figures.MedianMs;
    f.P99DevMs = figures.P99Ms;
    f.MaxDevMs = figures.MaxMs;
    return f;
}

// Counts the console's missing frames whose stall overlaps one of the reference's, a sign that the
// machine held both up. The whole stall counts, and only once, however many reference stalls it
// meets. Stalls that merely touch do not overlap.
int LossesSharedWithReference(const CycleFigures& console, const CycleFigures& reference) {
    int shared = 0;
    for (const auto& c : console.Stalls) {
        bool overlaps = false;
        for (const auto& r : reference.Stalls)
            overlaps = overlaps || (r.From < c.To && r.To > c.From);
        if (overlaps) shared += c.Missing;
    }
    return shared;
}

// ---- Freezes of a CPU -----------------------------------------------------------

CpuFreezeWatch::CpuFreezeWatch(double maxSeconds, std::int64_t thresholdNs)
    : maxSeconds_(maxSeconds), thresholdNs_(thresholdNs) {}

CpuFreezeWatch::~CpuFreezeWatch() {
    Stop();
}

bool CpuFreezeWatch::Start(std::string& error) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (int cpu = 0; cpu < cpus; ++cpu)
        threads_.emplace_back([this, cpu] { Run(cpu); });
    // Every thread has asked for its priority after its first wake-up.
    SleepUntilMonotonic(MonotonicNs() + 20'000'000);
    // One refusal ends all the threads, because a CPU without a watch would let its freezes pass
    // unnoticed.
    if (refused_ > 0) {
        Stop();
        error = "no real-time thread could be pinned to every CPU";
        return false;
    }
    return true;
}

void CpuFreezeWatch::Stop() {
    stop_ = true;
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

std::vector<CpuFreeze> CpuFreezeWatch::Freezes() const {
    std::lock_guard lock(mutex_);
    return freezes_;
}

// A pinned real-time thread wakes every millisecond on its CPU. Ordinary load cannot hold it back,
// so a late wake-up means that the CPU as a whole was stopped or held by something more urgent.
void CpuFreezeWatch::Run(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_param param{};
    param.sched_priority = Priority;
    // Both are needed: without the pinning the thread could escape to another CPU, and without
    // SCHED_FIFO it would queue behind ordinary processes.
    if (::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) != 0 ||
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) != 0) {
        ++refused_;
        return;
    }
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    constexpr std::int64_t step = 1'000'000;
    const std::int64_t end = MonotonicNs() + static_cast<std::int64_t>(maxSeconds_ * 1e9);
    std::int64_t deadline = MonotonicNs();
    while (!stop_ && deadline < end) {
        deadline += step;
        SleepUntilMonotonic(deadline);
        const std::int64_t now = MonotonicNs();
        const std::int64_t late = now - deadline;
        if (late > thresholdNs_) {
            // The lateness is measured on the monotonic clock and then laid on the realtime one. A
            // wake-up 7 ms late becomes a freeze from 7 ms ago until now.
            const std::int64_t real = RealtimeNs();
            std::lock_guard lock(mutex_);
            freezes_.push_back({cpu, real - late, real});
        }
        // Restarts the grid from now after a long delay. Otherwise each deadline missed during one
        // freeze would be found late in turn and reported as another.
        if (late > step) deadline = now;
    }
}

// Separates what the CPU stops did to the frames from the sender's own irregularity. Freezes are
// counted for each CPU, so a stop that holds several at once counts several times, in FrozenMs
// too.
FreezeAccount AccountForFreezes(std::span<const std::int64_t> arrivals, const CycleFigures& f,
                                std::span<const CpuFreeze> freezes, std::int64_t periodNs) {
    FreezeAccount a;
    for (const CpuFreeze& z : freezes) {
        // Only freezes that overlap the span from the first to the last frame matter.
        if (z.To <= f.FirstStamp || z.From >= f.LastStamp) continue;
        ++a.Freezes;
        const double ms = static_cast<double>(z.To - z.From) / 1e6;
        a.FrozenMs += ms;
        a.LongestMs = std::max(a.LongestMs, ms);
    }
    // A frame counts as released by a thaw if it arrives from 1 ms before to 2 ms after the end of
    // a freeze that began before it.
    auto atThaw = [&](std::int64_t t) {
        for (const CpuFreeze& z : freezes)
            if (z.From < t && z.To >= t - 2'000'000 && z.To <= t + 1'000'000) return true;
        return false;
    };
    for (const auto& s : f.Stalls)
        if (atThaw(s.To)) a.LostAtThaw += s.Missing;

    std::vector<std::int64_t> stamps;
    for (std::int64_t t : arrivals)
        if (t >= f.FirstStamp && t <= f.LastStamp) stamps.push_back(t);
    std::sort(stamps.begin(), stamps.end());
    std::vector<std::int64_t> own;
    bool previousAtThaw = false;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const bool thaw = atThaw(stamps[i]);
        a.ThawFrames += thaw;
        // A frame held back by a freeze distorts two intervals, the long one before it and the
        // short one after, so both are left out. Of frames at 0, 50, 118 and 150 ms with the third
        // at a thaw, only the first interval is kept.
        if (i > 0 && !thaw && !previousAtThaw) own.push_back(stamps[i] - stamps[i - 1]);
        previousAtThaw = thaw;
    }
    const kestrel::IntervalFigures figures = kestrel::SummarizeIntervals(own, periodNs, 1'000'000);
    a.OwnIntervals = static_cast<int>(figures.Count);
    a.OwnP99DevMs = figures.P99Ms;
    a.OwnMaxDevMs = figures.MaxMs;
    return a;
}

// DriftMs is printed first and RawDriftMs in the parentheses, both with their sign, so that a late
// frame at either end shows as a difference between them.
std::string FormatFigures(const CycleFigures& f) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "frames %d/%d lost %d  |interval-50ms| min %.3f med %.3f p99 %.3f max %.3f ms  "
                  "drift %+.3f ms over %.1f s (first to last frame %+.3f)",
                  f.Received, f.Expected, f.Lost, f.MinDevMs, f.MedianDevMs, f.P99DevMs, f.MaxDevMs,
                  f.DriftMs, f.ElapsedS, f.RawDriftMs);
    return line;
}

// Gives the stalls as a number only; their times and missing frames stay in CycleFigures.
std::string FiguresJson(const CycleFigures& f) {
    char line[512];
    std::snprintf(
        line, sizeof line,
        "{\"expected\": %d, \"received\": %d, \"lost\": %d, \"duplicates\": %d, \"intervals\": %d, "
        "\"dev_min_ms\": %.4f, \"dev_median_ms\": %.4f, \"dev_p99_ms\": %.4f, "
        "\"dev_max_ms\": %.4f, \"drift_ms\": %.4f, \"raw_drift_ms\": %.4f, \"elapsed_s\": %.3f, "
        "\"stalls\": %zu}",
        f.Expected, f.Received, f.Lost, f.Duplicates, f.Intervals, f.MinDevMs, f.MedianDevMs,
        f.P99DevMs, f.MaxDevMs, f.DriftMs, f.RawDriftMs, f.ElapsedS, f.Stalls.size());
    return line;
}

} // namespace kestrel::bench
