// kestrel-io-module: stands where the seat's Ethernet I/O module stands and
// serves its discrete inputs over Modbus TCP, so that tests can open and
// close the interlocks and make the module misbehave. See --help.
//
// Driven through standard input, one command a line:
//   set ADDR 0|1      an input reads 1 (closed) or 0 (open)
//   fault MODE        none, refuse, silent, exception, wrong-unit, late
//   quit
// Each change is printed on standard output with the CLOCK_MONOTONIC time
// (nanoseconds) at which the module starts answering with it, so that a
// test in the same namespace can measure against the frames' arrival:
//   changed ADDR VALUE NS
//   fault MODE NS
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Fault : std::uint8_t { None, Refuse, Silent, Exception, WrongUnit, Late };

struct FaultName {
    Fault Mode;
    const char* Name;
};
// Both directions of the lookup use this table. A mode without an entry could not be chosen by
// name, and Name would print it as "?".
constexpr FaultName FaultNames[] = {
    {Fault::None, "none"},           {Fault::Refuse, "refuse"},        {Fault::Silent, "silent"},
    {Fault::Exception, "exception"}, {Fault::WrongUnit, "wrong-unit"}, {Fault::Late, "late"}};

std::optional<Fault> ParseFault(const std::string& text) {
    for (const auto& f : FaultNames)
        if (text == f.Name) return f.Mode;
    return std::nullopt;
}

const char* Name(Fault f) {
    for (const auto& n : FaultNames)
        if (n.Mode == f) return n.Name;
    return "?";
}

// Widens the seconds to 64 bits before multiplying, so the product does not depend on the width of
// time_t.
std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// The handler does nothing but store the signal number, which is all a handler can do here without
// risk of interrupting other work halfway; Run tests it on each turn of its loop.
volatile std::sig_atomic_t stopSignal = 0;
void OnSignal(int s) {
    stopSignal = s;
}

struct Options {
    std::string Bind = "0.0.0.0";
    int Port = 502;
    int Unit = 1;
    int Inputs = 16;
    Fault Mode = Fault::None;
    int LateMs = 150;
    double DurationSeconds = 600;
};

constexpr const char* HelpText =
    "Usage: kestrel-io-module [options]\n"
    "Serves discrete inputs (function code 2) over Modbus TCP as a seat's I/O\n"
    "module does; every input starts closed (1). Commands on standard input:\n"
    "  set ADDR 0|1   fault MODE   quit\n"
    "and each change on standard output with its CLOCK_MONOTONIC time in ns.\n"
    "\n"
    "Options:\n"
    "  --bind ADDR      local IPv4 address to listen on (default 0.0.0.0)\n"
    "  --port N         TCP port (default 502; 0 picks a free one, printed on\n"
    "                   standard error)\n"
    "  --unit N         the unit id the module answers as (default 1)\n"
    "  --inputs N       discrete inputs served, from address 0 (default 16)\n"
    "  --fault MODE     none, refuse (no listener), silent (never answers),\n"
    "                   exception (server failure), wrong-unit (answers as\n"
    "                   another unit), late (answers after --late-ms)\n"
    "  --late-ms N      the late answer's delay (default 150)\n"
    "  --duration S     end after S seconds (default 600)\n"
    "  -h, --help       print this help and exit\n";

