#pragma once
// Which seat this console drives, among the many one monitor PC watches:
// [SEAT] Name, or else the PC's host name. The same name goes into the
// recordings, the metrics, the journal and the diagnostics' title.
#include <string>

#include "core/settings.h"

namespace kestrel {

std::string SeatNameOf(const MotionSettings& settings);

} // namespace kestrel
