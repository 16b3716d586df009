/*
 * Hands log records to the systemd journal as separate fields, provided standard error is a
 * journal stream. ConnectLogToJournal makes that check first, then gives the sink to a JournalLog
 * and installs it for Qt's messages. From then on Send runs on that log's own thread, where it may
 * block.
 */
#include "service/journal_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#define SD_JOURNAL_SUPPRESS_LOCATION // the fields name the logging call, not this file
#include <systemd/sd-journal.h>

#include "core/settings.h"
#include "service/seat_name.h"

namespace kestrel {

namespace {

class SystemdJournalSink final : public JournalSink {
  public:
    void Send(const JournalRecord& r) override {
        // The views need not end in a zero byte, so each text goes out as %.*s, whose length
        // argument must be an int.
        const auto n = [](std::string_view v) { return static_cast<int>(v.size()); };
        if (r.File.empty())
            (void)::sd_journal_send("MESSAGE=%.*s", n(r.Message), r.Message.data(), "PRIORITY=%d",
                                    r.Priority, "KESTREL_CATEGORY=%.*s", n(r.Category),
                                    r.Category.data(), "KESTREL_SEAT=%.*s", n(r.Seat),
                                    r.Seat.data(), "SYSLOG_IDENTIFIER=%.*s", n(r.Identifier),
                                    r.Identifier.data(), nullptr);
        else
            (void)::sd_journal_send(
                "MESSAGE=%.*s", n(r.Message), r.Message.data(), "PRIORITY=%d", r.Priority,
                "KESTREL_CATEGORY=%.*s", n(r.Category), r.Category.data(), "KESTREL_SEAT=%.*s",
                n(r.Seat), r.Seat.data(), "SYSLOG_IDENTIFIER=%.*s", n(r.Identifier),
                r.Identifier.data(), "CODE_FILE=%.*s", n(r.File), r.File.data(), "CODE_LINE=%d",
                r.Line, "CODE_FUNC=%.*s", n(r.Function), r.Function.data(), nullptr);
    }
};

} // namespace

std::unique_ptr<JournalSink> MakeSystemdJournalSink() {
    return std::make_unique<SystemdJournalSink>();
}

bool StderrIsJournal() noexcept {
    struct stat st {};
    // The variable is inherited even by a process whose standard error was redirected to a file,
    // so its mere presence proves nothing; device and inode must match too. Unset, it gives null,
    // which counts as no match.
    if (::fstat(STDERR_FILENO, &st) != 0) return false;
    return JournalStreamMatches(std::getenv("JOURNAL_STREAM"), st.st_dev, st.st_ino);
}

std::unique_ptr<JournalLog> ConnectLogToJournal(const std::string& settingsPath,
                                                std::string identifier) {
    if (!StderrIsJournal()) return nullptr;
    auto log = std::make_unique<JournalLog>(MakeSystemdJournalSink(),
                                            SeatNameOf(ReadMotionSettings(settingsPath)),
                                            std::move(identifier));
    // Qt's handler now holds this object's address: the caller must keep the returned pointer for
    // as long as logging should reach the journal.
    log->Install();
    return log;
}

} // namespace kestrel
