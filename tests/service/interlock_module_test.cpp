// Reading the interlock module: which inputs one request covers, what a
// reply is worth, the poller's schedule and its account of the link in
// virtual time, and the reader's thread against kestrel-io-module on
// loopback, one fault at a time and back.
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/interlock_module.h"
#include "service/log_categories.h"

namespace kestrel {
namespace {

using Kind = InterlockReadOutcome::Kind;

InterlockSettings Watching(std::optional<std::int32_t> restraint, std::optional<std::int32_t> gate,
                           std::optional<std::int32_t> occupancy,
                           std::optional<std::int32_t> localStop) {
    InterlockSettings s;
    s.Enabled = true;
    s.ModbusHost = "127.0.0.1";
    s.Address = {restraint, gate, occupancy, localStop};
    return s;
}

TEST(InterlockSpans, OneRequestCoversAddressesCloseTogether) {
    struct Case {
        InterlockSettings Settings;
        std::vector<InterlockSpan> Spans;
    };
    const Case cases[] = {
        {Watching({}, {}, {}, {}), {}},
        {Watching(3, 0, 2, 1), {{0, 4}}},
        {Watching(7, {}, {}, 12), {{7, 6}}},
        {Watching(0, 1999, {}, {}), {{0, 2000}}},
        {Watching(0, 2000, {}, {}), {{0, 1}, {2000, 1}}},
        {Watching(65535, 5, 5, {}), {{5, 1}, {65535, 1}}},
        // Such inputs are never asked for: they read open.
        {Watching(-1, 65536, 9, {}), {{9, 1}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InterlockSpans(c.Settings), c.Spans);
}

// A reply for 10 inputs from unit 1: inputs 0, 2 and 9 read 1.
std::vector<std::uint8_t> Reply() {
    return {0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x02, 0x05, 0x02};
}

TEST(DecodeDiscreteInputsReply, TakesOnlyAProperReplyFromTheUnit) {
    std::vector<std::uint8_t> bits(10, 9);
    ASSERT_EQ(DecodeDiscreteInputsReply(Reply(), 1, 10, bits).Result, Kind::Read);
    EXPECT_EQ(bits, (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 0, 1}));

    struct Case {
        const char* What;
        std::vector<std::uint8_t> Adu;
        Kind Result;
        std::string Why;
    };
    auto with = [](std::size_t at, std::uint8_t value) {
        auto r = Reply();
        r[at] = value;
        return r;
    };
    auto shorter = Reply();
    shorter.pop_back();
    const Case cases[] = {
        {"another unit", with(6, 2), Kind::Failed, "a reply from unit 2, not unit 1"},
        {"an exception",
         {0x00, 0x07, 0x00, 0x00, 0x00, 0x03, 0x01, 0x82, 0x04},
         Kind::Exception,
         "exception reply 4 (server device failure)"},
        {"another function", with(7, 0x01), Kind::Failed, "a reply to function 1"},
        {"not Modbus", with(3, 1), Kind::Failed, "a reply that is not Modbus"},
        {"a length that is not the reply's", with(5, 6), Kind::Failed,
         "a reply whose length does not add up"},
        {"too few bytes of inputs", with(8, 1), Kind::Failed,
         "a reply with 1 bytes of inputs for 10 inputs"},
        {"a byte missing", shorter, Kind::Failed, "a reply whose length does not add up"},
        {"a header alone",
         {0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02},
         Kind::Failed,
         "a reply too short to read"},
    };
    for (const Case& c : cases) {
        const InterlockReadOutcome r = DecodeDiscreteInputsReply(c.Adu, 1, 10, bits);
        EXPECT_EQ(r.Result, c.Result) << c.What;
        EXPECT_EQ(r.Why, c.Why) << c.What;
    }
}

// The module as the poller sees it, scripted by the test.
struct ScriptedModule final : InterlockTransport {
    std::string Refusal;      // what Connect says; empty: it connects
    Kind Answer = Kind::Read; // what every request comes to
    std::vector<std::uint8_t> In = std::vector<std::uint8_t>(16, 1);
    int Connects = 0;
    int Closes = 0;
    std::vector<InterlockSpan> Requests;

    std::string Connect() override {
        ++Connects;
        return Refusal;
    }
    void Close() override { ++Closes; }
    InterlockReadOutcome Read(int first, int count, std::span<std::uint8_t> bits) override {
        Requests.push_back({first, count});
        if (Answer != Kind::Read) return {Answer, "scripted"};
        for (int i = 0; i < count; ++i)
            bits[static_cast<std::size_t>(i)] = In[static_cast<std::size_t>(first + i)];
        return {Kind::Read};
    }
};

constexpr std::int64_t Ms = 1000;

TEST(InterlockPoller, EachInputReadsItsOwnAddressAndTheUnwatchedReadClosed) {
    ScriptedModule m;
    InterlockPoller p(Watching(3, 0, {}, 9), m);
    m.In[3] = 0; // the restraint open
    m.In[2] = 0; // not watched
    const InterlockPoll poll = p.Poll(0);
    EXPECT_EQ(m.Requests, (std::vector<InterlockSpan>{{0, 10}}));
    EXPECT_EQ(poll.Reading,
              (InterlockReading{
                  true, static_cast<std::uint8_t>(AllInterlocksClosed &
                                                  ~InterlockBit(InterlockInput::Restraint))}));
    EXPECT_EQ(poll.Change, InterlockLinkChange::Answers);

    m.In[3] = 1;
    m.In[9] = 0; // the local stop's wire cut
    EXPECT_EQ(p.Poll(20 * Ms).Reading,
              (InterlockReading{
                  true, static_cast<std::uint8_t>(AllInterlocksClosed &
                                                  ~InterlockBit(InterlockInput::LocalStop))}));
}

TEST(InterlockPoller, AnInputAtAnAddressThatCannotBeAskedForNeverReadsClosed) {
    ScriptedModule m;
    InterlockPoller p(Watching(0, 70'000, {}, {}), m);
    EXPECT_EQ(
        p.Poll(0).Reading,
        (InterlockReading{true, static_cast<std::uint8_t>(AllInterlocksClosed &
                                                          ~InterlockBit(InterlockInput::Gate))}));
}

// Polled every 20 ms for 5 s: a module that refuses is tried once a second,
// told once; it answers, is lost (a timeout closes the connection), is
// tried again no sooner than a second after the last try, and answers again.
TEST(InterlockPoller, ReconnectsAtMostOnceASecondAndTellsTheLossAndTheReturnOnce) {
    ScriptedModule m;
    m.Refusal = "Connection refused";
    InterlockPoller p(Watching(0, 1, 2, 3), m);
    std::vector<std::pair<std::int64_t, InterlockLinkChange>> told;
    std::vector<std::int64_t> upAt;
    for (std::int64_t t = 0; t < 5000 * Ms; t = p.NextUs(t)) {
        if (t > 2000 * Ms) m.Refusal.clear(); // listening again, just after a try
        m.Answer = t >= 3500 * Ms && t < 3600 * Ms ? Kind::Failed : Kind::Read;
        const InterlockPoll poll = p.Poll(t);
        if (poll.Change != InterlockLinkChange::None) told.emplace_back(t / Ms, poll.Change);
        if (poll.Reading.ModuleUp) {
            upAt.push_back(t);
            EXPECT_EQ(poll.Reading.ClosedBits, AllInterlocksClosed);
        } else {
            EXPECT_EQ(poll.Reading.ClosedBits, 0);
        }
    }
    using C = InterlockLinkChange;
    EXPECT_EQ(
        told,
        (std::vector<std::pair<std::int64_t, C>>{
            {0, C::NotReached}, {3000, C::Answers}, {3500, C::Lost}, {4000, C::AnswersAgain}}));
    // Tries at 0, 1, 2 (refused), 3 (connected) and 4: the loss at 3.5
    // waits for a second after the try at 3.
    EXPECT_EQ(m.Connects, 5);
    EXPECT_EQ(m.Closes, 1);
    EXPECT_EQ(upAt.front(), 3000 * Ms);
}

TEST(InterlockPoller, AnExceptionReplyKeepsTheConnectionAndAnythingElseClosesIt) {
    ScriptedModule m;
    InterlockPoller p(Watching(0, {}, {}, {}), m);
    ASSERT_TRUE(p.Poll(0).Reading.ModuleUp);
    m.Answer = Kind::Exception;
    const InterlockPoll lost = p.Poll(20 * Ms);
    EXPECT_EQ(lost.Reading, InterlockReading{});
    EXPECT_EQ(lost.Change, InterlockLinkChange::Lost);
    EXPECT_EQ(lost.Why, "scripted");
    EXPECT_TRUE(p.Connected());
    EXPECT_EQ(p.Poll(40 * Ms).Change, InterlockLinkChange::None);
    EXPECT_EQ(m.Requests.size(), 3U); // asked again at once, no new connection
    m.Answer = Kind::Read;
    EXPECT_EQ(p.Poll(60 * Ms).Change, InterlockLinkChange::AnswersAgain);
    m.Answer = Kind::Failed;
    p.Poll(80 * Ms);
    EXPECT_FALSE(p.Connected());
    EXPECT_EQ(m.Closes, 1);
    EXPECT_EQ(m.Connects, 1);
}

TEST(InterlockPoller, TurnsKeepToTheirDeadlinesAndDropWhatTheyOverran) {
    ScriptedModule m;
    InterlockPoller p(Watching(0, {}, {}, {}), m);
    p.Poll(1000);
    EXPECT_EQ(p.NextUs(1000), 21'000);
    EXPECT_EQ(p.NextUs(20'999), 21'000);
    EXPECT_EQ(p.NextUs(21'000), 41'000);
    // A turn that took a reply timeout: the next deadline after it.
    EXPECT_EQ(p.NextUs(125'000), 141'000);
}

// ---- the reader's thread against kestrel-io-module on loopback ----

// The reader's log lines, from whichever thread.
class LogCapture {
  public:
    LogCapture() {
        std::lock_guard g(Lock());
        Lines().clear();
        previous_ = qInstallMessageHandler(&Handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    int Count(const QString& part) const {
        std::lock_guard g(Lock());
        int n = 0;
        for (const QString& l : Lines())
            n += l.contains(part) ? 1 : 0;
        return n;
    }

  private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static QStringList& Lines() {
        static QStringList l;
        return l;
    }
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard g(Lock());
        Lines().append(text);
    }
    QtMessageHandler previous_ = nullptr;
};

class Peer {
  public:
    explicit Peer(const QStringList& args) {
        process_.start(QStringLiteral(KESTREL_IO_MODULE),
                       QStringList{"--bind", "127.0.0.1", "--port", "0", "--duration", "60"} +
                           args);
        EXPECT_TRUE(process_.waitForStarted());
        process_.setReadChannel(QProcess::StandardError);
        const QRegularExpression listening("listening on [0-9.]+:(\\d+)");
        QByteArray err;
        while (port_ == 0 && process_.waitForReadyRead(5000)) {
            err += process_.readAllStandardError();
            const auto m = listening.match(QString::fromUtf8(err));
            if (m.hasMatch()) port_ = m.captured(1).toInt();
        }
    }
    ~Peer() {
        process_.kill();
        process_.waitForFinished();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int Port() const { return port_; }
    void Say(const char* line) {
        process_.write(QByteArray(line) + '\n');
        process_.waitForBytesWritten();
    }
    void Kill() {
        process_.kill();
        process_.waitForFinished();
    }

  private:
    QProcess process_;
    int port_ = 0;
};

// Until the newest reading is `want`, or 3 s.
bool Reads(const InterlockMailbox& box, const InterlockReading& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        if (box.Latest() == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The reader posts a reading before it logs what that reading told: a line
// is waited for as a reading is.
bool Logged(const LogCapture& log, const QString& part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        if (log.Count(part) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

constexpr InterlockReading AllClosed{true, AllInterlocksClosed};
constexpr InterlockReading Lost{false, 0};
// Quicker reconnects than the product's, so that the suite stays short.
constexpr InterlockPollTiming Quick{20'000, 100, 200'000};

InterlockSettings AtPeer(int port) {
    InterlockSettings s = Watching(0, 1, 2, 3);
    s.ModbusPort = port;
    return s;
}

TEST(InterlockModule, ReadsTheModulesInputsAsTheyChange) {
    Peer peer({});
    ASSERT_NE(peer.Port(), 0);
    InterlockMailbox box;
    std::atomic<int> rings{0};
    InterlockModule module(
        AtPeer(peer.Port()), box, [&rings] { ++rings; }, Quick);
    ASSERT_TRUE(Reads(box, AllClosed));
    peer.Say("set 2 0");
    EXPECT_TRUE(
        Reads(box, {true, static_cast<std::uint8_t>(AllInterlocksClosed &
                                                    ~InterlockBit(InterlockInput::Occupancy))}));
    peer.Say("set 2 1");
    EXPECT_TRUE(Reads(box, AllClosed));
    // Woken for the first reading and each change, not for every poll.
    EXPECT_GE(rings.load(), 3);
    EXPECT_LT(rings.load(), 10);
}

TEST(InterlockModule, EachFaultReadsAsTheModuleLostAndItsEndAsItsReturn) {
    for (const char* fault : {"refuse", "silent", "exception", "wrong-unit", "late"}) {
        SCOPED_TRACE(fault);
        Peer peer({});
        ASSERT_NE(peer.Port(), 0);
        const LogCapture log;
        InterlockMailbox box;
        InterlockModule module(AtPeer(peer.Port()), box, {}, Quick);
        ASSERT_TRUE(Reads(box, AllClosed));
        peer.Say((std::string("fault ") + fault).c_str());
        EXPECT_TRUE(Reads(box, Lost));
        // Stays lost a while: a late reply does not pass for the next one's.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(box.Latest(), Lost);
        peer.Say("fault none");
        EXPECT_TRUE(Reads(box, AllClosed));
        EXPECT_TRUE(Logged(log, "answers again"));
        EXPECT_EQ(log.Count("lost ("), 1);
        EXPECT_EQ(log.Count("answers again"), 1);
    }
}

TEST(InterlockModule, ARefusingModuleIsTriedAgainUntilItListens) {
    // A port the system gave and took back: nothing listens on it.
    Peer probe({});
    const int port = probe.Port();
    probe.Kill();
    const LogCapture log;
    InterlockMailbox box;
    InterlockModule module(AtPeer(port), box, {}, Quick);
    EXPECT_TRUE(Reads(box, Lost));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(log.Count("not reached (connection refused)"), 1);
    Peer back({"--port", QString::number(port)});
    ASSERT_EQ(back.Port(), port);
    EXPECT_TRUE(Reads(box, AllClosed));
    EXPECT_TRUE(Logged(log, "answers:"));
    EXPECT_EQ(log.Count("answers:"), 1);
}

TEST(InterlockModule, AnAddressThatIsNotIPv4IsNeverAsked) {
    for (const char* host : {"", "module.local", "192.168.15", "192.168.15.300"}) {
        InterlockSettings s = AtPeer(502);
        s.ModbusHost = host;
        const auto transport = MakeModbusTransport(s, 100);
        EXPECT_EQ(transport->Connect(),
                  "ModbusHost is not an IPv4 address, or ModbusPort not 1 to 65535")
            << host;
    }
}

TEST(InterlockModule, AModuleThatDiesIsLost) {
    auto peer = std::make_unique<Peer>(QStringList{});
    InterlockMailbox box;
    InterlockModule module(AtPeer(peer->Port()), box, {}, Quick);
    ASSERT_TRUE(Reads(box, AllClosed));
    peer->Kill();
    EXPECT_TRUE(Reads(box, Lost));
}

} // namespace
} // namespace kestrel
