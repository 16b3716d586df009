/*
 * Finds out from a file's access list whether an account besides its owner, SYSTEM or the
 * Administrators group may read it. The path is widened to UTF-16, owner and list are fetched in
 * one call, and the entries are walked until the first that grants reading to someone else, whose
 * SID becomes the answer. Empty means nobody else was found, so a failed query has to answer with
 * a text.
 */
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <string>

#include "service/token_file.h"

namespace kestrel {

namespace {

std::wstring Wide(const std::string& utf8) {
    // This call only measures; with an explicit length the count holds no terminating null.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string SidText(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an unknown account";
    std::string s(text);
    LocalFree(text);
    return s;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    if (!CreateWellKnownSid(type, nullptr, buffer, &size)) return false;
    return EqualSid(sid, buffer) != FALSE;
}

} // namespace

std::string WhoElseMayRead(const std::string& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::wstring wide = Wide(path);
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return "nobody knows (its security cannot be read)";
    std::string others;
    // A null list grants everyone full access, unlike an empty one, which grants nobody any.
    if (dacl == nullptr) {
        others = "everyone (no access list)";
    } else {
        constexpr ACCESS_MASK Reading =
            FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | FILE_GENERIC_READ | MAXIMUM_ALLOWED;
        for (DWORD i = 0; i < dacl->AceCount && others.empty(); ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
            if ((allowed->Mask & Reading) == 0) continue;
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((owner != nullptr && EqualSid(sid, owner)) || IsWellKnown(sid, WinLocalSystemSid) ||
                IsWellKnown(sid, WinBuiltinAdministratorsSid))
                continue;
            others = SidText(sid);
        }
    }
    // owner and dacl point into this block, so it is freed only after the last comparison.
    LocalFree(sd);
    return others;
}

} // namespace kestrel
