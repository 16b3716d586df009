/* kestrel_motion.h - motion messages for the Kestrel console, for C99 and C++.
 *
 * Copy this one file into the game. Nothing to build or link on Linux; on
 * Windows link ws2_32 (MSVC picks it up by itself, Unreal links it anyway).
 *
 * Builders. Each writes one message into out, in exactly the form the console
 * documents, adds a terminating NUL so that out can be printed, and returns
 * the message's length without the NUL. Send exactly that many bytes: a NUL
 * or a line end after the message makes the console drop it. out must hold
 * KESTREL_MESSAGE_MAX bytes. Values are clamped, never refused:
 *
 *   pose values   -9999..9999, in 1/1024 of full deflection: +-1024 is full
 *                 deflection, the console clamps further to that
 *   raw values    0..1999, in 1/1024 of the stroke: 0 bottom, 1024 top
 *   handle        0..1999 on each channel
 *
 *   char m[KESTREL_MESSAGE_MAX];
 *   int n = kestrel_six_pose(m, 10, -20, 500, -200, 100, -30);
 *   // m is "x+0010y-0020z+0500u-0200v+0100w-0030", n is 36
 *
 * Sender. A UDP socket to one console (BSD sockets, Winsock on Windows):
 *
 *   kestrel_sender s;
 *   int err = kestrel_sender_open(&s, "127.0.0.1", KESTREL_DEFAULT_PORT);
 *   if (err == 0) err = kestrel_sender_send(&s, m, n);
 *   if (err != 0) {
 *       char text[256];
 *       fprintf(stderr, "kestrel: %s\n", kestrel_error_text(err, text, sizeof text));
 *   }
 *   kestrel_sender_close(&s);
 *
 * Every sender function returns 0 or an error code:
 *   KESTREL_E_ARGUMENT, KESTREL_E_HOST, KESTREL_E_PARTIAL (negative) - see below;
 *   any positive value is the system's own error: errno on Linux and macOS
 *   (strerror gives its text), WSAGetLastError() or getaddrinfo's result on
 *   Windows (FormatMessage gives its text). kestrel_error_text() does either.
 * A failed send loses that one message and nothing else: send the next one.
 *
 * Nothing here allocates memory or keeps global state. The builders use no
 * library function at all; the sender uses only the system's socket calls
 * (getaddrinfo, which kestrel_sender_open calls once, allocates inside the
 * system and frees before it returns). Several threads may build at once; one
 * sender must not be used by two threads at the same time.
 *
 * Under -std=c99 (strict ISO C) on Linux, include this file before any system
 * header, or define _POSIX_C_SOURCE 200112L first: the sockets are POSIX.
 * On Windows it includes <winsock2.h>: include it before <windows.h>, or
 * define WIN32_LEAN_AND_MEAN before <windows.h>, as for any Winsock 2 code.
 * Define KESTREL_MOTION_NO_SENDER before including it to get the builders
 * alone, without any system header (e.g. when the engine has its own sockets).
 */
#ifndef KESTREL_MOTION_H
#define KESTREL_MOTION_H

/* The console's command port unless its settings say otherwise. */
#define KESTREL_DEFAULT_PORT 1030
/* The largest buffer any builder needs: a six-axis pose, 36 bytes, and NUL. */
#define KESTREL_MESSAGE_MAX 37
/* Full deflection of a pose value, and the largest magnitude the wire carries. */
#define KESTREL_POSE_FULL 1024
#define KESTREL_POSE_LIMIT 9999
/* Top of the stroke for a raw value, and the largest value the wire carries. */
#define KESTREL_AXIS_FULL 1024
#define KESTREL_AXIS_LIMIT 1999
/* The console reads at most this many bytes of a datagram. */
#define KESTREL_DATAGRAM_MAX 256

/* ---- Builders ------------------------------------------------------------- */

static inline int kestrel_internal_clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

/* value is 0..9999 here: four digits, most significant first. */
static inline char* kestrel_internal_digits(char* p, int value) {
    p[0] = (char)('0' + value / 1000);
    p[1] = (char)('0' + value / 100 % 10);
    p[2] = (char)('0' + value / 10 % 10);
    p[3] = (char)('0' + value % 10);
    return p + 4;
}

/* Tag, sign and four digits; zero is written "+0000". The clamp comes before
 * the negation, so even INT_MIN is safe. */
static inline char* kestrel_internal_pose(char* p, char tag, int value) {
    value = kestrel_internal_clamp(value, -KESTREL_POSE_LIMIT, KESTREL_POSE_LIMIT);
    p[0] = tag;
    p[1] = (char)(value < 0 ? '-' : '+');
    return kestrel_internal_digits(p + 2, value < 0 ? -value : value);
}

