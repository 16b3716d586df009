/*
 * Opens one part through Win32 calls, sorts it by kind before any byte is read, and gives failures
 * as errno values or words. Open keeps the handle in an integer field, which Read and the
 * destructor turn back with AsHandle. The kinds are translated into the _S_IF modes that
 * NotARegularFile takes.
 */
#include "tools/replay/part_file.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

#include "service/windows_text.h"
#include "tools/replay/recording_run.h"

namespace kestrel::tools {

namespace {

HANDLE AsHandle(std::intptr_t h) noexcept {
    return reinterpret_cast<HANDLE>(h); // NOLINT(performance-no-int-to-ptr)
}

} // namespace

PartFile::~PartFile() {
    if (handle_ != -1) ::CloseHandle(AsHandle(handle_));
}

// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder as well, so a folder is refused as a
// folder and not with an access error.
std::string PartFile::Open(const std::string& path) {
    // Others may go on writing the part: a recording still being made is read.
    const HANDLE file = ::CreateFileW(WideText(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::strerror(ErrnoOf(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION facts{};
    const DWORD type = ::GetFileType(file);
    unsigned mode = 0;
    if (type == FILE_TYPE_CHAR)
        mode = _S_IFCHR;
    else if (type == FILE_TYPE_PIPE)
        mode = _S_IFIFO;
    else if (!::GetFileInformationByHandle(file, &facts) ||
             (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        mode = _S_IFDIR;
    else
        mode = _S_IFREG;
    if (mode != _S_IFREG) {
        ::CloseHandle(file);
        return NotARegularFile(mode);
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    // facts is filled in by now, as _S_IFREG is chosen only after the query succeeded. The size
    // comes in two 32-bit halves: high 1 and low 5 make 4294967301.
    bytes_ = (std::uint64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow;
    return {};
}

std::ptrdiff_t PartFile::Read(std::span<std::uint8_t> into, int& error) noexcept {
    DWORD n = 0;
    // ReadFile counts in a 32-bit DWORD, so a larger span is read only up to 1 GiB and gives a
    // short count, not an error.
    const auto want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1U << 30));
    if (!::ReadFile(AsHandle(handle_), into.data(), want, &n, nullptr)) {
        error = ErrnoOf(::GetLastError());
        return -1;
    }
    return static_cast<std::ptrdiff_t>(n);
}

bool NameExists(const std::string& path) {
    return ::GetFileAttributesW(WideText(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string NotARegularFile(unsigned mode) {
    // The kinds are whole values within _S_IFMT, not single flags, hence the mask and the
    // comparison.
    if ((mode & _S_IFMT) == _S_IFDIR) return "a folder, not a recording";
    if ((mode & _S_IFMT) == _S_IFIFO) return "a FIFO, not a recording: only a regular file is read";
    if ((mode & _S_IFMT) == _S_IFCHR)
        return "a device, not a recording: only a regular file is read";
    return "not a regular file";
}

} // namespace kestrel::tools