// Accepts a whole decimal number within low..high and leaves out untouched otherwise. Empty text
// fails because end has not moved, "12x" because text remains after the digits, and a number too
// big for long because errno is set, which is why errno is cleared first.
bool ParseInt(const char* text, int low, int high, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

// Nothing: the arguments are wrong (the reason is printed) or --help.
std::optional<Options> ParseArgs(int argc, char** argv, int& exitCode) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(HelpText, stdout);
            exitCode = 0;
            return std::nullopt;
        }
        // Every option but help takes a value, so the next argument is fetched once for all of
        // them; a missing one ends in the same message as an invalid one.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (!ok) {
        } else if (a == "--bind") {
            o.Bind = value;
        } else if (a == "--port") {
            ok = ParseInt(value, 0, 65535, o.Port);
        } else if (a == "--unit") {
            ok = ParseInt(value, 0, 255, o.Unit);
        } else if (a == "--inputs") {
            // The upper limit is the largest number of bits libmodbus allows in one read, so a
            // client can fetch all inputs with a single request.
            ok = ParseInt(value, 1, MODBUS_MAX_READ_BITS, o.Inputs);
        } else if (a == "--late-ms") {
            ok = ParseInt(value, 0, 60'000, o.LateMs);
        } else if (a == "--duration") {
            int seconds = 0;
            ok = ParseInt(value, 1, 86'400, seconds);
            o.DurationSeconds = seconds;
        } else if (a == "--fault") {
            const auto f = ParseFault(value);
            ok = f.has_value();
            if (ok) o.Mode = *f;
        } else {
            std::fprintf(stderr, "kestrel-io-module: unknown option %s (see --help)\n", a.c_str());
            exitCode = 2;
            return std::nullopt;
        }
        if (!ok) {
            std::fprintf(stderr, "kestrel-io-module: %s needs a valid value (see --help)\n",
                         a.c_str());
            exitCode = 2;
            return std::nullopt;
        }
        ++i;
    }
    return o;
}

// A request held back in late mode. The bytes are kept rather than a finished answer, so the reply
// is built when it falls due and carries the input values of that moment.
struct LateReply {
    int Socket;
    std::int64_t DueNs;
    std::vector<std::uint8_t> Request;
};

// Runs the listener, its clients and the command input in one thread around a single poll loop.
// All clients share one libmodbus context, so the context must be pointed at the right socket
// before each receive or reply. The context and the mapping belong to the caller and must outlive
// this object, as must the options, which are held by reference.
class Module {
  public:
    Module(const Options& o, modbus_t* ctx, modbus_mapping_t* map)
        : o_(o), ctx_(ctx), map_(map), mode_(o.Mode), port_(o.Port) {}

    // Our own listening socket rather than libmodbus's, so that a port the
    // system picked (--port 0) is kept when "fault refuse" ends.
    bool Listen() {
        // Nothing to open counts as success: either the socket already exists or the current mode
        // wants none.
        if (listener_ >= 0 || mode_ == Fault::Refuse) return true;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (::inet_pton(AF_INET, o_.Bind.c_str(), &address.sin_addr) != 1) {
            std::fprintf(stderr, "kestrel-io-module: --bind %s: not an IPv4 address\n",
                         o_.Bind.c_str());
            return false;
        }
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Address reuse lets the port be bound again soon after "fault refuse" has closed
        // connections that the system still remembers.
        const int yes = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (s < 0 || ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(s, 8) != 0) {
            std::fprintf(stderr, "kestrel-io-module: cannot listen on %s:%d: %s\n", o_.Bind.c_str(),
                         port_, std::strerror(errno));
            if (s >= 0) ::close(s);
            return false;
        }
        // Reads back the port actually bound. With --port 0 this replaces the 0 in port_, and a
        // later reopening asks for that same number.
        socklen_t length = sizeof address;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listener_ = s;
        std::fprintf(stderr, "kestrel-io-module: listening on %s:%d as unit %d\n", o_.Bind.c_str(),
                     port_, o_.Unit);
        return true;
    }

    // Closes everything and forgets the waiting replies, whose socket numbers no longer mean
    // anything. The -1 tells Listen to open a new socket and makes poll skip the entry, and a
    // second call finds nothing left to close.
    void StopListening() {
        for (const int c : clients_)
            ::close(c);
        clients_.clear();
        late_.clear();
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }

