/*
 * Opens one part through POSIX calls, hands out its bytes and puts refusals into words. Open must
 * succeed before Read, which uses the descriptor Open leaves in handle_; the destructor closes it.
 * The kind of file is checked by name first and again on the open descriptor.
 */
#include "tools/replay/part_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/replay/recording_run.h"

namespace kestrel::tools {

PartFile::~PartFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::string PartFile::Open(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return NotARegularFile(st.st_mode);
    // O_NONBLOCK keeps the open from waiting should a FIFO have taken the name since the stat, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::strerror(errno);
    // Named again between the stat and the open: looked at once more.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotARegularFile(st.st_mode);
    }
    handle_ = fd;
    bytes_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::ptrdiff_t PartFile::Read(std::span<std::uint8_t> into, int& error) noexcept {
    while (true) {
        const ssize_t n = ::read(static_cast<int>(handle_), into.data(), into.size());
        if (n >= 0) return n;
        // A signal that arrives before any byte was read is no failure, so the read is tried
        // again.
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

bool NameExists(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, where stat would fail on a dangling one.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string NotARegularFile(unsigned mode) {
    if (S_ISDIR(mode)) return "a folder, not a recording";
    if (S_ISFIFO(mode)) return "a FIFO, not a recording: only a regular file is read";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a recording: only a regular file is read";
    if (S_ISSOCK(mode)) return "a socket, not a recording: only a regular file is read";
    return "not a regular file";
}

} // namespace kestrel::tools
