/* A game for the console's list on Windows: started as
 *   game.exe CODE MS ARG...
 * it writes its own path, working folder and arguments (UTF-8, one a line)
 * to started.txt beside itself, starts a copy of itself that runs for MS
 * milliseconds, and exits with CODE after half a second.
 * The console must follow the game until that copy, the last of its
 * processes, has ended too. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static void WriteUtf8Line(FILE* f, const wchar_t* text) {
    char bytes[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, (int)sizeof bytes, NULL, NULL);
    if (n > 0) fprintf(f, "%s\n", bytes);
}

int wmain(int argc, wchar_t** argv) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    if (argc == 3 && wcscmp(argv[1], L"--linger") == 0) {
        Sleep((DWORD)_wtoi(argv[2]));
        return 0;
    }
    if (argc < 3) return 2;
    wchar_t report[MAX_PATH];
    wcscpy(report, self);
    wchar_t* slash = wcsrchr(report, L'\\');
    if (slash == NULL) return 2;
    wcscpy(slash + 1, L"started.txt");
    FILE* f = _wfopen(report, L"w");
    if (f == NULL) return 2;
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    WriteUtf8Line(f, self);
    WriteUtf8Line(f, folder);
    for (int i = 1; i < argc; ++i)
        WriteUtf8Line(f, argv[i]);
    fclose(f);

    wchar_t line[2 * MAX_PATH];
    swprintf(line, sizeof line / sizeof line[0], L"\"%ls\" --linger %ls", self, argv[2]);
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessW(self, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 3;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    Sleep(500);
    return _wtoi(argv[1]);
}
