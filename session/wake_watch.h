#pragma once
// A WakeSignal watched by the event loop of the thread that makes this: each
// raise from another thread becomes one call of `onWake` in this one, raises
// before it one call. For the helper threads that hand the session their
// results without ever waiting on it.
#include <QObject>
#include <functional>
#include <memory>

#include "service/wake_signal.h"

namespace kestrel {

class WakeWatch : public QObject {
  public:
    WakeWatch(WakeSignal& signal, std::function<void()> onWake, QObject* parent = nullptr);
    ~WakeWatch() override;
    WakeWatch(const WakeWatch&) = delete;
    WakeWatch& operator=(const WakeWatch&) = delete;

  private:
    struct Notifier; // the system's own
    WakeSignal& signal_;
    std::function<void()> onWake_;
    std::unique_ptr<Notifier> notifier_;
};

} // namespace kestrel
