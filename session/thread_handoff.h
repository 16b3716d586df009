#pragma once
// Hands a call to the thread of a context object through Qt's event queue:
// at once when that is the calling thread, queued otherwise.
//
// ThreadSanitizer cannot see Qt's own locks (Qt is not built with it), so a
// call handed over through the event queue would read as a race on whatever
// the call carries. In builds with the thread checker every hand-over also
// passes a lock the checker does see: the sender holds it while posting, the
// receiver takes it before running the call. In other builds it is nothing.
#include <QMetaObject>
#include <QObject>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <mutex>
#endif

namespace kestrel {

#if defined(__SANITIZE_THREAD__)
inline std::recursive_mutex& HandOffLock() {
    static std::recursive_mutex lock;
    return lock;
}
#endif

template <typename F> void HandOff(QObject* context, F&& f) {
#if defined(__SANITIZE_THREAD__)
    const std::lock_guard<std::recursive_mutex> posting(HandOffLock());
    QMetaObject::invokeMethod(context, [call = std::forward<F>(f)]() mutable {
        { const std::lock_guard<std::recursive_mutex> receiving(HandOffLock()); }
        call();
    });
#else
    QMetaObject::invokeMethod(context, std::forward<F>(f));
#endif
}

} // namespace kestrel
