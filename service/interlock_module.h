#pragma once
// Reading the seat's Ethernet I/O module: its discrete inputs (Modbus TCP,
// function code 2) every 20 ms, on a helper thread of normal priority, each
// reading handed to the session through the InterlockMailbox.
//
// Anything but a proper reply from the module's unit reads as the module
// lost, every input open: no connection, a refused connection, no reply
// within 100 ms, an exception reply, a reply for another unit or one that
// does not add up. A connection that failed is closed (a reply still on its
// way can then never be taken for the next one's) and opened again by
// itself, at most once a second. The loss and the return are logged once
// each.
//
// InterlockPoller is the schedule and the link's story on a clock the
// caller gives and a transport the caller gives, so that both are tested in
// virtual time; InterlockModule runs it on libmodbus and the real clock.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/interlocks.h"
#include "service/interlock_mailbox.h"

namespace kestrel {

struct InterlockPollTiming {
    std::int64_t PeriodUs = 20'000;
    std::int32_t ReplyTimeoutMs = 100;
    std::int64_t ReconnectUs = 1'000'000;
};

// What one request for discrete inputs came to.
struct InterlockReadOutcome {
    enum class Kind : std::uint8_t {
        Read,      // the bits are in
        Exception, // the module answered, with an exception: the link holds
        Failed,    // no proper reply: the connection is not to be trusted
    } Result = Kind::Failed;
    std::string Why{}; // for the log, unless Read
};

// How the poller reaches the module: libmodbus in the product, a script in
// tests.
class InterlockTransport {
  public:
    virtual ~InterlockTransport() = default;
    // Empty: connected; otherwise why not.
    virtual std::string Connect() = 0;
    virtual void Close() = 0;
    // Inputs first .. first + count - 1 into bits (one byte each, 0 or 1).
    virtual InterlockReadOutcome Read(int first, int count, std::span<std::uint8_t> bits) = 0;
};

// A run of discrete-input addresses read with one request.
struct InterlockSpan {
    int First = 0;
    int Count = 0;
    friend bool operator==(const InterlockSpan&, const InterlockSpan&) = default;
};
// The most inputs one request may ask for.
inline constexpr int InterlockMaxSpan = 2000;
// The requests that cover the watched inputs' addresses, fewest first: one
// for any addresses within InterlockMaxSpan of each other. Addresses outside
// 0..65535 are left out (such an input can never read closed).
std::vector<InterlockSpan> InterlockSpans(const InterlockSettings& settings);

// A reply to "read discrete inputs" as it came off the wire (the MBAP header
// first): the bits of count inputs from the request's first, or why not.
InterlockReadOutcome DecodeDiscreteInputsReply(std::span<const std::uint8_t> adu, int unit,
                                               int count, std::span<std::uint8_t> bits);

// What the link did with one poll, for the log.
enum class InterlockLinkChange : std::uint8_t {
    None,
    Answers,     // the first proper reply since start
    NotReached,  // no proper reply since start, told once
    Lost,        // it answered, now it does not
    AnswersAgain // it answers after a loss
};

struct InterlockPoll {
    InterlockReading Reading{};
    InterlockLinkChange Change = InterlockLinkChange::None;
    std::string Why{}; // with NotReached and Lost
};

class InterlockPoller {
  public:
    InterlockPoller(const InterlockSettings& settings, InterlockTransport& transport,
                    InterlockPollTiming timing = {});

    // One turn at nowUs: (re)connects when it may, reads when connected.
    InterlockPoll Poll(std::int64_t nowUs);
    // The next turn's deadline after nowUs: the first turn's time plus a
    // whole number of periods, so a slow turn does not shift the ones after
    // it and turns it overran are dropped, not made up.
    std::int64_t NextUs(std::int64_t nowUs) const;
    bool Connected() const { return connected_; }
    // Connection attempts since start.
    std::uint64_t Attempts() const { return attempts_; }

  private:
    enum class Link : std::uint8_t { Unknown, Up, Down };
    InterlockPoll Down(std::string why);

    InterlockTransport& transport_;
    InterlockPollTiming timing_;
    std::array<std::optional<int>, InterlockInputCount> address_{};
    std::vector<InterlockSpan> spans_;
    std::vector<std::uint8_t> bits_;
    std::uint8_t neverClosed_ = 0; // watched, at an address that cannot be read
    bool connected_ = false;
    std::optional<std::int64_t> lastAttemptUs_;
    std::optional<std::int64_t> originUs_;
    std::uint64_t attempts_ = 0;
    Link link_ = Link::Unknown;
    bool everUp_ = false;
};

// The module read on libmodbus over TCP.
std::unique_ptr<InterlockTransport> MakeModbusTransport(const InterlockSettings& settings,
                                                        std::int32_t replyTimeoutMs);

// The reader's thread: starts at once, ends with the object (within one
// reply timeout). Every reading goes into the mailbox, once a period;
// `changed` runs on that thread after one that differs from the reading
// before it (and after the first), for the session's wake; it must not
// block.
class InterlockModule {
  public:
    InterlockModule(const InterlockSettings& settings, InterlockMailbox& mailbox,
                    std::function<void()> changed, InterlockPollTiming timing = {});
    // Tests: another transport than libmodbus.
    InterlockModule(InterlockSettings settings, std::unique_ptr<InterlockTransport> transport,
                    InterlockMailbox& mailbox, std::function<void()> changed,
                    InterlockPollTiming timing = {});
    ~InterlockModule();
    InterlockModule(const InterlockModule&) = delete;
    InterlockModule& operator=(const InterlockModule&) = delete;

  private:
    void Loop();

    const InterlockSettings settings_;
    const InterlockPollTiming timing_;
    std::unique_ptr<InterlockTransport> transport_;
    InterlockMailbox& mailbox_;
    std::function<void()> changed_;
    std::mutex lock_;
    std::condition_variable stopRequested_;
    // Atomic as well as under lock_: the thread checker does not see the
    // lock taken again inside a wait on the steady clock.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// "192.168.15.20:502 unit 1", for the log.
std::string InterlockModuleName(const InterlockSettings& settings);

} // namespace kestrel
