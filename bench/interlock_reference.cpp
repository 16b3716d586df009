// The reference beside the console in interlock_latency: the console's own
// module reader (InterlockModule, a helper thread at normal priority) in a
// process of its own, with no session behind it. It prints every reading
// that differs from the one before with the CLOCK_MONOTONIC time it was
// posted, so that the delay from a change at the module to the reader
// seeing it is measured beside the console's delay to its first changed
// frame, in the same run:
//   seen MODULE_UP CLOSED_BITS NS
//
//   interlock_reference HOST PORT SECONDS
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "service/interlock_mailbox.h"
#include "service/interlock_module.h"

namespace {

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: interlock_reference HOST PORT SECONDS\n", stderr);
        return 2;
    }
    kestrel::InterlockSettings s;
    s.Enabled = true;
    s.ModbusHost = argv[1];
    s.ModbusPort = std::atoi(argv[2]);
    s.Address = {0, 1, 2, 3};
    const int seconds = std::atoi(argv[3]);
    kestrel::InterlockMailbox box;
    std::atomic<int> last{-1};
    // Stamped on the reader's thread, right after the post: what the
    // session would take on its wake.
    kestrel::InterlockModule module(s, box, [&box, &last] {
        const auto r = box.Latest();
        if (!r) return;
        const int now = (r->ModuleUp ? 0x10 : 0) | r->ClosedBits;
        if (last.exchange(now) == now) return;
        std::printf("seen %d %d %lld\n", r->ModuleUp ? 1 : 0, r->ClosedBits, NowNs());
        std::fflush(stdout);
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
}
