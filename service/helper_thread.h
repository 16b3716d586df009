#pragma once
// The threads that take slow work off the session's real-time thread (disk,
// journal, systemd) start from it and would inherit its policy: each gives
// the policy back first and names itself for top and the journal.
#include <pthread.h>
#include <sched.h>

namespace kestrel {

inline void BecomeHelperThread(const char* name) noexcept {
    sched_param normal{};
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace kestrel
