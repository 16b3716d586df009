#pragma once
// The threads that take slow work off the session's real-time thread (disk,
// journal, systemd) start from it and would inherit its policy: each gives
// the policy back first and names itself for top and the journal.

namespace kestrel {

void BecomeHelperThread(const char* name) noexcept;

} // namespace kestrel