/* Tag and four digits, the first of them 0 or 1. */
static inline char* kestrel_internal_axis(char* p, char tag, int value) {
    p[0] = tag;
    return kestrel_internal_digits(p + 1, kestrel_internal_clamp(value, 0, KESTREL_AXIS_LIMIT));
}

/* Six-axis pose, 36 bytes: lateral x, longitudinal y, heave z, pitch u,
 * roll v, yaw w. */
static inline int kestrel_six_pose(char* out, int x, int y, int z, int u, int v, int w) {
    char* p = kestrel_internal_pose(out, 'x', x);
    p = kestrel_internal_pose(p, 'y', y);
    p = kestrel_internal_pose(p, 'z', z);
    p = kestrel_internal_pose(p, 'u', u);
    p = kestrel_internal_pose(p, 'v', v);
    p = kestrel_internal_pose(p, 'w', w);
    *p = '\0';
    return 36;
}

/* Three-actuator pose, 18 bytes: heave z, pitch u, roll v. */
static inline int kestrel_three_pose(char* out, int z, int u, int v) {
    char* p = kestrel_internal_pose(out, 'z', z);
    p = kestrel_internal_pose(p, 'u', u);
    p = kestrel_internal_pose(p, 'v', v);
    *p = '\0';
    return 18;
}

/* Raw positions of actuators 1 to 6, 30 bytes. */
static inline int kestrel_six_axis(char* out, int a1, int a2, int a3, int a4, int a5, int a6) {
    char* p = kestrel_internal_axis(out, 'a', a1);
    p = kestrel_internal_axis(p, 'b', a2);
    p = kestrel_internal_axis(p, 'c', a3);
    p = kestrel_internal_axis(p, 'd', a4);
    p = kestrel_internal_axis(p, 'e', a5);
    p = kestrel_internal_axis(p, 'f', a6);
    *p = '\0';
    return 30;
}

/* Raw positions of actuators 1 to 3, 15 bytes. */
static inline int kestrel_three_axis(char* out, int a1, int a2, int a3) {
    char* p = kestrel_internal_axis(out, 'a', a1);
    p = kestrel_internal_axis(p, 'b', a2);
    p = kestrel_internal_axis(p, 'c', a3);
    *p = '\0';
    return 15;
}

/* The four handle channels, 20 bytes. */
static inline int kestrel_handle(char* out, int front, int back, int left, int right) {
    char* p = kestrel_internal_axis(out, 'u', front);
    p = kestrel_internal_axis(p, 'd', back);
    p = kestrel_internal_axis(p, 'l', left);
    p = kestrel_internal_axis(p, 'r', right);
    *p = '\0';
    return 20;
}

/* "run": the run/stop effect output to 0 (it holds only while run keeps
 * coming faster than the console's 20 frames a second). */
static inline int kestrel_run(char* out) {
    out[0] = 'r';
    out[1] = 'u';
    out[2] = 'n';
    out[3] = '\0';
    return 3;
}

/* "stop": the run/stop effect output to 1 at the next frame. */
static inline int kestrel_stop(char* out) {
    out[0] = 's';
    out[1] = 't';
    out[2] = 'o';
    out[3] = 'p';
    out[4] = '\0';
    return 4;
}

/* ---- Sender --------------------------------------------------------------- */
#ifndef KESTREL_MOTION_NO_SENDER

/* A null pointer, an empty host, port 0, a message length outside 1..256, or
 * a sender that is not open. */
#define KESTREL_E_ARGUMENT (-1)
/* The host name was not found or has no IPv4 address (Linux and macOS; on
 * Windows the resolver's own code is returned). */
#define KESTREL_E_HOST (-2)
/* The system took only part of the message. */
#define KESTREL_E_PARTIAL (-3)

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#endif
typedef SOCKET kestrel_socket;
#else
/* Strict ISO C hides the POSIX socket calls; ask for them, unless the user
 * already chose a feature set. */
#if defined(__STRICT_ANSI__) && !defined(_POSIX_C_SOURCE) && !defined(_XOPEN_SOURCE) &&            \
    !defined(_GNU_SOURCE) && !defined(_DEFAULT_SOURCE) && !defined(_BSD_SOURCE)
#define _POSIX_C_SOURCE 200112L
#endif
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#if !defined(AI_PASSIVE)
#error                                                                                             \
    "kestrel_motion.h: getaddrinfo is hidden; include this file first or define _POSIX_C_SOURCE 200112L"
#endif
typedef int kestrel_socket;
#endif
#include <string.h>

typedef struct kestrel_sender {
    kestrel_socket handle;
    struct sockaddr_in to;
    int is_open;
} kestrel_sender;

