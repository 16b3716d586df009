/* The C kit's test program, built as C99 with gcc and clang, as C++20, and
 * for Windows with MinGW-w64. It includes the header first, as the header
 * asks of strict C99 code, and nothing of its own beyond ISO C.
 *
 *   c_kit lines COUNT SEED   prints "KIND VALUE... HEX" for every kind: the
 *                            edge values, then COUNT seeded random sets
 *   c_kit send PORT          sends docs/integrator.md's seven examples to 127.0.0.1
 *   c_kit errors             the sender's refusals and their texts
 */
#include "kestrel_motion.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* xorshift64*: the same sequence on every compiler and platform. */
static unsigned long long rng_state;

static unsigned long next_u32(void) {
    rng_state ^= rng_state >> 12;
    rng_state ^= rng_state << 25;
    rng_state ^= rng_state >> 27;
    return (unsigned long)((rng_state * 2685821657736338717ULL) >> 32);
}

/* A value for a field whose range is low..high: mostly inside, often at or
 * just beyond a limit, sometimes anywhere in int or at its ends. */
static int random_value(int low, int high) {
    const unsigned long r = next_u32() % 10;
    const long long span = (long long)high - low + 1;
    switch (r) {
    case 0:
    case 1:
    case 2:
    case 3:
        return (int)(low + (long long)(next_u32() % (unsigned long)span));
    case 4:
        return low - 2 + (int)(next_u32() % 5);
    case 5:
        return high - 2 + (int)(next_u32() % 5);
    case 6:
    case 7:
        return (int)((long long)next_u32() - 2147483648LL);
    case 8: {
        static const int ends[] = {INT_MIN, INT_MIN + 1, INT_MAX - 1, INT_MAX};
        return ends[next_u32() % 4];
    }
    default: {
        static const int small[] = {0, 1, -1, 1024, -1024, 1025, -1025, 512};
        return small[next_u32() % 8];
    }
    }
}

static void print_line(const char* kind, const int* values, int count, const char* message,
                       int length) {
    int i;
    printf("%s", kind);
    for (i = 0; i < count; ++i)
        printf(" %d", values[i]);
    printf(" ");
    for (i = 0; i < length; ++i)
        printf("%02x", (unsigned)(unsigned char)message[i]);
    printf("\n");
}

/* One message of each valued kind from the six values v. */
static void print_kinds(const int* v) {
    char m[KESTREL_MESSAGE_MAX];
    int n;
    n = kestrel_six_pose(m, v[0], v[1], v[2], v[3], v[4], v[5]);
    print_line("six_pose", v, 6, m, n);
    n = kestrel_three_pose(m, v[0], v[1], v[2]);
    print_line("three_pose", v, 3, m, n);
    n = kestrel_six_axis(m, v[0], v[1], v[2], v[3], v[4], v[5]);
    print_line("six_axis", v, 6, m, n);
    n = kestrel_three_axis(m, v[0], v[1], v[2]);
    print_line("three_axis", v, 3, m, n);
    n = kestrel_handle(m, v[0], v[1], v[2], v[3]);
    print_line("handle", v, 4, m, n);
}

static int lines(long count, unsigned long long seed) {
    static const int edges[] = {INT_MIN, INT_MIN + 1, -100000, -10000,      -9999,  -9998,
                                -1025,   -1024,       -1,      0,           1,      1023,
                                1024,    1025,        1998,    1999,        2000,   9998,
                                9999,    10000,       100000,  INT_MAX - 1, INT_MAX};
    const int edge_count = (int)(sizeof edges / sizeof edges[0]);
    char m[KESTREL_MESSAGE_MAX];
    int v[6], i, k;
    long j;
    /* Every edge in every field, the other fields walking the edge list. */
    for (i = 0; i < edge_count; ++i) {
        for (k = 0; k < 6; ++k)
            v[k] = edges[(i + k) % edge_count];
        print_kinds(v);
    }
    rng_state = seed * 2 + 1; /* never zero */
    for (j = 0; j < count; ++j) {
        /* The pose and the raw kinds have different ranges: draw for each. */
        for (k = 0; k < 6; ++k)
            v[k] = random_value(-9999, 9999);
        print_line("six_pose", v, 6, m, kestrel_six_pose(m, v[0], v[1], v[2], v[3], v[4], v[5]));
        print_line("three_pose", v, 3, m, kestrel_three_pose(m, v[0], v[1], v[2]));
        for (k = 0; k < 6; ++k)
            v[k] = random_value(0, 1999);
        print_line("six_axis", v, 6, m, kestrel_six_axis(m, v[0], v[1], v[2], v[3], v[4], v[5]));
        print_line("three_axis", v, 3, m, kestrel_three_axis(m, v[0], v[1], v[2]));
        print_line("handle", v, 4, m, kestrel_handle(m, v[0], v[1], v[2], v[3]));
    }
    print_line("run", v, 0, m, kestrel_run(m));
    print_line("stop", v, 0, m, kestrel_stop(m));
    /* The builders write the NUL too: the buffer prints as the message. */
    if (kestrel_six_pose(m, 1, 2, 3, 4, 5, 6) != (int)strlen(m)) {
        fprintf(stderr, "six_pose: the NUL is not after the message\n");
        return 1;
    }
    return 0;
}

