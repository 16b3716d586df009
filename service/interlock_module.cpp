/*
 * Polls the discrete inputs of a Modbus TCP module and posts every result to the session's
 * mailbox. InterlockModule owns a thread whose Loop calls InterlockPoller::Poll on a fixed time
 * grid, posts the reading and logs changes of the link. The poller groups the configured addresses
 * into spans, connects when needed and reads each span through an InterlockTransport;
 * ModbusTransport is the real one, and DecodeDiscreteInputsReply checks its replies. A failure
 * anywhere on that path gives a module-down reading with every input open. Polling stays on that
 * one thread, so the poller and transport need no lock; lock_ serves only the stop request.
 */
#include "service/interlock_module.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "service/helper_thread.h"
#include "service/log_categories.h"
#include "service/monotonic_clock.h"

namespace kestrel {

namespace {

constexpr int MaxAddress = 65535;
constexpr std::uint8_t ReadDiscreteInputs = 0x02;
constexpr std::size_t HeaderBytes = 7; // MBAP: transaction, protocol, length, unit

// Gives nothing both for an address that is not set and for one out of range; callers that must
// tell the two apart look at the setting itself as well. What it returns fits the two address
// bytes of a request.
std::optional<int> UsableAddress(const std::optional<std::int32_t>& address) {
    if (!address || *address < 0 || *address > MaxAddress) return std::nullopt;
    return static_cast<int>(*address);
}

// The settings' keys.
const char* InputKey(std::size_t input) {
    // The order must follow settings.Address, whose index Loop passes in; a different order would
    // name the wrong input in the log.
    static constexpr const char* keys[InterlockInputCount] = {"Restraint", "Gate", "Occupancy",
                                                              "LocalStop"};
    return input < InterlockInputCount ? keys[input] : "?";
}

// Codes without a text of their own, such as 5, read just "exception"; the number stands beside
// the text in the message.
const char* ExceptionName(int code) {
    switch (code) {
    case 1:
        return "illegal function";
    case 2:
        return "illegal data address";
    case 3:
        return "illegal data value";
    case 4:
        return "server device failure";
    case 6:
        return "server device busy";
    case 10:
        return "gateway path unavailable";
    case 11:
        return "gateway target failed to respond";
    default:
        return "exception";
    }
}

// In the operator's words, the same on both systems: the Windows C library
// has no text for the socket errors, and libmodbus on Windows leaves errno
// 0 when a connection is refused or never answered (it then only sees its
// wait run out).
std::string FailureText(int error, std::int32_t timeoutMs) {
    switch (error) {
    case 0:
    case ETIMEDOUT:
    case EINPROGRESS:
#if EWOULDBLOCK != EINPROGRESS
    // Where the two constants are equal, a second case label with the same value would not
    // compile.
    case EWOULDBLOCK:
#endif
        return "no answer within " + std::to_string(timeoutMs) + " ms";
    case ECONNREFUSED:
        return "connection refused";
    case ECONNRESET:
    case EPIPE:
        return "the connection was closed";
    case EHOSTUNREACH:
    case ENETUNREACH:
        return "no route to the module";
    default:
        return modbus_strerror(error);
    }
}

// Kind::Failed, unlike Kind::Exception, makes Poll close the connection, so it is for replies that
// are missing or cannot be relied on.
InterlockReadOutcome Failed(std::string why) {
    return {InterlockReadOutcome::Kind::Failed, std::move(why)};
}

// Holds one libmodbus context for its whole life and opens and closes the connection on it as the
// poller asks. Settings that cannot be used leave ctx_ null rather than throw; Connect then gives
// the reason, so the fault reaches the log like any other failed connection.
class ModbusTransport final : public InterlockTransport {
  public:
    ModbusTransport(const InterlockSettings& s, std::int32_t replyTimeoutMs)
        : unit_(s.UnitId), replyTimeoutMs_(replyTimeoutMs) {
        // libmodbus takes the address as it is (inet_addr): a name or a typo
        // would become 255.255.255.255. Only a dotted IPv4 address is used.
        if (s.ModbusPort >= 1 && s.ModbusPort <= 65535 && ParseDottedQuad(s.ModbusHost))
            ctx_ = modbus_new_tcp(s.ModbusHost.c_str(), s.ModbusPort);
        if (ctx_ == nullptr) return;
        // The clamp keeps the product within 32 bits and above zero. libmodbus wants whole seconds
        // and a rest below a million: 1500 ms becomes 1 s and 500000 us.
        const auto us = static_cast<std::uint32_t>(std::clamp(replyTimeoutMs, 1, 60'000)) * 1000U;
        // The whole reply within the timeout, not just its first byte; the
        // connection's own handshake waits as long.
        modbus_set_response_timeout(ctx_, us / 1'000'000U, us % 1'000'000U);
        modbus_set_byte_timeout(ctx_, 0, 0);
    }
    ~ModbusTransport() override {
        if (ctx_ == nullptr) return;
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    // The destructor frees ctx_, so a copy would free the same context twice.
    ModbusTransport(const ModbusTransport&) = delete;
    ModbusTransport& operator=(const ModbusTransport&) = delete;

    // Returns an empty string on success, otherwise the reason. The unit is checked here, which
    // lets Read put it in a single byte without loss.
    std::string Connect() override {
        if (ctx_ == nullptr)
            return "ModbusHost is not an IPv4 address, or ModbusPort not 1 to 65535";
        if (unit_ < 0 || unit_ > 255) return "the unit id is not 0 to 255";
        // Cleared so that a failure which sets no errno reaches FailureText as 0 and not as some
        // older error.
        errno = 0;
        if (modbus_connect(ctx_) == 0) return {};
        // Saved first, because closing the socket may change errno.
        const int error = errno;
        modbus_close(ctx_);
        // A connection still in progress at the reply timeout is given up
        // with errno as the socket left it.
        return FailureText(error, replyTimeoutMs_);
    }

    void Close() override {
        if (ctx_ != nullptr) modbus_close(ctx_);
    }

    // Needs a successful Connect before it, as ctx_ is not tested here, and room for count values
    // in bits. Addresses and counts go high byte first: first 300 is sent as 0x01 0x2C. libmodbus
    // puts the MBAP header in front of these six bytes.
    InterlockReadOutcome Read(int first, int count, std::span<std::uint8_t> bits) override {
        // Sent raw and checked here: libmodbus does not look at the unit of
        // a TCP reply, and a gateway's other unit must not pass for ours.
        const std::uint8_t request[] = {
            static_cast<std::uint8_t>(unit_),      ReadDiscreteInputs,
            static_cast<std::uint8_t>(first >> 8), static_cast<std::uint8_t>(first & 0xFF),
            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count & 0xFF)};
        // An errno still 0 after a failed receive is reported as a missing reply, so no older
        // value may remain.
        errno = 0;
        if (modbus_send_raw_request(ctx_, request, static_cast<int>(sizeof request)) < 0)
            return Failed(FailureText(errno, replyTimeoutMs_));
        std::array<std::uint8_t, MODBUS_TCP_MAX_ADU_LENGTH> reply{};
        const int n = modbus_receive_confirmation(ctx_, reply.data());
        if (n < 0) {
            if (errno == ETIMEDOUT || errno == 0)
                return Failed("no reply within " + std::to_string(replyTimeoutMs_) + " ms");
            return Failed(FailureText(errno, replyTimeoutMs_));
        }
        return DecodeDiscreteInputsReply({reply.data(), static_cast<std::size_t>(n)}, unit_, count,
                                         bits);
    }

  private:
    modbus_t* ctx_ = nullptr;
    int unit_;
    std::int32_t replyTimeoutMs_;
};

} // namespace

// Covers the usable addresses with as few requests as a sorted pass allows, none wider than
// InterlockMaxSpan. If that limit is above 3, addresses 7, 4 and 7 give one span with First 4 and
// Count 4: the gap is read along, and the duplicate sets the same Count again. Without a usable
// address the result is empty.
std::vector<InterlockSpan> InterlockSpans(const InterlockSettings& settings) {
    std::vector<int> addresses;
    for (const auto& a : settings.Address)
        if (const auto usable = UsableAddress(a)) addresses.push_back(*usable);
    // The pass below compares only with the last span, which works only in ascending order.
    std::sort(addresses.begin(), addresses.end());
    std::vector<InterlockSpan> spans;
    for (const int a : addresses) {
        if (!spans.empty() && a < spans.back().First + InterlockMaxSpan) {
            spans.back().Count = a - spans.back().First + 1;
            continue;
        }
        spans.push_back({a, 1});
    }
    return spans;
}

// Checks a whole reply, header included, before it writes anything to bits, so a refused reply
// leaves them unchanged. On success each of the first count entries is 0 or 1.
InterlockReadOutcome DecodeDiscreteInputsReply(std::span<const std::uint8_t> adu, int unit,
                                               int count, std::span<std::uint8_t> bits) {
    using Kind = InterlockReadOutcome::Kind;
    // Nine bytes are the header, the function and one more byte; an exception reply is exactly
    // that long, so adu[7] and adu[8] can be read from here on.
    if (adu.size() < HeaderBytes + 2) return Failed("a reply too short to read");
    if (adu[2] != 0 || adu[3] != 0) return Failed("a reply that is not Modbus");
    // The length field counts what follows it, from the unit on, hence the 6 bytes taken off: a
    // reply for 4 inputs has 10 bytes and says 4.
    if (((std::size_t{adu[4]} << 8U) | adu[5]) != adu.size() - 6)
        return Failed("a reply whose length does not add up");
    if (adu[6] != unit)
        return Failed("a reply from unit " + std::to_string(adu[6]) + ", not unit " +
                      std::to_string(unit));
    const std::uint8_t function = adu[7];
    // An exception reply repeats the function with its top bit set, 0x82 here, and carries the
    // code where the byte count would be.
    if (function == (ReadDiscreteInputs | 0x80U)) {
        const int code = adu[8];
        return {Kind::Exception,
                "exception reply " + std::to_string(code) + " (" + ExceptionName(code) + ")"};
    }
    if (function != ReadDiscreteInputs)
        return Failed("a reply to function " + std::to_string(function));
    // Rounded up to whole bytes: 8 inputs need 1, 9 need 2.
    const auto bytes = static_cast<std::size_t>((count + 7) / 8);
    if (count < 1 || bits.size() < static_cast<std::size_t>(count) || adu[8] != bytes ||
        adu.size() != HeaderBytes + 2 + bytes)
        return Failed("a reply with " + std::to_string(adu[8]) + " bytes of inputs for " +
                      std::to_string(count) + " inputs");
    // Inputs are packed lowest bit first: input 10 is bit 2 of the second data byte, adu[10].
    for (int i = 0; i < count; ++i)
        bits[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>((adu[HeaderBytes + 2 + static_cast<std::size_t>(i / 8)] >>
                                       static_cast<unsigned>(i % 8)) &
                                      1U);
    return {Kind::Read, {}};
}

InterlockPoller::InterlockPoller(const InterlockSettings& settings, InterlockTransport& transport,
                                 InterlockPollTiming timing)
    : transport_(transport), timing_(timing), spans_(InterlockSpans(settings)) {
    // An input with an address out of range is marked in neverClosed_, while one without an
    // address stays unmarked; Poll lets the first always read open and the second closed.
    for (std::size_t i = 0; i < InterlockInputCount; ++i) {
        address_[i] = UsableAddress(settings.Address[i]);
        if (settings.Address[i] && !address_[i])
            neverClosed_ = static_cast<std::uint8_t>(neverClosed_ | (1U << i));
    }
    // One buffer, as large as the widest span, serves all the reads.
    int most = 0;
    for (const auto& s : spans_)
        most = std::max(most, s.Count);
    bits_.assign(static_cast<std::size_t>(most), 0);
}

// Builds the module-down poll. Change and Why are filled in only on the step into Down, so a
// module that stays away is reported once; everUp_ tells one that was lost from one that never
// answered.
InterlockPoll InterlockPoller::Down(std::string why) {
    InterlockPoll poll; // module down, every input open
    if (link_ != Link::Down) {
        poll.Change = everUp_ ? InterlockLinkChange::Lost : InterlockLinkChange::NotReached;
        poll.Why = std::move(why);
    }
    link_ = Link::Down;
    return poll;
}

// One round: connect if needed, read every span, combine the bits. The reading counts only if all
// spans were read; one that fails discards what the earlier ones gave and the poll is Down.
InterlockPoll InterlockPoller::Poll(std::int64_t nowUs) {
    if (!originUs_) originUs_ = nowUs;
    if (!connected_) {
        // The wait runs from the last attempt, not from the loss, so a connection that held longer
        // than ReconnectUs is retried at the next poll. The empty reason is never shown, since
        // whatever cleared connected_ has already set the link Down.
        if (lastAttemptUs_ && nowUs - *lastAttemptUs_ < timing_.ReconnectUs) return Down({});
        lastAttemptUs_ = nowUs;
        ++attempts_;
        std::string why = transport_.Connect();
        if (!why.empty()) return Down(std::move(why));
        connected_ = true;
    }
    // Inputs not watched read closed; a watched one whose address cannot
    // be asked for never does.
    auto closed = static_cast<std::uint8_t>(AllInterlocksClosed & ~neverClosed_);
    // Bits are only ever cleared from here on. With Gate out of range closed starts as 1101 in
    // binary, and Occupancy reading 0 makes it 1001.
    for (const InterlockSpan& span : spans_) {
        const InterlockReadOutcome r = transport_.Read(span.First, span.Count, bits_);
        if (r.Result != InterlockReadOutcome::Kind::Read) {
            // A failed read drops the connection, and with it a late reply that could be taken for
            // the answer to the next request. An exception reply is a proper answer, so the
            // connection stays open for the next poll.
            if (r.Result == InterlockReadOutcome::Kind::Failed) {
                transport_.Close();
                connected_ = false;
            }
            return Down(r.Why);
        }
        // Every input is looked at for each span, so two inputs set to the same address both get
        // its value.
        for (std::size_t i = 0; i < InterlockInputCount; ++i) {
            if (!address_[i] || *address_[i] < span.First ||
                *address_[i] >= span.First + span.Count)
                continue;
            if (bits_[static_cast<std::size_t>(*address_[i] - span.First)] == 0)
                closed = static_cast<std::uint8_t>(closed & ~(1U << i));
        }
    }
    InterlockPoll poll;
    poll.Reading = {true, closed};
    if (link_ != Link::Up)
        poll.Change = everUp_ ? InterlockLinkChange::AnswersAgain : InterlockLinkChange::Answers;
    link_ = Link::Up;
    everUp_ = true;
    return poll;
}

// The next point of the grid that starts at the first poll, always later than nowUs unless that is
// before the origin. With origin 1000 and a period of 20000, 45000 gives 61000. Points missed
// during a slow poll are skipped, not made up for, and the delay does not shift the grid.
std::int64_t InterlockPoller::NextUs(std::int64_t nowUs) const {
    const std::int64_t origin = originUs_.value_or(nowUs);
    if (nowUs < origin) return origin;
    return origin + ((nowUs - origin) / timing_.PeriodUs + 1) * timing_.PeriodUs;
}

std::unique_ptr<InterlockTransport> MakeModbusTransport(const InterlockSettings& settings,
                                                        std::int32_t replyTimeoutMs) {
    return std::make_unique<ModbusTransport>(settings, replyTimeoutMs);
}

std::string InterlockModuleName(const InterlockSettings& settings) {
    return settings.ModbusHost + ":" + std::to_string(settings.ModbusPort) + " unit " +
           std::to_string(settings.UnitId);
}

// Uses the Modbus transport; the other constructor takes any transport and starts the thread.
InterlockModule::InterlockModule(const InterlockSettings& settings, InterlockMailbox& mailbox,
                                 std::function<void()> changed, InterlockPollTiming timing)
    : InterlockModule(settings, MakeModbusTransport(settings, timing.ReplyTimeoutMs), mailbox,
                      std::move(changed), timing) {}

// The mailbox is held by reference and must outlive this object, as must whatever changed refers
// to; changed is called on the helper thread.
InterlockModule::InterlockModule(InterlockSettings settings,
                                 std::unique_ptr<InterlockTransport> transport,
                                 InterlockMailbox& mailbox, std::function<void()> changed,
                                 InterlockPollTiming timing)
    : settings_(std::move(settings)), timing_(timing), transport_(std::move(transport)),
      mailbox_(mailbox), changed_(std::move(changed)) {
    // Started in the body, when all members are initialised, because Loop uses them at once.
    thread_ = std::thread([this] { Loop(); });
}

InterlockModule::~InterlockModule() {
    {
        // Set under the lock so that Loop cannot test stop_, miss the change and then sleep past
        // the notification.
        const std::lock_guard guard(lock_);
        stop_ = true;
    }
    stopRequested_.notify_all();
    // Waits for a poll in progress, which may take as long as its connection and reply timeouts.
    thread_.join();
}

void InterlockModule::Loop() {
    BecomeHelperThread("kestrel-interlock");
    const std::string name = InterlockModuleName(settings_);
    for (std::size_t i = 0; i < InterlockInputCount; ++i) {
        const auto& a = settings_.Address[i];
        if (a && !UsableAddress(a))
            qCWarning(NetLog,
                      "interlock %s: discrete input %d is not 0 to 65535: it always reads open",
                      InputKey(i), *a);
    }
    InterlockPoller poller(settings_, *transport_, timing_);
    std::optional<InterlockReading> last;
    while (true) {
        const InterlockPoll poll = poller.Poll(MonotonicUs());
        // Posted before changed_ runs, so that whoever it wakes finds this reading. Unchanged and
        // module-down readings are posted too, each with a new sequence number.
        mailbox_.Post(poll.Reading);
        // The session takes a reading with every output tick anyway, which
        // keeps it fresh; only a change is worth waking it for.
        if (poll.Reading != last && changed_) changed_();
        // Empty before the first round, so the first reading always counts as a change.
        last = poll.Reading;
        switch (poll.Change) {
        case InterlockLinkChange::None:
            break;
        case InterlockLinkChange::Answers:
            qCInfo(NetLog, "interlock module %s answers: its inputs are read every %lld ms",
                   name.c_str(), static_cast<long long>(timing_.PeriodUs / 1000));
            break;
        case InterlockLinkChange::AnswersAgain:
            qCInfo(NetLog, "interlock module %s answers again", name.c_str());
            break;
        case InterlockLinkChange::NotReached:
            qCWarning(NetLog,
                      "interlock module %s not reached (%s): every interlock reads open; trying "
                      "again every second",
                      name.c_str(), poll.Why.c_str());
            break;
        case InterlockLinkChange::Lost:
            qCWarning(NetLog,
                      "interlock module %s lost (%s): every interlock reads open; trying again "
                      "every second",
                      name.c_str(), poll.Why.c_str());
            break;
        }
        const std::int64_t nextUs = poller.NextUs(MonotonicUs());
        // The microseconds are taken as a steady_clock time as they are, so MonotonicUs must count
        // from the same epoch.
        const auto deadline = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::microseconds(nextUs)));
        std::unique_lock guard(lock_);
        // True only when a stop was asked for; at the deadline it is false and the next poll
        // begins. lock_ is held for this wait and never during a poll.
        if (stopRequested_.wait_until(guard, deadline, [this] { return stop_.load(); })) break;
    }
    transport_->Close();
}

} // namespace kestrel
