// Stand-ins for the installer test (tests/windows/installer_test.sh), built
// with MinGW-w64 in three ways:
//   -DSTANDIN_DLL     kestrel-standin.dll, standing for the Qt DLLs
//   (no define)       a program linked to it: kestrel.exe and the others.
//                     kestrel.exe writes %LOCALAPPDATA%\Kestrel\started.txt:
//                     its own path, the LocalPort it reads from
//                     Parameters\NetandMotorconfig.ini beside it, whether
//                     Black.bmp is in its working folder and whether it
//                     could write Parameters\written-by-kestrel.txt
//   -DSTANDIN_RECORDER netsh.exe and icacls.exe for the private prefix: each
//                     appends its command line to C:\kestrel-calls.txt
#include <windows.h>

#include <cstdio>
#include <string>

#if defined(STANDIN_DLL)
extern "C" __declspec(dllexport) const wchar_t* kestrel_standin_name() {
    return L"stand-in";
}
#elif defined(STANDIN_RECORDER)
int wmain() {
    FILE* f = _wfopen(L"C:\\kestrel-calls.txt", L"a, ccs=UTF-8");
    if (!f) return 1;
    std::fwprintf(f, L"%ls\n", GetCommandLineW());
    std::fclose(f);
    return 0;
}
#else
extern "C" __declspec(dllimport) const wchar_t* kestrel_standin_name();
int wmain() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    std::wstring folder = path.substr(0, path.find_last_of(L'\\') + 1);
    if (path.size() < 12 || _wcsicmp(path.c_str() + path.size() - 12, L"\\kestrel.exe") != 0) {
        std::fwprintf(stdout, L"%ls %ls\n", kestrel_standin_name(), path.c_str());
        return 0;
    }
    wchar_t port[16];
    std::wstring settings = folder + L"Parameters\\NetandMotorconfig.ini";
    GetPrivateProfileStringW(L"LocalNET", L"LocalPort", L"none", port, 16, settings.c_str());
    bool background = GetFileAttributesW(L"Black.bmp") != INVALID_FILE_ATTRIBUTES;
    FILE* probe = _wfopen((folder + L"Parameters\\written-by-kestrel.txt").c_str(), L"w");
    bool wrote = probe && std::fputs("operator\n", probe) >= 0;
    if (probe) std::fclose(probe);
    wchar_t local[MAX_PATH];
    if (!GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH)) return 2;
    std::wstring state = std::wstring(local) + L"\\Kestrel";
    CreateDirectoryW(state.c_str(), nullptr);
    FILE* f = _wfopen((state + L"\\started.txt").c_str(), L"w, ccs=UTF-8");
    if (!f) return 3;
    std::fwprintf(f, L"%ls\nexe=%ls\nLocalPort=%ls\nBlack.bmp=%ls\nParameters=%ls\n",
                  kestrel_standin_name(), path.c_str(), port, background ? L"yes" : L"no",
                  wrote ? L"written" : L"not written");
    std::fclose(f);
    return 0;
}
#endif
