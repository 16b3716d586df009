#pragma once
// The console's log lines into the journal with fields of their own, when
// its standard error is a journal stream (a systemd unit, or a desktop
// session that hands its programs' output to the journal):
//   PRIORITY, MESSAGE, KESTREL_CATEGORY, KESTREL_SEAT, CODE_FILE, CODE_LINE,
//   CODE_FUNC, SYSLOG_IDENTIFIER
// so that `journalctl -p warning KESTREL_SEAT=seat-07` finds one seat's
// problems. On a terminal, or with the output in a file, nothing changes:
// the lines go to standard error as they always did.
//
// sd_journal_send() writes to a blocking datagram socket: a journal that
// does not keep up would hold up whichever thread logs, the session's
// real-time one included. So a log call only copies its line into a free
// slot of a fixed ring (no lock, no allocation; one non-blocking wake-up of
// the journal's thread) and a thread of normal priority sends. With every
// slot taken the line is counted instead, and the journal's thread says how
// many were lost once it catches up.
#include <QStringView>
#include <QtGlobal>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kestrel {

struct JournalRecord {
    int Priority = 6; // syslog's: 3 error, 4 warning, 6 info, 7 debug
    std::string_view Message;
    std::string_view Category;
    std::string_view Seat;
    std::string_view File; // empty where Qt gives none
    int Line = 0;
    std::string_view Function;
    std::string_view Identifier;
};

// Where the records go: sd_journal_send in service, fakes in tests.
class JournalSink {
  public:
    virtual ~JournalSink() = default;
    // May block.
    virtual void Send(const JournalRecord& record) = 0;
};

std::unique_ptr<JournalSink> MakeSystemdJournalSink();

// Whether JOURNAL_STREAM's value ("device:inode", as systemd sets it) names
// this device and inode: then a stream on them is the journal's.
bool JournalStreamMatches(const char* value, dev_t device, ino_t inode) noexcept;
// Whether standard error is connected to the journal.
bool StderrIsJournal() noexcept;

// syslog's priority for a Qt message type.
int JournalPriority(QtMsgType type) noexcept;

class JournalLog {
  public:
    static constexpr std::size_t Capacity = 256; // a power of two
    static constexpr std::size_t MessageBytes = 2048;
    static constexpr std::size_t CategoryBytes = 64;
    static constexpr std::size_t FileBytes = 192;
    static constexpr std::size_t FunctionBytes = 192;

    JournalLog(std::unique_ptr<JournalSink> sink, std::string seat, std::string identifier);
    // Takes Qt's messages back if it had them, sends what is queued and ends
    // its thread; a thread held in a send for more than a second is left to
    // the process's end rather than holding up the close.
    ~JournalLog();
    JournalLog(const JournalLog&) = delete;
    JournalLog& operator=(const JournalLog&) = delete;

    // Any thread; never blocks and never allocates. A message longer than
    // MessageBytes is cut between characters and ends in "…". False when
    // every slot was taken: the line is counted in Dropped().
    bool Push(int priority, std::string_view category, const char* file, int line,
              const char* function, QStringView message) noexcept;
    std::uint64_t Dropped() const noexcept;
    // Records handed to the sink, the count of dropped lines included.
    std::uint64_t Sent() const noexcept;

    // Makes this the receiver of every Qt message (qInstallMessageHandler).
    void Install();

  private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
    bool installed_ = false;
};

// When standard error is the journal: a JournalLog on sd_journal_send,
// installed, whose seat is the settings file's (SeatNameOf). Null otherwise.
std::unique_ptr<JournalLog> ConnectLogToJournal(const std::string& settingsPath,
                                                std::string identifier);

} // namespace kestrel