    // False: quit.
    bool Command(const std::string& line) {
        char word[32] = {};
        char arg[32] = {};
        int value = 0;
        if (std::sscanf(line.c_str(), "set %31s %d", arg, &value) == 2) {
            int address = 0;
            // The address indexes the mapping's array directly, so it has to stay below the number
            // of inputs allocated in main. A wrong command is reported and the module carries on.
            if (!ParseInt(arg, 0, o_.Inputs - 1, address) || (value != 0 && value != 1)) {
                std::fprintf(stderr, "kestrel-io-module: set %s %d: no such input or value\n", arg,
                             value);
                return true;
            }
            map_->tab_input_bits[address] = static_cast<std::uint8_t>(value);
            std::printf("changed %d %d %lld\n", address, value, static_cast<long long>(NowNs()));
            std::fflush(stdout);
            return true;
        }
        if (std::sscanf(line.c_str(), "fault %31s", word) == 1) {
            const auto f = ParseFault(word);
            if (!f) {
                std::fprintf(stderr, "kestrel-io-module: no fault mode %s\n", word);
                return true;
            }
            // The new mode has to be stored before Listen runs, because Listen looks at it.
            // Leaving refuse opens the listener again, entering refuse leaves it closed, and the
            // other changes find it already open.
            mode_ = *f;
            if (mode_ == Fault::Refuse) StopListening();
            std::printf("fault %s %lld\n", Name(mode_), static_cast<long long>(NowNs()));
            std::fflush(stdout);
            return Listen();
        }
        if (line == "quit") return false;
        if (!line.empty()) std::fprintf(stderr, "kestrel-io-module: what is '%s'?\n", line.c_str());
        return true;
    }