static int fail(const char* what, int error) {
    char text[256];
    fprintf(stderr, "%s: %d %s\n", what, error, kestrel_error_text(error, text, sizeof text));
    return 1;
}

static int send_examples(const char* port_text) {
    char m[KESTREL_MESSAGE_MAX];
    kestrel_sender s;
    int error, n[7], i;
    const long port = strtol(port_text, NULL, 10);
    error = kestrel_sender_open(&s, "127.0.0.1", (unsigned short)port);
    if (error != 0) return fail("open", error);
    for (i = 0; i < 7 && error == 0; ++i) {
        switch (i) {
        case 0:
            n[i] = kestrel_six_pose(m, 10, -20, 500, -200, 100, -30);
            break;
        case 1:
            n[i] = kestrel_three_pose(m, 500, -200, 100);
            break;
        case 2:
            n[i] = kestrel_six_axis(m, 100, 200, 300, 400, 500, 600);
            break;
        case 3:
            n[i] = kestrel_three_axis(m, 1000, 500, 0);
            break;
        case 4:
            n[i] = kestrel_handle(m, 512, 300, 1024, 0);
            break;
        case 5:
            n[i] = kestrel_run(m);
            break;
        default:
            n[i] = kestrel_stop(m);
            break;
        }
        error = kestrel_sender_send(&s, m, n[i]);
    }
    if (error != 0) return fail("send", error);
    error = kestrel_sender_close(&s);
    if (error != 0) return fail("close", error);
    return 0;
}

static int failures;

static void expect(int condition, const char* what) {
    printf("%s %s\n", condition ? "ok  " : "FAIL", what);
    if (!condition) ++failures;
}

static int errors(void) {
    kestrel_sender s, never;
    char text[256], m[KESTREL_MESSAGE_MAX];
    const int n = kestrel_run(m);
    memset(&never, 0, sizeof never);
    expect(kestrel_sender_open(NULL, "127.0.0.1", 1030) == KESTREL_E_ARGUMENT,
           "open without a sender");
    expect(kestrel_sender_open(&s, NULL, 1030) == KESTREL_E_ARGUMENT, "open without a host");
    expect(kestrel_sender_open(&s, "", 1030) == KESTREL_E_ARGUMENT, "open with an empty host");
    expect(kestrel_sender_open(&s, "127.0.0.1", 0) == KESTREL_E_ARGUMENT, "open to port 0");
    expect(kestrel_sender_send(&s, m, n) == KESTREL_E_ARGUMENT, "send after a failed open");
    expect(kestrel_sender_close(&s) == 0, "close after a failed open");
    expect(kestrel_sender_send(&never, m, n) == KESTREL_E_ARGUMENT, "send on a zeroed sender");
    /* A name goes through the resolver; localhost comes from the hosts file. */
    expect(kestrel_sender_open(&s, "localhost", 1030) == 0, "open to localhost by name");
    expect(kestrel_sender_send(&s, NULL, 3) == KESTREL_E_ARGUMENT, "send without a message");
    expect(kestrel_sender_send(&s, m, 0) == KESTREL_E_ARGUMENT, "send 0 bytes");
    expect(kestrel_sender_send(&s, m, KESTREL_DATAGRAM_MAX + 1) == KESTREL_E_ARGUMENT,
           "send more than 256 bytes");
    expect(kestrel_sender_close(&s) == 0, "close");
    expect(kestrel_sender_close(&s) == 0, "close twice");
    expect(kestrel_sender_send(&s, m, n) == KESTREL_E_ARGUMENT, "send after close");
    expect(strstr(kestrel_error_text(KESTREL_E_ARGUMENT, text, sizeof text), "invalid argument") ==
               text,
           "text of KESTREL_E_ARGUMENT");
    expect(strstr(kestrel_error_text(KESTREL_E_HOST, text, sizeof text), "host not found") == text,
           "text of KESTREL_E_HOST");
#ifdef _WIN32
    kestrel_error_text(WSAECONNREFUSED, text, sizeof text);
#else
    kestrel_error_text(ECONNREFUSED, text, sizeof text);
#endif
    printf("     connection refused reads \"%s\"\n", text);
    expect(strlen(text) > 10 && text[strlen(text) - 1] != '\n', "text of a system error, one line");
    expect(kestrel_error_text(KESTREL_E_HOST, text, 5) == text && strlen(text) == 4,
           "text cut to the buffer");
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "lines") == 0)
        return lines(strtol(argv[2], NULL, 10), strtoull(argv[3], NULL, 10));
    if (argc == 3 && strcmp(argv[1], "send") == 0) return send_examples(argv[2]);
    if (argc == 2 && strcmp(argv[1], "errors") == 0) return errors();
    fprintf(stderr, "usage: c_kit lines COUNT SEED | send PORT | errors\n");
    return 2;
}
