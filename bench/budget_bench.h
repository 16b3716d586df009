#pragma once
// What the benchmarks that judge each call against a budget share: the
// figures in nanoseconds, their --check flag and a proof that the allocation
// counter counts. Header only: each such benchmark is one file.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/alloc_counter.h"

namespace kestrel::bench {

inline double NsPerUnit(benchmark::TimeUnit u) {
    switch (u) {
    case benchmark::kNanosecond:
        return 1.0;
    case benchmark::kMicrosecond:
        return 1e3;
    case benchmark::kMillisecond:
        return 1e6;
    case benchmark::kSecond:
        return 1e9;
    }
    return 1.0;
}

// The command line without --check, for Google Benchmark; true when it was
// there.
inline bool TakeCheckFlag(int argc, char** argv, std::vector<char*>& rest) {
    bool check = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else
            rest.push_back(argv[i]);
    }
    return check;
}

// If the replacement operators were not linked in, every figure would read
// zero allocations: prove the counter moves before trusting it. Says so on
// stderr, as PROGRAM, when it does not.
inline bool AllocationsCounted(const char* program) {
    const std::uint64_t probe = Allocations();
    {
        std::vector<int> v(16);
        benchmark::DoNotOptimize(v.data());
    }
    if (Allocations() != probe) return true;
    std::fprintf(stderr, "%s: the allocation counter is not in effect\n", program);
    return false;
}

} // namespace kestrel::bench
