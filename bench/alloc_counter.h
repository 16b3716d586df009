#pragma once
// Linking alloc_counter.cpp replaces the global operator new and delete of
// the whole program with versions that count every allocation.
#include <cstdint>

namespace kestrel::bench {

// Allocations made by any thread since the program started.
std::uint64_t Allocations() noexcept;

} // namespace kestrel::bench
