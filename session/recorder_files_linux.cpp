/*
 * Implements the recorder's file needs as thin POSIX calls; where a descriptor or status is
 * returned, errno stays as the call left it.
 */
#include "session/recorder_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace kestrel {

std::string LocalTimeStamp(const char* format, std::time_t when) {
    std::tm local{};
    ::localtime_r(&when, &local);
    std::array<char, 64> buf{};
    // strftime returns 0 when the text and its terminator exceed 64 bytes, so an overlong format
    // gives an empty string.
    const std::size_t n = std::strftime(buf.data(), buf.size(), format, &local);
    return std::string(buf.data(), n);
}

int CreateRecordingFile(const std::string& path) {
    // Appending: a file cut back after a failed write goes on at its end.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

int SyncRecordingFile(int fd) {
    return ::fdatasync(fd);
}

bool RegularFileFacts(const std::string& path, std::int64_t& bytes, std::int64_t& modifiedNs) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; on false both outputs stay
    // untouched.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bytes = st.st_size;
    // Widened before multiplying: 2 s and 5 ns give 2'000'000'005.
    modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

} // namespace kestrel
