#include "session/last_frame_page.h"

#include <array>
#include <cerrno>

#include "service/windows_text.h"
#include "session/last_frame.h"

namespace kestrel {

namespace {

HANDLE AsHandle(std::intptr_t h) noexcept {
    return reinterpret_cast<HANDLE>(h); // NOLINT(performance-no-int-to-ptr)
}

int LastErrno() noexcept {
    return ErrnoOf(::GetLastError());
}

} // namespace

std::int64_t WallClockMs() noexcept {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    // 100 ns steps since 1601.
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
    return (ticks - 116'444'736'000'000'000) / 10'000;
}

std::int64_t BootClockMs() noexcept {
    // Counts the time the PC slept, as CLOCK_BOOTTIME does.
    return static_cast<std::int64_t>(::GetTickCount64());
}

std::string ReadBootId() {
    // The boot counter Windows 10 keeps; without it (older systems, wine)
    // a frame is judged by whether it was written after this boot began.
    DWORD id = 0;
    DWORD bytes = sizeof id;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE,
                       L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory "
                       L"Management\\PrefetchParameters",
                       L"BootId", RRF_RT_REG_DWORD, nullptr, &id, &bytes) != ERROR_SUCCESS)
        return {};
    return "windows-boot-" + std::to_string(id);
}

LastFrameMapping::~LastFrameMapping() {
    if (page_ != nullptr) ::UnmapViewOfFile(page_);
    if (section_ != -1) ::CloseHandle(AsHandle(section_));
    if (file_ != -1) ::CloseHandle(AsHandle(file_));
}

int LastFrameMapping::Map(const std::string& path) {
    // Not inherited: the games the console starts must not hold it.
    const HANDLE file = ::CreateFileW(WideText(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrno();
    HANDLE section = nullptr;
    const auto fail = [&](int error) {
        if (section != nullptr) ::CloseHandle(section);
        ::CloseHandle(file);
        return error;
    };
    if (::GetFileType(file) != FILE_TYPE_DISK) return fail(EINVAL);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size)) return fail(LastErrno());
    // The page as it is when it is one, so that a start that dies before
    // its first frame still leaves the frame before; written back whole so
    // that its clusters are the file's and a full disk says so here.
    std::array<std::uint8_t, LastFrameMapBytes> bytes{};
    DWORD done = 0;
    if (size.QuadPart == static_cast<LONGLONG>(LastFrameMapBytes) &&
        (!::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
         done != bytes.size()))
        bytes.fill(0);
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return fail(LastErrno());
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr))
        return fail(LastErrno());
    if (done != bytes.size()) return fail(ENOSPC);
    // A longer file is cut back to the page.
    if (!::SetEndOfFile(file)) return fail(LastErrno());
    section = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0,
                                   static_cast<DWORD>(LastFrameMapBytes), nullptr);
    if (section == nullptr) return fail(LastErrno());
    void* at = ::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, LastFrameMapBytes);
    if (at == nullptr) return fail(LastErrno());
    // In memory for good where the working set allows it: the session's
    // thread must never wait for the page to come back from the disk.
    ::VirtualLock(at, LastFrameMapBytes);
    file_ = reinterpret_cast<std::intptr_t>(file);
    section_ = reinterpret_cast<std::intptr_t>(section);
    page_ = static_cast<std::uint8_t*>(at);
    return 0;
}

int LastFrameMapping::Sync() noexcept {
    // FlushViewOfFile only starts the writes; FlushFileBuffers waits for them.
    if (!::FlushViewOfFile(page_, LastFrameMapBytes) || !::FlushFileBuffers(AsHandle(file_)))
        return LastErrno();
    return 0;
}

} // namespace kestrel
