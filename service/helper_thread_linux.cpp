/*
 * Puts the calling thread under SCHED_OTHER, the ordinary Linux policy, through pthread calls.
 */
#include "service/helper_thread.h"

#include <pthread.h>
#include <sched.h>

namespace kestrel {

void BecomeHelperThread(const char* name) noexcept {
    // Priority zero, the only one SCHED_OTHER accepts.
    sched_param normal{};
    ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
    ::pthread_setname_np(::pthread_self(), name);
}

} // namespace kestrel
