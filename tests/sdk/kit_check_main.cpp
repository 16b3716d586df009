// kestrel-sdk-check: the console's parser and validator as the judge of a
// game-side kit's output.
//
//   kestrel-sdk-check lines [--min-per-kind N]
//       reads "KIND VALUE... HEX" lines on stdin (see kit_check.h) and checks
//       each; fails on any bad line and when the lines do not cover every
//       kind with values inside, at and beyond the limits.
//   kestrel-sdk-check receive [--timeout-ms N] -- COMMAND ARG...
//       binds a UDP socket on 127.0.0.1 (a free port), runs COMMAND with
//       every "@PORT@" in its arguments replaced by that port, and expects
//       exactly docs/integrator.md's seven example messages, in order, from
//       127.0.0.1, and COMMAND to exit 0, all within the timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "kit_check.h"

// Judges a kit's output in one of two ways, chosen by the first argument, and reports through
// printed FAIL lines and the exit code. In the first, text lines from stdin go through CheckLine
// into a Tally, which decides on both failures and coverage. In the second, a loopback socket is
// bound before the sender is started as a child process, datagrams are collected until it ends,
// and they are then compared by position with Examples(). Matching messages are turned into the
// same text lines, so both ways end in CheckLine.
extern char** environ;

namespace {

using namespace kestrel::sdk;
using Clock = std::chrono::steady_clock;

int Usage() {
    std::fprintf(stderr, "usage: kestrel-sdk-check lines [--min-per-kind N]\n"
                         "       kestrel-sdk-check receive [--timeout-ms N] -- COMMAND ARG...\n");
    // Kept apart from 1, which the two modes return when a check or its setup fails.
    return 2;
}

int Lines(int argc, char** argv) {
    std::size_t minPerKind = 1;
    for (int i = 0; i < argc; ++i) {
        // The option given last without a number fails the second test and ends in the usage text.
        if (std::strcmp(argv[i], "--min-per-kind") == 0 && i + 1 < argc)
            minPerKind = std::strtoul(argv[++i], nullptr, 10);
        else
            return Usage();
    }
    Tally tally;
    std::size_t shown = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        // A blank line from a CRLF file arrives as a lone "\r", because getline strips just the
        // "\n".
        if (line.empty() || line == "\r") continue;
        const LineVerdict v = CheckLine(line);
        tally.Add(v);
        // The counter moves on failures alone, so the first ten are printed; later ones still
        // count through the tally.
        if (!v.ok && shown++ < 10) std::printf("FAIL %s\n", v.error.c_str());
    }
    std::printf("%s\n", tally.Summary().c_str());
    const std::string missing = tally.Missing(minPerKind);
    if (!missing.empty()) std::printf("FAIL incomplete: %s\n", missing.c_str());
    // Empty input fails too: no line failed, but Missing then names the kinds without a line.
    return tally.Failures() == 0 && missing.empty() ? 0 : 1;
}

struct Datagram {
    std::vector<std::uint8_t> bytes;
    sockaddr_in from{};
};

