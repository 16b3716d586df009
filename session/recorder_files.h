#pragma once
// What the black box's writer needs of the file system beyond plain
// descriptors (write, close, ftruncate, unlink): the local time of a name,
// a recording's creation, its flush to disk and its facts.
#include <cstdint>
#include <ctime>
#include <string>

namespace kestrel {

// strftime of `when` in local time.
std::string LocalTimeStamp(const char* format, std::time_t when);
// A new recording, for appending, never inherited by a game; refuses a name
// that exists. The descriptor, or -1 with errno set.
int CreateRecordingFile(const std::string& path);
// Its data on disk; 0 or -1 with errno set.
int SyncRecordingFile(int fd);
// A regular file's size and the time it was last written; false for any
// other name or none.
bool RegularFileFacts(const std::string& path, std::int64_t& bytes, std::int64_t& modifiedNs);

} // namespace kestrel
