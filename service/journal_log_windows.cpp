// Windows has no journal: the console's log lines, formatted as on a Linux
// terminal, go to a file of their own under %LOCALAPPDATA%\Kestrel\log (kept
// to a few megabytes, the older lines in numbered files beside it), to the
// debugger's output (OutputDebugString, which DebugView shows on a seat PC),
// and to standard error when there is one. The ring and its thread are the
// same as on Linux: a full disk or a slow debugger never holds up a frame.
#include "service/journal_log.h"

#include <QMessageLogContext>
#include <QString>
#include <string>

#include "core/settings.h"
#include "service/file_locations.h"
#include "service/seat_name.h"
#include "service/windows_text.h"

namespace kestrel {

namespace {

QtMsgType TypeOf(int priority) {
    if (priority >= 7) return QtDebugMsg;
    if (priority >= 5) return QtInfoMsg;
    if (priority == 4) return QtWarningMsg;
    if (priority == 3) return QtCriticalMsg;
    return QtFatalMsg;
}

class FileLogSink final : public JournalSink {
  public:
    // One file is at most this long; this many older ones are kept.
    static constexpr LONGLONG MaxFileBytes = 4 * 1024 * 1024;
    static constexpr int OlderFiles = 3;

    explicit FileLogSink(const std::string& identifier) {
        const std::string folder = DefaultStateFolder() + "/log";
        if (MakeFolders(folder)) path_ = WideText(folder + "/" + identifier + ".log");
        Open();
        const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (err != nullptr && err != INVALID_HANDLE_VALUE) {
            stderr_ = err;
            console_ = ::GetConsoleMode(err, &mode) != 0;
        }
    }
    ~FileLogSink() override {
        if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    }

    void Send(const JournalRecord& r) override {
        const std::string file(r.File), function(r.Function), category(r.Category);
        const QMessageLogContext context(file.empty() ? nullptr : file.c_str(), r.Line,
                                         function.empty() ? nullptr : function.c_str(),
                                         category.c_str());
        const QString line = qFormatLogMessage(
            TypeOf(r.Priority), context,
            QString::fromUtf8(r.Message.data(), static_cast<qsizetype>(r.Message.size())));
        const std::wstring wide = line.toStdWString() + L"\n";
        ::OutputDebugStringW(wide.c_str());
        const QByteArray bytes = line.toUtf8() + "\r\n";
        if (stderr_ != nullptr) {
            DWORD done = 0;
            if (console_)
                ::WriteConsoleW(stderr_, wide.data(), static_cast<DWORD>(wide.size()), &done,
                                nullptr);
            else
                ::WriteFile(stderr_, bytes.constData(), static_cast<DWORD>(bytes.size()), &done,
                            nullptr);
        }
        Write(bytes);
    }

  private:
    void Open() {
        if (path_.empty()) return;
        // Others may read it while it grows, and rotate it away.
        file_ = ::CreateFileW(path_.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size{};
        if (file_ != INVALID_HANDLE_VALUE && ::GetFileSizeEx(file_, &size)) bytes_ = size.QuadPart;
    }

    std::wstring Older(int n) const { return path_ + L"." + std::to_wstring(n); }

    void Rotate() {
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        ::DeleteFileW(Older(OlderFiles).c_str());
        for (int n = OlderFiles - 1; n >= 1; --n)
            ::MoveFileExW(Older(n).c_str(), Older(n + 1).c_str(), MOVEFILE_REPLACE_EXISTING);
        ::MoveFileExW(path_.c_str(), Older(1).c_str(), MOVEFILE_REPLACE_EXISTING);
        bytes_ = 0;
        Open();
    }

    void Write(const QByteArray& bytes) {
        if (file_ == INVALID_HANDLE_VALUE) return;
        if (bytes_ + bytes.size() > MaxFileBytes && bytes_ > 0) Rotate();
        if (file_ == INVALID_HANDLE_VALUE) return;
        DWORD done = 0;
        if (::WriteFile(file_, bytes.constData(), static_cast<DWORD>(bytes.size()), &done, nullptr))
            bytes_ += done;
    }

    std::wstring path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG bytes_ = 0;
    HANDLE stderr_ = nullptr;
    bool console_ = false;
};

} // namespace

bool StderrIsJournal() noexcept {
    return false;
}

std::unique_ptr<JournalLog> ConnectLogToJournal(const std::string& settingsPath,
                                                std::string identifier) {
    auto sink = std::make_unique<FileLogSink>(identifier);
    auto log = std::make_unique<JournalLog>(
        std::move(sink), SeatNameOf(ReadMotionSettings(settingsPath)), std::move(identifier));
    log->Install();
    return log;
}

} // namespace kestrel
