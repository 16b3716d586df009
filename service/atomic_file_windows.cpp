#include "service/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <string>

#include "service/windows_text.h"

namespace kestrel {

namespace {

int WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return ErrnoOf(::GetLastError());
        bytes.remove_prefix(written);
    }
    return 0;
}

// A reader that opened the target without delete sharing (windows_exporter
// reading kestrel.prom: Go opens files so) blocks its replacement until it
// closes it, a few milliseconds; the replacement is tried again meanwhile,
// on the writer's own thread, for this long at most.
constexpr int ReplaceTries = 20;
constexpr DWORD ReplaceRetryMs = 10;

bool HeldByAReader(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION;
}

// One rename with replacement: a reader opening the name finds the old file
// or the new one. ReplaceFileW is several steps, during which a reader's open
// is refused (under wine most of a reader's opens were); the temporary was
// made in the target's folder, so it has the ACL the folder gives. 0, or the
// last error.
DWORD Replace(const std::wstring& target, const std::wstring& temp) {
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(temp.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return ERROR_SUCCESS;
        const DWORD error = ::GetLastError();
        if (!HeldByAReader(error) || attempt == ReplaceTries) return error;
        ::Sleep(ReplaceRetryMs);
    }
}

// Unique among this process's writers and, with the process id, among all.
std::wstring TemporaryName(const std::string& folder, const std::string& name) {
    static std::atomic<unsigned> counter{0};
    const unsigned n = counter.fetch_add(1, std::memory_order_relaxed);
    return WideText(folder + "/." + name + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(n) + "-" + std::to_string(::GetTickCount64()));
}

} // namespace

int WriteFileAtomically(const std::string& folder, const std::string& name,
                        std::string_view bytes) {
    // The temporary must be in the target's own folder for the replacement
    // to be atomic, so a name that reaches into another folder is refused.
    if (folder.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\:") != std::string::npos)
        return EINVAL;
    const std::wstring target = WideText(folder + '/' + name);
    const std::wstring temp = TemporaryName(folder, name);
    // Not inherited: the console starts games, which must not hold it open.
    const HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ErrnoOf(::GetLastError());

    int error = WriteAll(file, bytes);
    // On disk before the replacement, so that a power cut leaves the old
    // file or the new one, never an empty one under the target's name.
    if (error == 0 && !::FlushFileBuffers(file)) error = ErrnoOf(::GetLastError());
    if (!::CloseHandle(file) && error == 0) error = ErrnoOf(::GetLastError());
    // A folder under the target's name stays, and says so as on Linux.
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (error == 0 && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        error = EISDIR;
    if (error == 0) error = ErrnoOf(Replace(target, temp));
    if (error != 0) ::DeleteFileW(temp.c_str());
    return error;
}

} // namespace kestrel
