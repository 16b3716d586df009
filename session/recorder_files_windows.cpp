#include "session/recorder_files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>

#include "service/windows_text.h"

namespace kestrel {

std::string LocalTimeStamp(const char* format, std::time_t when) {
    std::tm local{};
    ::localtime_s(&local, &when);
    std::array<char, 64> buf{};
    const std::size_t n = std::strftime(buf.data(), buf.size(), format, &local);
    return std::string(buf.data(), n);
}

int CreateRecordingFile(const std::string& path) {
    // Binary: the C library would otherwise write every 0x0A as 0x0D 0x0A.
    // Appending: a file cut back after a failed write goes on at its end.
    return ::_wopen(WideText(path).c_str(),
                    _O_WRONLY | _O_APPEND | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                    _S_IREAD | _S_IWRITE);
}

int SyncRecordingFile(int fd) {
    return ::_commit(fd);
}

bool RegularFileFacts(const std::string& path, std::int64_t& bytes, std::int64_t& modifiedNs) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (!::GetFileAttributesExW(WideText(path).c_str(), GetFileExInfoStandard, &facts) ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return false;
    bytes = (std::int64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow;
    // 100 ns steps since 1601: only their order counts here.
    const std::int64_t written = (std::int64_t{facts.ftLastWriteTime.dwHighDateTime} << 32) |
                                 facts.ftLastWriteTime.dwLowDateTime;
    modifiedNs = written * 100;
    return true;
}

} // namespace kestrel