    // Each turn sends the late replies that are due, waits for activity, then handles commands,
    // new clients and requests in that order. Commands come first so that a request seen in the
    // same turn is already answered with the new state.
    int Run() {
        if (!Listen()) return 1;
        const std::int64_t end =
            NowNs() + static_cast<std::int64_t>(o_.DurationSeconds * 1'000'000'000);
        std::string input;
        bool stdinOpen = true;
        while (stopSignal == 0) {
            const std::int64_t now = NowNs();
            if (now >= end) break;
            SendLateReplies(now);
            std::vector<pollfd> fds;
            // Standard input is always entry 0 and the listener entry 1, with clients from 2 on. A
            // closed one is entered as -1, which poll ignores, so the positions hold.
            fds.push_back({stdinOpen ? STDIN_FILENO : -1, POLLIN, 0});
            fds.push_back({listener_, POLLIN, 0});
            for (const int c : clients_)
                fds.push_back({c, POLLIN, 0});
            std::int64_t wait = end - now;
            for (const auto& l : late_)
                wait = std::min(wait, l.DueNs - now);
            // Rounds up to the next millisecond so the loop does not spin just before a reply is
            // due: 2.4 ms left gives a timeout of 3. The cap of 1000 means a stop signal that
            // lands just before poll is noticed within about a second.
            const int timeoutMs =
                static_cast<int>(std::clamp<std::int64_t>(wait / 1'000'000 + 1, 0, 1000));
            // A timeout or an interrupting signal goes back to the top, where the stop flag, the
            // end time and the late replies are checked.
            if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) continue;
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[512];
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n <= 0) {
                    stdinOpen = false; // runs on until --duration or a signal
                } else {
                    // A read may end in the middle of a command or hold several. After "set 3
                    // 0\nqu" the first line is carried out and "qu" waits for the rest.
                    input.append(buffer, static_cast<std::size_t>(n));
                    for (auto nl = input.find('\n'); nl != std::string::npos;
                         nl = input.find('\n')) {
                        const std::string line = input.substr(0, nl);
                        input.erase(0, nl + 1);
                        if (!Command(line)) return 0;
                    }
                }
            }
            if (listener_ >= 0 && (fds[1].revents & POLLIN) != 0) Accept();
            // Walks the list made before poll, not clients_, because Serve may drop a client and
            // change clients_ on the way. A client accepted just above is served from the next
            // turn.
            for (std::size_t i = 2; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) Serve(fds[i].fd);
        }
        return 0;
    }

  private:
    void Accept() {
        // The call takes a pointer to the socket, so it gets a copy and listener_ cannot be
        // altered by it.
        int s = listener_;
        const int client = modbus_tcp_accept(ctx_, &s);
        if (client < 0) return;
        clients_.push_back(client);
        std::fprintf(stderr, "kestrel-io-module: client connected\n");
    }

    void Drop(int client) {
        ::close(client);
        std::erase(clients_, client);
        // The system may give the closed socket's number to the next client, which would then
        // receive an answer meant for this one.
        std::erase_if(late_, [client](const LateReply& l) { return l.Socket == client; });
        std::fprintf(stderr, "kestrel-io-module: client closed\n");
    }

    // Reads one request and answers it as the current fault mode demands. A negative result means
    // the connection has ended or failed, and the client is dropped.
    void Serve(int client) {
        std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
        modbus_set_socket(ctx_, client);
        const int n = modbus_receive(ctx_, request);
        if (n < 0) {
            Drop(client);
            return;
        }
        if (n == 0) return;
        switch (mode_) {
        case Fault::None:
        case Fault::Refuse:
            modbus_reply(ctx_, request, n, map_);
            break;
        case Fault::Silent:
            break;
        case Fault::Exception:
            modbus_reply_exception(ctx_, request, MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
            break;
        // Unit 1 answers as 2; for 255 the cast wraps the result to 0.
        case Fault::WrongUnit:
            // The unit identifier is the last byte of the MBAP header; the
            // reply copies it from the request.
            request[6] = static_cast<std::uint8_t>(o_.Unit + 1);
            modbus_reply(ctx_, request, n, map_);
            break;
        case Fault::Late:
            // The request buffer lives on this call's stack, so its bytes are copied. The delay is
            // widened first because 60,000 ms in nanoseconds does not fit in 32 bits.
            late_.push_back({client, NowNs() + std::int64_t{o_.LateMs} * 1'000'000,
                             std::vector<std::uint8_t>(request, request + n)});
            break;
        }
    }

    // Sends what has fallen due, whatever the mode is by now: requests taken in late mode are
    // still answered after a switch to another mode, except refuse, which clears them.
    void SendLateReplies(std::int64_t now) {
        for (auto it = late_.begin(); it != late_.end();) {
            if (it->DueNs > now) {
                ++it;
                continue;
            }
            modbus_set_socket(ctx_, it->Socket);
            modbus_reply(ctx_, it->Request.data(), static_cast<int>(it->Request.size()), map_);
            it = late_.erase(it);
        }
    }

    const Options& o_;
    modbus_t* ctx_;
    modbus_mapping_t* map_;
    // Starts from the options and then follows the commands, as port_ follows the system's choice;
    // o_ itself never changes.
    Fault mode_;
    int port_;
    int listener_ = -1;
    std::vector<int> clients_;
    std::vector<LateReply> late_;
};

} // namespace

int main(int argc, char** argv) {
    int exitCode = 0;
    const auto options = ParseArgs(argc, argv, exitCode);
    if (!options) return exitCode;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a client gone while its late reply waits

    modbus_t* ctx = modbus_new_tcp(options->Bind.c_str(), options->Port);
    // Only discrete inputs are allocated; the counts for coils and both kinds of registers are
    // zero.
    modbus_mapping_t* map = modbus_mapping_new(0, options->Inputs, 0, 0);
    if (ctx == nullptr || map == nullptr) {
        std::fprintf(stderr, "kestrel-io-module: %s\n", modbus_strerror(errno));
        return 1;
    }
    modbus_set_slave(ctx, options->Unit);
    // A new mapping starts with zeros, which would read as every interlock open.
    for (int i = 0; i < options->Inputs; ++i)
        map->tab_input_bits[i] = 1;
    Module module(*options, ctx, map);
    const int rc = module.Run();
    // The clients and the listener are closed here on every way out of Run, before the context
    // they were used with is freed.
    module.StopListening();
    modbus_mapping_free(map);
    modbus_free(ctx);
    return rc;
}
