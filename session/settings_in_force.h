#pragma once
// The diagnostics' "settings in force": every key the console reads, with
// the value it runs with, where that came from and what the console makes of
// it. The keys come from the settings schema, the same list the reader and
// `kestrel --check-config` follow.
#include <QString>
#include <string>
#include <vector>

#include "core/settings.h"
#include "session/diagnostics_snapshot.h"

namespace kestrel {

// file is the settings file's bytes, or null when the settings were handed
// over by the program. The keys that nothing uses come last.
std::vector<SettingInForce> DescribeSettings(const MotionSettings& s, const std::string* file);

// The log's account of the settings file before it is read: missing,
// unreadable, too large, or read from here.
void LogSettingsFile(const QString& path);
// The log's account of the settings in force: every key, and what the
// console makes of the motion timeout and the speed limit.
void LogSettingsInForce(const MotionSettings& s);

} // namespace kestrel
