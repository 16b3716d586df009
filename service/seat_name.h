#pragma once
// Which seat this console drives, among the many one monitor PC watches:
// [SEAT] Name, or else the PC's host name. The name is made here once, and
// the very same text goes into the recordings, the metrics, the journal and
// the diagnostics' title, so that a technician finds one seat by one name.
//
// The settings file is edited by hand, on Windows PCs too, where Notepad
// writes GB18030 (GBK) unless told otherwise: text that is not UTF-8 is read
// as GB18030. Control characters (a NUL, a line feed, an escape) would cut
// or garble the name in a journal field, an alert or a recording header;
// they are taken out, runs of white space become one space, and the name is
// at most SeatNameMaxBytes of UTF-8, cut between characters.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace kestrel {

inline constexpr std::size_t SeatNameMaxBytes = 48;

// The settings' name as it is used everywhere, in UTF-8.
std::string SeatNameOf(const MotionSettings& settings);

// raw as read from a file, in whatever encoding; hostName when raw leaves
// nothing (itself cleaned the same way); "localhost" when both leave nothing.
std::string CleanSeatName(std::string_view raw, std::string_view hostName);

} // namespace kestrel
