#include "session/session_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "service/log_categories.h"

namespace kestrel {

bool RequestRealtimeScheduling() {
    sched_param param{};
    param.sched_priority = SessionRealtimePriority;
    const int error = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param);
    if (error != 0) {
        qCWarning(ConsoleLog,
                  "real-time scheduling not permitted (%s): frames are sent at normal "
                  "priority, and a busy PC can delay them",
                  std::strerror(error));
        return false;
    }
    qCInfo(ConsoleLog, "frames are sent from a real-time thread (SCHED_RR, priority %d)",
           SessionRealtimePriority);
    return true;
}

bool LockProcessMemory() {
    // On fault: pages are locked as they are first touched, so the parts of
    // the libraries and fonts that are never used are not read in at all.
    if (::mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) != 0) {
        qCWarning(ConsoleLog, "memory cannot be locked (%s): a page fault may delay a frame",
                  std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace kestrel
