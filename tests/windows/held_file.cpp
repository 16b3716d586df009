// The metrics file replaced while a reader holds it open the way
// windows_exporter does (Go opens files with read and write sharing, not
// delete sharing, which a replacement needs): a short hold only delays the
// write; a hold longer than the writer waits fails it with the old file
// whole and no temporary left. Windows only, run under wine:
//   held_file.exe FOLDER     prints one line a case; exit code 0 when all hold
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "service/atomic_file.h"

namespace {

std::wstring Wide(const std::string& s) {
    return {s.begin(), s.end()};
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Entries(const std::string& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return -1;
    int n = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") ++n;
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return n;
}

// Writes "new" over "old" while a reader holds the file for holdMs.
bool Case(const std::string& folder, DWORD holdMs, int wantError, const char* wantText) {
    const std::string path = folder + "\\kestrel.prom";
    if (kestrel::WriteFileAtomically(folder, "kestrel.prom", "old\n") != 0) return false;
    const HANDLE held = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return false;
    std::thread reader([held, holdMs] {
        Sleep(holdMs);
        CloseHandle(held);
    });
    const int error = kestrel::WriteFileAtomically(folder, "kestrel.prom", "new\n");
    reader.join();
    const std::string text = Read(path);
    const int entries = Entries(folder);
    const bool ok = error == wantError && text == wantText && entries == 1;
    std::printf("held %lu ms: write %d (want %d), file \"%.3s\", %d entries in the folder: %s\n",
                holdMs, error, wantError, text.c_str(), entries, ok ? "ok" : "FAIL");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: held_file.exe FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool shortHold = Case(folder, 50, 0, "new\n");
    const bool longHold = Case(folder, 2000, EACCES, "old\n");
    return shortHold && longHold ? 0 : 1;
}
