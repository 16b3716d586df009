#pragma once
// How often the controller sends a position frame. The settings hold their
// timing limits to it and the controller ticks by it, so it sits below both.
#include <cstdint>

namespace kestrel {

constexpr std::int32_t OutputPeriodMs = 50;

} // namespace kestrel