/* Opens a UDP socket for sending to host (an IPv4 address or a name) and
 * port. Fills *s in every case, so kestrel_sender_close(s) is always safe. */
static inline int kestrel_sender_open(kestrel_sender* s, const char* host, unsigned short port) {
    struct addrinfo hints;
    struct addrinfo* found = NULL;
    int error;
    if (s == NULL) return KESTREL_E_ARGUMENT;
    memset(s, 0, sizeof *s);
    if (host == NULL || host[0] == '\0' || port == 0) return KESTREL_E_ARGUMENT;
#ifdef _WIN32
    {
        WSADATA wsa;
        error = WSAStartup(MAKEWORD(2, 2), &wsa);
        if (error != 0) return error;
    }
#endif
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET; /* the console listens on IPv4 */
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    error = getaddrinfo(host, NULL, &hints, &found);
    if (error != 0 || found == NULL || found->ai_addrlen < sizeof s->to) {
        if (found != NULL) freeaddrinfo(found);
#ifdef _WIN32
        if (error == 0) error = WSAHOST_NOT_FOUND;
        WSACleanup();
#else
        error = error == EAI_SYSTEM && errno != 0 ? errno : KESTREL_E_HOST;
#endif
        return error;
    }
    memcpy(&s->to, found->ai_addr, sizeof s->to);
    freeaddrinfo(found);
    s->to.sin_port = htons(port);
    s->handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
#ifdef _WIN32
    if (s->handle == INVALID_SOCKET) {
        error = WSAGetLastError();
        WSACleanup();
        return error;
    }
#else
    if (s->handle < 0) return errno;
#endif
    s->is_open = 1;
    return 0;
}

/* Sends one message of length bytes as one datagram. */
static inline int kestrel_sender_send(kestrel_sender* s, const char* message, int length) {
    if (s == NULL || !s->is_open || message == NULL || length < 1 || length > KESTREL_DATAGRAM_MAX)
        return KESTREL_E_ARGUMENT;
#ifdef _WIN32
    {
        int sent = sendto(s->handle, message, length, 0, (const struct sockaddr*)&s->to,
                          (int)sizeof s->to);
        if (sent == SOCKET_ERROR) return WSAGetLastError();
        return sent == length ? 0 : KESTREL_E_PARTIAL;
    }
#else
    {
        ssize_t sent;
        do
            sent = sendto(s->handle, message, (size_t)length, 0, (const struct sockaddr*)&s->to,
                          (socklen_t)sizeof s->to);
        while (sent < 0 && errno == EINTR);
        if (sent < 0) return errno;
        return sent == (ssize_t)length ? 0 : KESTREL_E_PARTIAL;
    }
#endif
}

/* Closes the socket. Closing a sender that is closed, or never opened
 * successfully, does nothing. */
static inline int kestrel_sender_close(kestrel_sender* s) {
    int error = 0;
    if (s == NULL) return KESTREL_E_ARGUMENT;
    if (!s->is_open) return 0;
    s->is_open = 0;
#ifdef _WIN32
    if (closesocket(s->handle) != 0) error = WSAGetLastError();
    WSACleanup();
#else
    if (close(s->handle) != 0) error = errno;
#endif
    return error;
}

/* Copies as much of from as fits, NUL included. */
static inline const char* kestrel_internal_copy(char* text, size_t size, const char* from) {
    size_t i = 0;
    for (; i + 1 < size && from[i] != '\0'; ++i)
        text[i] = from[i];
    text[i] = '\0';
    return text;
}

/* An English text for any code the functions above return, written into
 * text (size bytes, cut to fit); returns text. */
static inline const char* kestrel_error_text(int error, char* text, size_t size) {
    if (text == NULL || size == 0) return "";
    switch (error) {
    case 0:
        return kestrel_internal_copy(text, size, "no error");
    case KESTREL_E_ARGUMENT:
        return kestrel_internal_copy(text, size,
                                     "invalid argument (a null pointer, an empty host, port 0, a "
                                     "length outside 1..256, or a sender that is not open)");
    case KESTREL_E_HOST:
        return kestrel_internal_copy(text, size, "host not found, or it has no IPv4 address");
    case KESTREL_E_PARTIAL:
        return kestrel_internal_copy(text, size, "the system sent only part of the message");
    default:
        break;
    }
#ifdef _WIN32
    {
        DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                 (DWORD)error, 0, text, (DWORD)size, NULL);
        while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
            text[--n] = '\0';
        return n > 0 ? text : kestrel_internal_copy(text, size, "unknown Winsock error");
    }
#else
    return kestrel_internal_copy(text, size, strerror(error));
#endif
}

#endif /* KESTREL_MOTION_NO_SENDER */
#endif /* KESTREL_MOTION_H */
