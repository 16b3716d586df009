// The log lines' way into the journal: the fields every line carries, a line
// cut between characters, a full ring counting instead of waiting, and a
// journal that reads nothing (a real datagram socket) costing a logging
// thread nothing but the copy.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/journal_log.h"
#include "service/log_categories.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

struct Copied {
    int Priority = 0;
    std::string Message, Category, Seat, File, Function, Identifier;
    int Line = 0;
};

// Keeps what it is given; can be told to hold every send until opened.
class FakeJournal final : public JournalSink {
  public:
    void Send(const JournalRecord& r) override {
        std::unique_lock lock(lock_);
        opened_.wait(lock, [this] { return open_; });
        got_.push_back({r.Priority, std::string(r.Message), std::string(r.Category),
                        std::string(r.Seat), std::string(r.File), std::string(r.Function),
                        std::string(r.Identifier), r.Line});
    }
    void Hold() {
        std::lock_guard lock(lock_);
        open_ = false;
    }
    void Open() {
        {
            std::lock_guard lock(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }
    std::vector<Copied> Got() {
        std::lock_guard lock(lock_);
        return got_;
    }

  private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = true;
    std::vector<Copied> got_;
};

// Waits (bounded) for the journal's thread to have sent n records; what is
// waited for is another thread's progress, not a time.
bool SentAtLeast(const JournalLog& log, std::uint64_t n) {
    for (int i = 0; i < 1000 && log.Sent() < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return log.Sent() >= n;
}

TEST(JournalStream, MatchesOnlyItsOwnDeviceAndInode) {
    struct Case {
        const char* Value;
        bool Matches;
    };
    const Case cases[] = {
        {"8:1234", true},   {"8:1235", false},  {"9:1234", false}, {"8:", false},
        {":1234", false},   {"8:1234x", false}, {"8;1234", false}, {"", false},
        {"-8:1234", false}, {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JournalStreamMatches(c.Value, 8, 1234), c.Matches)
            << (c.Value ? c.Value : "null");
}

// A terminal keeps its lines as they are; a journal stream on stderr gets
// the fields.
TEST(JournalStream, ConnectedOnlyWhenStderrIsTheJournal) {
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_EQ(ConnectLogToJournal("/nonexistent", "kestrel"), nullptr);
    struct stat st {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &st), 0);
    const std::string stream = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                               std::to_string(static_cast<unsigned long long>(st.st_ino));
    ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
    EXPECT_TRUE(StderrIsJournal());
    EXPECT_NE(ConnectLogToJournal("/nonexistent", "kestrel"), nullptr);
    ::unsetenv("JOURNAL_STREAM");
}

TEST(JournalLog, EveryLineCarriesItsFields) {
    auto* fake = new FakeJournal;
    JournalLog log(std::unique_ptr<JournalSink>(fake), "seat-07", "kestrel");
    log.Install();
    const int line = __LINE__ + 1;
    qCWarning(NetLog, "frames cannot leave for %s", "192.168.15.255:7408");
    qCInfo(CoreLog, "ramp landed");
    qCCritical(ConsoleLog, "座位 %d", 7);
    ASSERT_TRUE(SentAtLeast(log, 3));
    const std::vector<Copied> got = fake->Got();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Priority, 4);
    EXPECT_EQ(got[0].Message, "frames cannot leave for 192.168.15.255:7408");
    EXPECT_EQ(got[0].Category, "kestrel.net");
    EXPECT_EQ(got[0].Seat, "seat-07");
    EXPECT_EQ(got[0].Identifier, "kestrel");
    EXPECT_EQ(got[0].File, "tests/service/journal_log_test.cpp");
    EXPECT_EQ(got[0].Line, line);
    EXPECT_NE(got[0].Function.find("EveryLineCarriesItsFields"), std::string::npos)
        << got[0].Function;
    EXPECT_EQ(got[1].Priority, 6);
    EXPECT_EQ(got[1].Category, "kestrel.core");
    EXPECT_EQ(got[2].Priority, 3);
    EXPECT_EQ(got[2].Message, "座位 7");
    EXPECT_EQ(log.Dropped(), 0u);
}

TEST(JournalLog, PrioritiesFollowTheMessageTypes) {
    EXPECT_EQ(JournalPriority(QtDebugMsg), 7);
    EXPECT_EQ(JournalPriority(QtInfoMsg), 6);
    EXPECT_EQ(JournalPriority(QtWarningMsg), 4);
    EXPECT_EQ(JournalPriority(QtCriticalMsg), 3);
    EXPECT_EQ(JournalPriority(QtFatalMsg), 2);
}

// A line longer than a slot is cut between characters, with an ellipsis,
// and stays valid UTF-8 whatever it holds (a lone surrogate included).
TEST(JournalLog, ALongLineIsCutBetweenCharacters) {
    auto* fake = new FakeJournal;
    JournalLog log(std::unique_ptr<JournalSink>(fake), "s", "kestrel");
    QString chinese;
    for (int i = 0; i < 1000; ++i)
        chinese += QStringLiteral("座");
    QString emoji;
    for (int i = 0; i < 1000; ++i)
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QString exact(static_cast<qsizetype>(JournalLog::MessageBytes), u'x');
    for (const QString& m : {chinese, emoji, lone, exact})
        ASSERT_TRUE(log.Push(6, "kestrel.core", nullptr, 0, nullptr, m));
    ASSERT_TRUE(SentAtLeast(log, 4));
    const std::vector<Copied> got = fake->Got();
    for (std::size_t i : {0u, 1u}) {
        EXPECT_LE(got[i].Message.size(), JournalLog::MessageBytes);
        EXPECT_TRUE(got[i].Message.ends_with("\xE2\x80\xA6")) << i;
        EXPECT_TRUE(QString::fromUtf8(got[i].Message).isValidUtf16()) << i;
        EXPECT_EQ(QString::fromUtf8(got[i].Message).toUtf8().toStdString(), got[i].Message) << i;
    }
    EXPECT_EQ(got[2].Message, "a\xEF\xBF\xBD"
                              "b");
    EXPECT_EQ(got[3].Message, std::string(JournalLog::MessageBytes, 'x')) << "fits: not cut";
    EXPECT_EQ(got[3].File, "");
    EXPECT_EQ(got[3].Line, 0);
}

// A journal that takes nothing: the ring fills, further lines are counted,
// and once the journal takes them again the count is said in a line of its
// own.
TEST(JournalLog, AFullRingCountsInsteadOfWaiting) {
    auto* fake = new FakeJournal;
    JournalLog log(std::unique_ptr<JournalSink>(fake), "s", "kestrel");
    fake->Hold();
    // The journal's thread holds the first line in its send, still in its
    // slot: the ring takes Capacity lines, not one more.
    for (std::size_t i = 0; i < JournalLog::Capacity + 50; ++i)
        log.Push(4, "kestrel.net", nullptr, 0, nullptr, QString::number(i));
    EXPECT_EQ(log.Dropped(), 50u);
    fake->Open();
    ASSERT_TRUE(SentAtLeast(log, JournalLog::Capacity + 1));
    const std::vector<Copied> got = fake->Got();
    ASSERT_EQ(got.size(), JournalLog::Capacity + 1);
    for (std::size_t i = 0; i < JournalLog::Capacity; ++i)
        ASSERT_EQ(got[i].Message, std::to_string(i));
    EXPECT_EQ(got.back().Message, "50 log lines were lost: the journal did not take them in time");
    EXPECT_EQ(got.back().Priority, 4);
}

// The records as datagrams to a real socket: what sd_journal_send does to
// the journal's, with its blocking send.
class DatagramJournal final : public JournalSink {
  public:
    explicit DatagramJournal(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address_.sun_family = AF_UNIX;
        std::snprintf(address_.sun_path, sizeof address_.sun_path, "%s", path.c_str());
    }
    ~DatagramJournal() override { ::close(fd_); }
    void Send(const JournalRecord& r) override {
        (void)::sendto(fd_, r.Message.data(), r.Message.size(), 0,
                       reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
    }

  private:
    int fd_ = -1;
    sockaddr_un address_{};
};

TEST(JournalLog, AJournalThatReadsNothingCostsALoggingThreadOnlyTheCopy) {
    const fs::path path =
        fs::temp_directory_path() / ("kestrel-journal-" + std::to_string(::getpid()));
    fs::remove(path);
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(journal, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    {
        JournalLog log(std::make_unique<DatagramJournal>(path.string()), "s", "kestrel");
        // Nobody reads: the socket's queue fills and the journal's thread
        // waits in its send; the lines after that find the ring full.
        constexpr int lines = 20'000;
        std::chrono::nanoseconds longest{0};
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < lines; ++i) {
            const auto before = std::chrono::steady_clock::now();
            log.Push(6, "kestrel.core", __FILE__, __LINE__, nullptr,
                     QStringLiteral("a line the journal never reads"));
            longest = std::max(longest, std::chrono::steady_clock::now() - before);
        }
        const auto all = std::chrono::steady_clock::now() - start;
        EXPECT_GT(log.Dropped(), 0u);
        EXPECT_LE(log.Sent() + JournalLog::Capacity + log.Dropped(), lines + 1u);
        // Bounds far above a copy's microseconds, far below a blocked send.
        EXPECT_LT(longest, std::chrono::milliseconds(100));
        EXPECT_LT(all, std::chrono::seconds(2));
        // The journal gone, the blocked send fails and the thread ends.
        ::close(journal);
    }
    fs::remove(path);
}

} // namespace
} // namespace kestrel