int Receive(int argc, char** argv) {
    int timeoutMs = 20000;
    int i = 0;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc)
            timeoutMs = std::atoi(argv[++i]);
        else
            return Usage();
    }
    // The loop stops on "--" or at argc, so this one test catches both a missing separator and a
    // separator with no command after it.
    if (i + 1 >= argc) return Usage();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Clamped at 0 because poll takes a negative timeout as "wait without end".
    auto remainingMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };

    // Close-on-exec keeps the child from inheriting the receiving socket.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof local;
    // sin_port is still 0, so bind picks a free port and getsockname reads it back. The chain
    // stops at the first failing call, which leaves errno describing that call.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        std::printf("FAIL cannot open a loopback UDP socket: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string port = std::to_string(ntohs(local.sin_port));

    std::vector<std::string> args;
    for (int k = i + 1; k < argc; ++k) {
        std::string a = argv[k];
        // Searching again from the start ends, since the digits put in can't form another
        // "@PORT@".
        for (std::size_t at; (at = a.find("@PORT@")) != std::string::npos;)
            a.replace(at, 6, port);
        args.push_back(a);
    }
    // These pointers lead into the strings of args, so args must be complete before this and
    // unchanged until the spawn.
    std::vector<char*> childArgv;
    for (auto& a : args)
        childArgv.push_back(a.data());
    childArgv.push_back(nullptr);

    const Clock::time_point started = Clock::now();
    pid_t child = -1;
    // posix_spawnp returns its error number, hence strerror(err) and not errno.
    if (const int err =
            ::posix_spawnp(&child, childArgv[0], nullptr, nullptr, childArgv.data(), environ);
        err != 0) {
        std::printf("FAIL cannot start %s: %s\n", childArgv[0], std::strerror(err));
        return 1;
    }

    const auto& examples = Examples();
    std::vector<Datagram> got;
    auto receiveOne = [&](int waitMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return false;
        Datagram d;
        d.bytes.resize(512);
        socklen_t fromLen = sizeof d.from;
        // With MSG_TRUNC, n is the datagram's full length even beyond the buffer, so the resize
        // below caps it at the 512 bytes stored. An empty datagram gives n = 0 and is still
        // counted.
        const ssize_t n = ::recvfrom(fd, d.bytes.data(), d.bytes.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&d.from), &fromLen);
        if (n < 0) return false;
        d.bytes.resize(std::min(static_cast<std::size_t>(n), d.bytes.size()));
        got.push_back(std::move(d));
        return true;
    };

    // The datagrams and the child's end, both within the one deadline.
    int status = -1;
    bool exited = false;
    while (!exited && remainingMs() > 0) {
        // Waiting at most 20 ms a turn lets the child's end be noticed soon even when nothing
        // arrives.
        receiveOne(std::min(remainingMs(), 20));
        const pid_t w = ::waitpid(child, &status, WNOHANG);
        exited = w == child;
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        std::printf("FAIL %s did not finish within %d ms\n", childArgv[0], timeoutMs);
    }
    // Taken before the drain below, so its waits of up to 200 ms don't count as the sender's time.
    const double ranS = std::chrono::duration<double>(Clock::now() - started).count();
    // Whatever was still queued when the child ended.
    while (receiveOne(got.size() < examples.size() ? 200 : 0)) {
    }
    ::close(fd);

    // A timeout counts as one failure, and the status of the killed child is then not judged
    // again.
    int failures = exited ? 0 : 1;
    if (exited && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        // A child ended by a signal is shown as 128 plus its number, so SIGSEGV (11) gives 139.
        std::printf("FAIL %s ended with status %d\n", childArgv[0],
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        ++failures;
    }
    if (got.size() != examples.size()) {
        std::printf("FAIL received %zu datagrams, expected the %zu example messages\n", got.size(),
                    examples.size());
        ++failures;
    }
    // Compares by position as far as both lists reach. If the second of seven messages is lost,
    // datagrams 2 to 6 each mismatch as well as the count.
    for (std::size_t k = 0; k < got.size() && k < examples.size(); ++k) {
        const auto& d = got[k];
        const std::string text(d.bytes.begin(), d.bytes.end());
        if (d.from.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
            std::printf("FAIL datagram %zu came from %s, not 127.0.0.1\n", k + 1,
                        inet_ntoa(d.from.sin_addr));
            ++failures;
        }
        if (text != examples[k].text) {
            std::printf("FAIL datagram %zu is \"%s\", expected \"%.*s\"\n", k + 1, text.c_str(),
                        static_cast<int>(examples[k].text.size()), examples[k].text.data());
            ++failures;
            // A wrong text is already counted, so CheckLine is not asked about it too.
            continue;
        }
        // Equal to the example; the console must act on it too.
        std::string hex;
        for (const std::uint8_t b : d.bytes) {
            // Two hex digits and the terminating NUL; "run" becomes 72756e.
            char h[3];
            std::snprintf(h, sizeof h, "%02x", b);
            hex += h;
        }
        const std::string line = std::string(KitKindName(examples[k].kind)) + " " +
                                 std::string(examples[k].inputs) + " " + hex;
        const LineVerdict v = CheckLine(line);
        if (!v.ok) {
            std::printf("FAIL %s\n", v.error.c_str());
            ++failures;
        }
    }
    std::printf("%s: %zu datagrams received on 127.0.0.1:%s, %s; the sender ran %.3f s\n",
                failures == 0 ? "ok" : "FAIL", got.size(), port.c_str(),
                failures == 0 ? "the seven examples in order, each accepted" : "see above", ranS);
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Guards argv[1]; each mode then gets just the arguments after its own name.
    if (argc < 2) return Usage();
    const std::string mode = argv[1];
    if (mode == "lines") return Lines(argc - 2, argv + 2);
    if (mode == "receive") return Receive(argc - 2, argv + 2);
    return Usage();
}
