/*
 * Translates a socket errno to its Winsock number and asks Windows for that number's message. An
 * errno without a counterpart, or a message lookup that yields nothing, falls back to strerror.
 */
#include "service/system_error.h"

#include <winsock2.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kestrel {

namespace {

// The Winsock error an errno of the endpoint stands for; 0 for the others.
int WinsockErrorOf(int error) {
    switch (error) {
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case ENOBUFS:
        return WSAENOBUFS;
    case EWOULDBLOCK:
        return WSAEWOULDBLOCK;
    case ECONNRESET:
        return WSAECONNRESET;
    // Winsock has no separate code for ENOTSUP; its nearest is the unsupported operation.
    case ENOTSUP:
        return WSAEOPNOTSUPP;
    default:
        return 0;
    }
}

} // namespace

QString SystemErrorText(int error) {
    if (const int wsa = WinsockErrorOf(error); wsa != 0) {
        std::array<wchar_t, 512> text{};
        // EADDRINUSE, for example, is looked up as 10048. Inserts are ignored because no arguments
        // are passed to fill them. On failure n is 0, which gives an empty string; trimming
        // removes the line break that system messages end with.
        const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                         nullptr, static_cast<DWORD>(wsa), 0, text.data(),
                                         static_cast<DWORD>(text.size()), nullptr);
        const QString s = QString::fromWCharArray(text.data(), static_cast<qsizetype>(n)).trimmed();
        if (!s.isEmpty()) return s;
    }
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace kestrel
