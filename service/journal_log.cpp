#include "service/journal_log.h"

#include <QString>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "service/helper_thread.h"
#include "service/seat_name.h"
#include "service/wake_signal.h"

namespace kestrel {

namespace {

// Copies text into out (capacity bytes, no terminator), cut at the last
// whole UTF-8 character that fits; returns the length.
std::size_t CopyText(std::string_view text, char* out, std::size_t capacity) noexcept {
    std::size_t n = std::min(text.size(), capacity);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(out, text.data(), n);
    return n;
}

// One character of text from index i on (a surrogate pair is one; a lone
// surrogate becomes U+FFFD), as UTF-8 into b; returns its length and moves
// i past it.
std::size_t NextUtf8(QStringView text, qsizetype& i, std::array<char, 4>& b) noexcept {
    char32_t c = text[i].unicode();
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1].unicode() - 0xDC00u);
        ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
    }
    ++i;
    if (c < 0x80) {
        b[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        b[0] = static_cast<char>(0xC0 | (c >> 6));
        b[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (c >> 12));
        b[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    b[0] = static_cast<char>(0xF0 | (c >> 18));
    b[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// UTF-16 to UTF-8 into a fixed buffer; what does not fit is cut between
// characters and marked with "…". Returns the length.
std::size_t EncodeMessage(QStringView text, char* out, std::size_t capacity) noexcept {
    constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    std::array<char, 4> b{};
    std::size_t whole = 0;
    for (qsizetype i = 0; i < text.size() && whole <= capacity;)
        whole += NextUtf8(text, i, b);
    // Cut: room is kept for the ellipsis.
    const std::size_t room = whole <= capacity ? capacity : capacity - ellipsis.size();
    std::size_t n = 0;
    for (qsizetype i = 0; i < text.size();) {
        const std::size_t len = NextUtf8(text, i, b);
        if (n + len > room) break;
        std::memcpy(out + n, b.data(), len);
        n += len;
    }
    if (whole <= capacity) return n;
    std::memcpy(out + n, ellipsis.data(), ellipsis.size());
    return n + ellipsis.size();
}

// The JournalLog that Qt's messages go to; a function's own, not a global.
std::atomic<JournalLog*>& Receiver() {
    static std::atomic<JournalLog*> receiver{nullptr};
    return receiver;
}
std::atomic<QtMessageHandler>& Previous() {
    static std::atomic<QtMessageHandler> previous{nullptr};
    return previous;
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    JournalLog* log = Receiver().load(std::memory_order_acquire);
    if (log == nullptr) {
        if (const QtMessageHandler previous = Previous().load())
            previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    log->Push(JournalPriority(type), context.category ? context.category : "default", context.file,
              context.line, context.function, message);
    // Qt ends the program after a fatal message: it must reach standard
    // error now, whatever the queue does.
    if (type != QtFatalMsg) return;
    if (const QtMessageHandler previous = Previous().load())
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

bool JournalStreamMatches(const char* value, dev_t device, ino_t inode) noexcept {
    if (value == nullptr) return false;
    const std::string_view v(value);
    const std::size_t colon = v.find(':');
    if (colon == std::string_view::npos) return false;
    std::uint64_t dev = 0, ino = 0;
    const auto [devEnd, devError] = std::from_chars(v.data(), v.data() + colon, dev);
    const auto [inoEnd, inoError] = std::from_chars(v.data() + colon + 1, v.data() + v.size(), ino);
    return devError == std::errc() && devEnd == v.data() + colon && colon > 0 &&
           inoError == std::errc() && inoEnd == v.data() + v.size() && colon + 1 < v.size() &&
           dev == static_cast<std::uint64_t>(device) && ino == static_cast<std::uint64_t>(inode);
}

int JournalPriority(QtMsgType type) noexcept {
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

struct JournalLog::Queue {
    struct Entry {
        int Priority = 6;
        int Line = 0;
        std::size_t MessageLength = 0, CategoryLength = 0, FileLength = 0, FunctionLength = 0;
        std::array<char, MessageBytes> Message;
        std::array<char, CategoryBytes> Category;
        std::array<char, FileBytes> File;
        std::array<char, FunctionBytes> Function;
    };
    // A bounded queue of many writers and one reader: a writer claims a
    // slot by moving the write position on, fills it, then publishes it in
    // the slot's sequence; the reader takes slots in order as they are
    // published. A full ring is seen at once, without waiting.
    struct Cell {
        std::atomic<std::uint64_t> Sequence{0};
        Entry E;
    };

    Queue(std::unique_ptr<JournalSink> s, std::string seat, std::string identifier)
        : Sink(std::move(s)), Seat(std::move(seat)), Identifier(std::move(identifier)),
          Cells(Capacity) {
        for (std::size_t i = 0; i < Capacity; ++i)
            Cells[i].Sequence.store(i, std::memory_order_relaxed);
    }

    std::unique_ptr<JournalSink> Sink;
    const std::string Seat;
    const std::string Identifier;
    std::vector<Cell> Cells;
    WakeSignal Wake;
    std::atomic<std::uint64_t> WritePos{0};
    std::uint64_t ReadPos = 0; // the reader's own
    std::atomic<std::uint64_t> Dropped{0};
    std::atomic<std::uint64_t> Sent{0};
    std::atomic<bool> Stop{false};
    std::mutex DoneLock;
    std::condition_variable Done;
    bool Finished = false;
    std::thread Thread;

    // Sends every published entry; false when there was none.
    bool Drain(std::uint64_t& droppedReported) {
        bool any = false;
        while (true) {
            Cell& cell = Cells[ReadPos & (Capacity - 1)];
            if (cell.Sequence.load(std::memory_order_acquire) != ReadPos + 1) break;
            const Entry& e = cell.E;
            Sink->Send({.Priority = e.Priority,
                        .Message = {e.Message.data(), e.MessageLength},
                        .Category = {e.Category.data(), e.CategoryLength},
                        .Seat = Seat,
                        .File = {e.File.data(), e.FileLength},
                        .Line = e.Line,
                        .Function = {e.Function.data(), e.FunctionLength},
                        .Identifier = Identifier});
            Sent.fetch_add(1, std::memory_order_relaxed);
            cell.Sequence.store(ReadPos + Capacity, std::memory_order_release);
            ++ReadPos;
            any = true;
        }
        const std::uint64_t dropped = Dropped.load(std::memory_order_relaxed);
        if (dropped != droppedReported) {
            const std::string text = std::to_string(dropped - droppedReported) +
                                     " log lines were lost: the journal did not take them in time";
            JournalRecord r;
            r.Priority = 4;
            r.Message = text;
            r.Category = "kestrel.console";
            r.Seat = Seat;
            r.Identifier = Identifier;
            Sink->Send(r);
            Sent.fetch_add(1, std::memory_order_relaxed);
            droppedReported = dropped;
        }
        return any;
    }

    void Loop() {
        BecomeHelperThread("kestrel-journal");
        std::uint64_t droppedReported = 0;
        while (true) {
            const bool stopping = Stop.load(std::memory_order_acquire);
            Drain(droppedReported);
            if (stopping) break;
            // The writers wake it; the timeout only covers a writer that was
            // still filling its slot when the ring was last looked at.
            Wake.Wait(200);
        }
        std::lock_guard lock(DoneLock);
        Finished = true;
        Done.notify_all();
    }

    void WakeUp() noexcept { Wake.Raise(); }
};

JournalLog::JournalLog(std::unique_ptr<JournalSink> sink, std::string seat, std::string identifier)
    : queue_(std::make_shared<Queue>(std::move(sink), std::move(seat), std::move(identifier))) {
    queue_->Thread = std::thread([q = queue_] { q->Loop(); });
}

JournalLog::~JournalLog() {
    if (installed_) {
        Receiver().store(nullptr, std::memory_order_release);
        qInstallMessageHandler(Previous().load());
    }
    queue_->Stop.store(true, std::memory_order_release);
    queue_->WakeUp();
    std::unique_lock lock(queue_->DoneLock);
    const bool finished =
        queue_->Done.wait_for(lock, std::chrono::seconds(1), [this] { return queue_->Finished; });
    lock.unlock();
    if (finished)
        queue_->Thread.join();
    else
        queue_->Thread.detach();
}

bool JournalLog::Push(int priority, std::string_view category, const char* file, int line,
                      const char* function, QStringView message) noexcept {
    Queue& q = *queue_;
    std::uint64_t pos = q.WritePos.load(std::memory_order_relaxed);
    Queue::Cell* cell = nullptr;
    while (true) {
        cell = &q.Cells[pos & (Capacity - 1)];
        const std::uint64_t seq = cell->Sequence.load(std::memory_order_acquire);
        const auto ahead = static_cast<std::int64_t>(seq - pos);
        if (ahead == 0) {
            if (q.WritePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
        } else if (ahead < 0) {
            q.Dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = q.WritePos.load(std::memory_order_relaxed);
        }
    }
    Queue::Entry& e = cell->E;
    e.Priority = priority;
    e.Line = file != nullptr ? line : 0;
    e.MessageLength = EncodeMessage(message, e.Message.data(), e.Message.size());
    e.CategoryLength = CopyText(category, e.Category.data(), e.Category.size());
    // Named from the source root: the build maps the root away, but a
    // compiler cache may hand the compiler a path relative to the build
    // folder instead.
    std::string_view path = file != nullptr ? file : "";
    while (path.starts_with("../") || path.starts_with("./"))
        path.remove_prefix(path.starts_with("./") ? 2 : 3);
    e.FileLength = CopyText(path, e.File.data(), e.File.size());
    e.FunctionLength =
        function != nullptr ? CopyText(function, e.Function.data(), e.Function.size()) : 0;
    cell->Sequence.store(pos + 1, std::memory_order_release);
    q.WakeUp();
    return true;
}

std::uint64_t JournalLog::Dropped() const noexcept {
    return queue_->Dropped.load(std::memory_order_relaxed);
}

std::uint64_t JournalLog::Sent() const noexcept {
    return queue_->Sent.load(std::memory_order_relaxed);
}

void JournalLog::Install() {
    if (installed_) return;
    installed_ = true;
    Receiver().store(this, std::memory_order_release);
    Previous().store(qInstallMessageHandler(OnQtMessage));
}

} // namespace kestrel
