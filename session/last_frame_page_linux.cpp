#include "session/last_frame_page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <optional>

#include "core/ini_reader.h"
#include "session/last_frame.h"

namespace kestrel {

namespace {

std::int64_t ClockMs(clockid_t clock) noexcept {
    timespec t{};
    ::clock_gettime(clock, &t);
    return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
}

} // namespace

std::int64_t WallClockMs() noexcept {
    return ClockMs(CLOCK_REALTIME);
}

std::int64_t BootClockMs() noexcept {
    return ClockMs(CLOCK_BOOTTIME);
}

std::string ReadBootId() {
    const std::optional<std::string> text = ReadFileBytes("/proc/sys/kernel/random/boot_id", 64);
    if (!text || text->size() < 36) return {};
    return text->substr(0, 36);
}

LastFrameMapping::~LastFrameMapping() {
    if (page_ != nullptr) ::munmap(page_, LastFrameMapBytes);
    if (file_ >= 0) ::close(static_cast<int>(file_));
}

int LastFrameMapping::Map(const std::string& path) {
    // Close-on-exec: the games the console starts must not inherit it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    const auto fail = [fd](int error) {
        ::close(fd);
        return error;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    // The page as it is when it is one, so that a start that dies before
    // its first frame still leaves the frame before; written back whole so
    // that its blocks are the file's: a full disk says so here, where a
    // store into a page without blocks would kill the console (SIGBUS).
    std::array<std::uint8_t, LastFrameMapBytes> bytes{};
    if (st.st_size == static_cast<off_t>(LastFrameMapBytes) &&
        ::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        bytes.fill(0);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    if (st.st_size > static_cast<off_t>(LastFrameMapBytes) &&
        ::ftruncate(fd, static_cast<off_t>(LastFrameMapBytes)) != 0)
        return fail(errno);
    void* at = ::mmap(nullptr, LastFrameMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) return fail(errno);
    // In memory for good where the system allows it: the session's thread
    // must never wait for the page to come back from the disk.
    ::mlock(at, LastFrameMapBytes);
    file_ = fd;
    page_ = static_cast<std::uint8_t*>(at);
    return 0;
}

int LastFrameMapping::Sync() noexcept {
    return ::msync(page_, LastFrameMapBytes, MS_SYNC) == 0 ? 0 : errno;
}

} // namespace kestrel
